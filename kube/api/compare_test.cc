/*
 * Checks the exact text and the number of differences that Compare reports for pods, resource
 * limits, plain strings and floats. Most tests start from basePod(), change one copy and compare
 * it with an untouched one. The expected strings are part of the contract, so a change in path or
 * value formatting shows up here.
 */
#include "kube/api/compare.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "kube/api/corev1.h"

namespace kube::api {
namespace {

using ::testing::ElementsAre;

// Returns a fresh pod on each call, so a case can change its copy without touching the other side.
// Annotations, volumes, os and activeDeadlineSeconds stay unset; the null and pointer cases depend
// on that.
corev1::Pod basePod() {
  corev1::Pod p;
  p.metadata.name = "web-1";
  p.metadata.namespace_ = "team-a";
  p.metadata.labels = {{"app", "web"}};
  p.spec.containers = {{.name = "c", .image = "nginx"}};
  return p;
}

TEST(Compare, EqualValuesGiveNothing) { EXPECT_TRUE(Compare(basePod(), basePod()).empty()); }

TEST(Compare, Rules) {
  struct Case {
    const char* name;
    // Only the first value is changed, so the new value stands left of "!=" in the expected text.
    std::function<void(corev1::Pod&)> changeFirst;
    std::vector<std::string> want;
  };
  const std::vector<Case> cases = {
      {"changed label",
       [](corev1::Pod& p) { p.metadata.labels["app"] = "api"; },
       {"metadata.labels.map[app]: api != web"}},
      {"added label",
       [](corev1::Pod& p) { p.metadata.labels["x"] = "1"; },
       {"metadata.labels.map[x]: 1 != <does not have key>"}},
      {"null map against empty map",
       [](corev1::Pod& p) { p.metadata.annotations = Map<std::string>::Empty(); },
       {"metadata.annotations: {} != <nil map>"}},
      {"null list against empty list",
       [](corev1::Pod& p) { p.spec.volumes = List<corev1::Volume>::Empty(); },
       {"spec.volumes: [] != <nil slice>"}},
      {"longer list",
       [](corev1::Pod& p) { p.spec.containers.push_back({.name = "d"}); },
       {R"(spec.containers.slice[1]: {"name":"d","resources":{}} != <no value>)"}},
      {"pointer set",
       [](corev1::Pod& p) { p.spec.activeDeadlineSeconds = 5; },
       {"spec.activeDeadlineSeconds: 5 != <nil pointer>"}},
      {"record pointer set",
       [](corev1::Pod& p) { p.spec.os = corev1::PodOS{.name = "linux"}; },
       {R"(spec.os: {"name":"linux"} != <nil pointer>)"}},
      {"limits added",
       [](corev1::Pod& p) {
         // The other side has a null map, so the whole map is one difference instead of one per
         // key. The quantity 1000m is shown as 1.
         p.spec.containers[0].resources.limits = {{"cpu", resource::Quantity::MustParse("1000m")}};
       },
       {R"(spec.containers.slice[0].resources.limits: {"cpu":"1"} != <nil map>)"}},
      {"time",
       [](corev1::Pod& p) { p.metadata.creationTimestamp = metav1::Time::FromUnix(0); },
       {"metadata.creationTimestamp: 1970-01-01T00:00:00Z != 0001-01-01T00:00:00Z"}},
      {"unknown field",
       [](corev1::Pod& p) { p.spec.unknownFields_.Set("futureSwitch", true); },
       {"spec.futureSwitch: true != <does not have key>"}},
  };
  for (const auto& c : cases) {
    corev1::Pod a = basePod();
    c.changeFirst(a);
    EXPECT_EQ(Compare(a, basePod()), c.want) << c.name;
  }
}

TEST(Compare, QuantitiesByValue) {
  corev1::ResourceRequirements a, b;
  a.limits = {{"cpu", resource::Quantity::MustParse("1")}};
  b.limits = {{"cpu", resource::Quantity::MustParse("1000m")}};
  EXPECT_TRUE(Compare(a, b).empty());
  b.limits["cpu"] = resource::Quantity::MustParse("2");
  EXPECT_THAT(Compare(a, b), ElementsAre("limits.map[cpu]: 1 != 2"));
}

TEST(Compare, AtMostTenDifferences) {
  corev1::Pod a = basePod(), b = basePod();
  // Twenty labels, k0 to k19, are missing from b; the list is cut to 10.
  for (int i = 0; i < 20; ++i) a.metadata.labels["k" + std::to_string(i)] = "v";
  EXPECT_EQ(Compare(a, b).size(), 10u);
}

TEST(Compare, FloatsRoundedToTenPlaces) {
  internal::Comparer c;
  // 0.1 + 0.2 is slightly above 0.3, but both print as 0.3000000000. Below, 1.0000000002 still
  // differs from 1 in the tenth place.
  internal::CompareValue(0.1 + 0.2, 0.3, c);
  internal::CompareValue(1.00000000001, 1.0, c);
  EXPECT_TRUE(c.Take().empty());
  internal::Comparer d;
  internal::CompareValue(1.0000000002, 1.0, d);
  EXPECT_EQ(d.Take().size(), 1u);
}

TEST(Compare, TopLevelAndContents) {
  EXPECT_THAT(Compare(std::string("a"), std::string("b")), ElementsAre("a != b"));
  corev1::PodOS os{.name = "linux"};
  EXPECT_THAT(Contents(os), ElementsAre(R"({"name":"linux"} != <nil pointer>)"));
  // The type is spelled out because nullptr gives nothing to deduce it from.
  EXPECT_TRUE(Compare<corev1::PodOS>(nullptr, nullptr).empty());
}

}  // namespace
}  // namespace kube::api
