// Random typed API values for property tests: every member of a record, at any depth, is set or
// left unset at random, from a small pool of texts and numbers so that list keys repeat, go
// missing or stay unique in about equal measure.
//
//   kube::api::testing::RandomValues gen(seed);
//   corev1::PodSpec spec;
//   gen.Fill(spec);
#pragma once

#include <array>
#include <cstdint>
#include <random>
#include <string>
#include <type_traits>

#include "kube/api/reflect.h"

namespace kube::api::testing {

class RandomValues {
 public:
  explicit RandomValues(std::uint64_t seed, int maxDepth = 7)
      : rng_(static_cast<std::mt19937_64::result_type>(seed)), maxDepth_(maxDepth) {}

  template <typename T>
  void Fill(T& value) {
    fill(value, 0);
  }

  // True with probability percent / 100.
  bool Chance(int percent) { return std::uniform_int_distribution<int>(0, 99)(rng_) < percent; }
  int Below(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_); }

 private:
  std::string text() {
    static constexpr std::array<const char*, 5> kTexts = {"", "a", "b", "a", "tcp"};
    return kTexts[Below(kTexts.size())];
  }

  void fill(std::string& v, int) { v = text(); }
  void fill(bool& v, int) { v = Chance(50); }
  void fill(double& v, int) { v = Below(3) * 0.5; }
  template <typename N>
    requires(std::is_integral_v<N> && !std::is_same_v<N, bool>)
  void fill(N& v, int) {
    v = static_cast<N>(Below(3));
  }
  void fill(Bytes& v, int) { v = Bytes(text()); }
  void fill(metav1::Time&, int) {}
  void fill(metav1::MicroTime&, int) {}
  void fill(metav1::FieldsV1&, int) {}
  void fill(RawJSON&, int) {}
  void fill(resource::Quantity& v, int) {
    static constexpr std::array<const char*, 4> kAmounts = {"1", "1000m", "2Gi", "0"};
    v = resource::Quantity::MustParse(kAmounts[Below(kAmounts.size())]);
  }
  void fill(intstr::IntOrString& v, int) {
    v = Chance(50) ? intstr::IntOrString::FromInt(Below(3)) : intstr::IntOrString::FromString(text());
  }
  template <typename T>
  void fill(std::optional<T>& v, int depth) {
    fill(v.emplace(), depth);
  }
  template <typename T>
  void fill(Ptr<T>& v, int depth) {
    fill(v.emplace(), depth + 1);
  }
  template <typename T>
  void fill(List<T>& v, int depth) {
    v = List<T>::Empty();
    const int n = Below(4);
    for (int i = 0; i < n; ++i) fill(v.emplace_back(), depth + 1);
  }
  template <typename V>
  void fill(Map<V>& v, int depth) {
    v = Map<V>::Empty();
    const int n = Below(3);
    for (int i = 0; i < n; ++i) fill(v[text()], depth + 1);
  }
  template <Record T>
  void fill(T& v, int depth) {
    if (depth > maxDepth_) return;
    ForEachField<T>([&](const auto& field) {
      constexpr auto kPtr = std::remove_cvref_t<decltype(field)>::kPtr;
      if (Chance(depth == 0 ? 45 : 30)) fill(v.*kPtr, depth + 1);
    });
  }

  std::mt19937_64 rng_;
  int maxDepth_;
};

}  // namespace kube::api::testing
