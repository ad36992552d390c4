// Pods with values of every wrong kind in every place are judged without a crash, an
// exception or undefined behaviour (the sanitizers watch this test).
#include <gtest/gtest.h>

#include <random>

#include "kube/validation/internal/corpus.h"
#include "kube/validation/pod.h"
#include "kube/validation/quantity.h"

namespace kube::validation {
namespace {

namespace json = boost::json;

// Draws one of fourteen replacements with about equal chance: numbers at the edges of their types,
// empty and overlong strings, empty containers and plain wrong kinds.
json::value oddValue(std::mt19937& rng) {
  switch (rng() % 14) {
    case 0:
      return nullptr;
    case 1:
      return "";
    case 2:
      // The explicit length keeps the zero bytes in the string; without it the view would stop at
      // the first one, after two bytes.
      return json::string(std::string_view("\xff\xfe\x00\x01..//\x00", 9));
    case 3:
      return 9223372036854775807LL;
    case 4:
      // Written as a subtraction because the positive literal 9223372036854775808 does not fit a
      // long long.
      return -9223372036854775807LL - 1;
    case 5:
      return 18446744073709551615ULL;
    case 6:
      return -1e308;
    case 7:
      return 0.5;
    case 8:
      return true;
    case 9:
      return json::array{};
    case 10:
      return json::object{};
    case 11:
      return json::array{json::object{{"name", ""}}, nullptr, 7};
    case 12:
      return json::string(300, 'a');
    default:
      return "1e2147483647";
  }
}

// Replaces one randomly chosen value inside v (or v itself) with an odd one.
void mutate(json::value& v, std::mt19937& rng, int depth = 0) {
  // One call in five stops at its current level, so about a fifth of the mutations made from the
  // root replace the whole pod.
  if (depth > 12 || rng() % 5 == 0) {
    v = oddValue(rng);
    return;
  }
  if (v.is_object() && !v.get_object().empty()) {
    auto& o = v.get_object();
    auto it = o.begin();
    std::advance(it, static_cast<long>(rng() % o.size()));
    mutate(it->value(), rng, depth + 1);
  } else if (v.is_array() && !v.get_array().empty()) {
    auto& a = v.get_array();
    mutate(a[rng() % a.size()], rng, depth + 1);
  } else {
    v = oddValue(rng);
  }
}

TEST(PodRobustnessTest, MutatedCorpusPods) {
  const auto cases = internal::CorpusCases(internal::LoadCorpusDocument());
  ASSERT_GT(cases.size(), 100u);
  // A fixed seed gives the same mutations on every run, so a failure can be repeated.
  std::mt19937 rng(20231);
  std::size_t judged = 0;
  for (const auto& c : cases) {
    const json::value& pod = c.pod;
    for (int round = 0; round < 20; ++round) {
      json::value m = pod;
      // The three mutations pile up on one copy, and a later one may overwrite an earlier one.
      for (int k = 0; k < 3; ++k) mutate(m, rng);
      (void)ValidateNewPod(m);
      ++judged;
    }
  }
  // At least 101 cases of 20 rounds give 2020 pods.
  EXPECT_GT(judged, 2000u);
}

TEST(PodRobustnessTest, RandomQuantityTexts) {
  std::mt19937 rng(7);
  const std::string alphabet = "0123456789.+-eEinumkKMGTP ";
  for (int i = 0; i < 20000; ++i) {
    std::string s;
    // Lengths run from 0 to 23, so the empty text is tried too.
    std::size_t n = rng() % 24;
    for (std::size_t k = 0; k < n; ++k) s += alphabet[rng() % alphabet.size()];
    if (auto q = Quantity::Parse(s)) {
      (void)q->String();
      (void)q->MilliValue();
      (void)q->Value();
      (void)q->Cmp(Quantity());
    }
  }
}

}  // namespace
}  // namespace kube::validation
