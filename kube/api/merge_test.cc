/*
 * Runs Merge and mergeSliceUnique on small hand-built API values and checks both what the target
 * became and, in the table tests, how many differences Compare finds against its earlier state.
 * The rules come from PodMergeOptions, except where a test sets up options of its own. Merge
 * changes its target in place, so a test that counts differences keeps an untouched copy. An Error
 * converts to true when it holds a failure, hence ASSERT_FALSE around merges that must succeed.
 */
#include "kube/api/merge.h"

#include <gtest/gtest.h>

#include <functional>

#include "kube/api/compare.h"
#include "kube/api/corev1.h"
#include "kube/api/pod_fields.h"

namespace kube::api {
namespace {

using corev1::Container;
using corev1::ContainerPort;
using corev1::Pod;

// The containers have different names, so a source container can be matched by name; the two ports
// have none, so they cannot. hostNetwork and activeDeadlineSeconds are non-zero so that a zero
// from the source would show if it replaced them.
Pod livePod() {
  Pod p;
  p.metadata.name = "web";
  p.metadata.labels = {{"app", "web"}, {"tier", "front"}};
  p.spec.containers = {{.name = "c", .image = "nginx:1", .command = {"sh", "-c", "a"}},
                       {.name = "d", .image = "redis:7"}};
  p.spec.containers[0].ports = {ContainerPort{.containerPort = 80}, ContainerPort{.containerPort = 443}};
  p.spec.hostNetwork = true;
  p.spec.activeDeadlineSeconds = 100;
  return p;
}

// Merges a source built by edit (starting from an empty pod) into the live pod; returns the
// differences of the result against the live pod.
struct Case {
  const char* name;
  // Edits an empty Pod. What it leaves alone stays unset in the source and must not disturb the
  // target.
  std::function<void(Pod&)> source;
  std::function<void(const Pod&)> check;
  // How many entries Compare must return for the merged pod against the live one. This catches
  // stray changes in members that check does not look at.
  std::size_t diffs;
};

TEST(Merge, PodRules) {
  const std::vector<Case> cases = {
      {"label changed, label removed stays",
       [](Pod& s) {
         s.metadata.labels = {{"app", "api"}};
       },
       [](const Pod& r) {
         EXPECT_EQ(r.metadata.labels.at("app"), "api");
         EXPECT_EQ(r.metadata.labels.at("tier"), "front");
       },
       1},
      {"missing label added even when empty, empty value never replaces",
       [](Pod& s) {
         // The single difference is the key "new": a missing key is added even with an empty
         // value, while the empty "app" leaves "web" in place.
         s.metadata.labels = {{"new", ""}, {"app", ""}};
       },
       [](const Pod& r) {
         EXPECT_EQ(r.metadata.labels.at("new"), "");
         EXPECT_EQ(r.metadata.labels.at("app"), "web");
       },
       1},
      {"image changed to empty is no change", [](Pod& s) { s.spec.containers = {{.name = "c", .image = ""}}; },
       [](const Pod&) {}, 0},
      {"image changed", [](Pod& s) { s.spec.containers = {{.name = "d", .image = "redis:8"}}; },
       [](const Pod& r) { EXPECT_EQ(r.spec.containers[1].image, "redis:8"); }, 1},
      {"two source containers of one name merge by position",
       [](Pod& s) {
         // The repeated name rules out matching by key, so the second source element lands on
         // container d. The three differences are the image of element 0 and the name and image of
         // element 1.
         s.spec.containers = {{.name = "c", .image = "x"}, {.name = "c", .image = "y"}};
       },
       [](const Pod& r) {
         ASSERT_EQ(r.spec.containers.size(), 2u);
         EXPECT_EQ(r.spec.containers[0].image, "x");
         EXPECT_EQ(r.spec.containers[1].name, "c");
         EXPECT_EQ(r.spec.containers[1].image, "y");
       },
       3},
      {"new container appended", [](Pod& s) { s.spec.containers = {{.name = "e", .image = "busybox"}}; },
       [](const Pod& r) { EXPECT_EQ(r.spec.containers.size(), 3u); }, 1},
      {"unnamed ports unchanged merge by position: no change",
       [](Pod& s) {
         s.spec.containers = {{.name = "c"}};
         // An unset name counts as a missing key, so port i of the source meets port i of the
         // target.
         s.spec.containers[0].ports = {ContainerPort{.containerPort = 80}, ContainerPort{.containerPort = 443}};
       },
       [](const Pod& r) {
         ASSERT_EQ(r.spec.containers[0].ports.size(), 2u);
         EXPECT_EQ(r.spec.containers[0].ports[0].containerPort, 80);
         EXPECT_EQ(r.spec.containers[0].ports[1].containerPort, 443);
       },
       0},
      {"unnamed ports in another order are a change",
       [](Pod& s) {
         s.spec.containers = {{.name = "c"}};
         // By position 443 is merged into 80 and 80 into 443, which gives one difference for each
         // of the two ports.
         s.spec.containers[0].ports = {ContainerPort{.containerPort = 443}, ContainerPort{.containerPort = 80}};
       },
       [](const Pod& r) { EXPECT_EQ(r.spec.containers[0].ports[0].containerPort, 443); }, 2},
      {"an unnamed port added is a change",
       [](Pod& s) {
         s.spec.containers = {{.name = "c"}};
         s.spec.containers[0].ports = {ContainerPort{.containerPort = 80}, ContainerPort{.containerPort = 443},
                                       ContainerPort{.containerPort = 8080}};
       },
       [](const Pod& r) { EXPECT_EQ(r.spec.containers[0].ports.size(), 3u); }, 1},
      {"command merged as a unique union",
       [](Pod& s) {
         // "sh" and "-c" are already present and "a" is never removed, so only "b" is appended. A
         // changed argument therefore makes the command longer instead of replacing "a".
         s.spec.containers = {{.name = "c", .command = {"sh", "-c", "b"}}};
       },
       [](const Pod& r) {
         EXPECT_EQ(r.spec.containers[0].command, (List<std::string>{"sh", "-c", "a", "b"}));
       },
       1},
      {"shorter command is no change", [](Pod& s) { s.spec.containers = {{.name = "c", .command = {"sh"}}}; },
       [](const Pod&) {}, 0},
      {"bool to false, number to 0, optional removed: no change",
       [](Pod& s) {
         // Three kinds of zero meet non-zero targets: false against true, port 0 against port 80
         // at position 0, and an unset activeDeadlineSeconds against 100.
         s.spec.hostNetwork = false;
         s.spec.containers = {{.name = "c"}};
         s.spec.containers[0].ports = {ContainerPort{.containerPort = 0}};
       },
       [](const Pod& r) { EXPECT_TRUE(r.spec.hostNetwork); }, 0},
      {"optional set to zero is no change", [](Pod& s) { s.spec.activeDeadlineSeconds = 0; },
       [](const Pod& r) { EXPECT_EQ(*r.spec.activeDeadlineSeconds, 100); }, 0},
      {"optional changed", [](Pod& s) { s.spec.activeDeadlineSeconds = 50; },
       [](const Pod& r) { EXPECT_EQ(*r.spec.activeDeadlineSeconds, 50); }, 1},
      {"absent target list takes the source",
       [](Pod& s) { s.spec.tolerations = {{.key = "k", .operator_ = "Exists"}}; },
       [](const Pod& r) { EXPECT_EQ(r.spec.tolerations.size(), 1u); }, 1},
      {"zero time and unset quantity never replace",
       [](Pod& s) {
         s.spec.containers = {{.name = "c"}};
         // The live container has no limits, so the whole map is taken over, zero quantity
         // included. That new entry is the one difference.
         s.spec.containers[0].resources.limits = {{"cpu", resource::Quantity()}};
       },
       [](const Pod& r) { EXPECT_EQ(r.spec.containers[0].resources.limits.at("cpu").String(), "0"); }, 1},
  };
  const MergeOptions options = PodMergeOptions();
  for (const auto& c : cases) {
    // Built anew for each row, so no row sees the changes of an earlier one.
    const Pod live = livePod();
    Pod target = live;
    Pod source;
    c.source(source);
    auto err = Merge(target, source, options);
    ASSERT_FALSE(err) << c.name << ": " << err.message();
    // An ASSERT that fails inside check returns from that lambda only; the difference count below
    // is still tested.
    c.check(target);
    EXPECT_EQ(Compare(target, live).size(), c.diffs) << c.name;
  }
}

TEST(Merge, QuantityMergedWhole) {
  corev1::ResourceRequirements target, source;
  target.limits = {{"cpu", resource::Quantity::MustParse("1")}};
  // 1000m and 1 are the same amount in different notation, so the merged limits must compare equal
  // to 1.
  source.limits = {{"cpu", resource::Quantity::MustParse("1000m")}};
  ASSERT_FALSE(Merge(target, source, PodMergeOptions()));
  EXPECT_TRUE(
      Compare(target, corev1::ResourceRequirements{.limits = {{"cpu", resource::Quantity::MustParse("1")}}}).empty());
  MergeOptions strict = PodMergeOptions();
  strict.errorOnInternalFields = true;
  // The same two values merged without error above; the flag alone makes the quantity a failure.
  EXPECT_TRUE(Merge(target, source, strict));
}

TEST(Merge, NodeSelectorTermsWithoutMatchFieldsMergeByPosition) {
  corev1::NodeSelector target, source;
  target.nodeSelectorTerms = {{.matchExpressions = {{.key = "a", .operator_ = "In", .values = {"1"}}}},
                              {.matchExpressions = {{.key = "b", .operator_ = "In", .values = {"2"}}}}};
  source = target;
  // Merging an equal selector must change nothing; terms matched wrongly would show up as extra
  // terms or expressions.
  ASSERT_FALSE(Merge(target, source, PodMergeOptions()));
  EXPECT_TRUE(Compare(target, source).empty());

  // The only source term goes to target term 0, although term 1 is the one that has an expression
  // for "b". Term 0 held just "a", so "b" is appended there, and term 1 keeps its value "2".
  source.nodeSelectorTerms = {{.matchExpressions = {{.key = "b", .operator_ = "In", .values = {"3"}}}}};
  ASSERT_FALSE(Merge(target, source, PodMergeOptions()));
  ASSERT_EQ(target.nodeSelectorTerms.size(), 2u);
  ASSERT_EQ(target.nodeSelectorTerms[0].matchExpressions.size(), 2u);
  EXPECT_EQ(target.nodeSelectorTerms[0].matchExpressions[1].key, "b");
  EXPECT_EQ(target.nodeSelectorTerms[1].matchExpressions[0].values, (List<std::string>{"2"}));
}

// Keys that repeat or are missing on either side switch a keyed list to merging by position;
// unique keys keep matching by key, whatever the order.
TEST(Merge, KeyedListsFallBackToPositionWhenKeysDoNotIdentify) {
  using corev1::Toleration;
  const MergeOptions o = PodMergeOptions();
  struct TolerationCase {
    const char* name;
    List<Toleration> live, source;
    std::size_t diffs;
  };
  // Same key, different effect: together in one list they make the key repeat, while either one
  // beside "other" leaves the keys unique.
  const Toleration noSchedule{.key = "k", .operator_ = "Exists", .effect = "NoSchedule"};
  const Toleration noExecute{.key = "k", .operator_ = "Exists", .effect = "NoExecute"};
  const Toleration other{.key = "j", .operator_ = "Exists"};
  // Swapping the two "k" entries changes the effect at both positions, hence 2. With unique keys
  // the target keeps its own order, so a swapped source gives 0. When only the source repeats "k",
  // its first element merges into the target's and its second is appended, hence 1.
  const std::vector<TolerationCase> cases = {
      {"one key twice, unchanged", {noSchedule, noExecute}, {noSchedule, noExecute}, 0},
      {"one key twice, swapped", {noSchedule, noExecute}, {noExecute, noSchedule}, 2},
      {"unique keys, swapped: matched by key", {noSchedule, other}, {other, noSchedule}, 0},
      {"unique keys, one changed", {noSchedule, other}, {noExecute, other}, 1},
      {"empty key (tolerate everything) beside a keyed one",
       {Toleration{.operator_ = "Exists"}, other},
       {Toleration{.operator_ = "Exists"}, other},
       0},
      {"repeated key only in the source", {noSchedule}, {noSchedule, noExecute}, 1},
      {"source shorter: the rest of the target stays", {noSchedule, noExecute}, {noSchedule}, 0},
  };
  for (const auto& c : cases) {
    corev1::PodSpec target, source;
    target.tolerations = c.live;
    source.tolerations = c.source;
    const corev1::PodSpec before = target;
    ASSERT_FALSE(Merge(target, source, o)) << c.name;
    EXPECT_EQ(Compare(target, before).size(), c.diffs) << c.name;
  }
}

// An element of an unkeyed list that the API server completed with defaults still holds the
// source's element: merging the source again adds nothing.
TEST(Merge, SliceUniqueCountsARecordHeldByATargetElementAsPresent) {
  corev1::ProjectedVolumeSource target, source;
  corev1::VolumeProjection token;
  token.serviceAccountToken = corev1::ServiceAccountTokenProjection{.audience = "vault", .path = "token"};
  source.sources = {token};
  target.sources = {token};
  // Only the target gets this value, as if a default had been filled in. The source element leaves
  // it unset, so the target element still holds everything the source sets.
  target.sources[0].serviceAccountToken->expirationSeconds = 3600;
  const auto before = target;
  ASSERT_FALSE(Merge(target, source, PodMergeOptions()));
  EXPECT_TRUE(Compare(target, before).empty());

  // No target element holds this audience, so the source element is appended beside the old one
  // instead of updating it.
  source.sources[0].serviceAccountToken->audience = "other";
  ASSERT_FALSE(Merge(target, source, PodMergeOptions()));
  EXPECT_EQ(target.sources.size(), 2u);
}

TEST(Merge, OwnerReferencesKeyedByKind) {
  metav1::ObjectMeta target, source;
  target.ownerReferences = {{.apiVersion = "v1", .kind = "A", .name = "x", .uid = "1"}};
  // Kind "A" matches although the names differ: the name is replaced and the uid, unset here, is
  // kept. Kind "B" has no match and is appended.
  source.ownerReferences = {{.kind = "A", .name = "y"}, {.kind = "B", .name = "z"}};
  ASSERT_FALSE(Merge(target, source, PodMergeOptions()));
  ASSERT_EQ(target.ownerReferences.size(), 2u);
  EXPECT_EQ(target.ownerReferences[0].name, "y");
  EXPECT_EQ(target.ownerReferences[0].uid, "1");
  EXPECT_EQ(target.ownerReferences[1].kind, "B");
}

TEST(Merge, KeyedListRuleWithUnknownMemberFails) {
  MergeOptions o = PodMergeOptions();
  // FindKeyedList returns the first rule for an element type, so the existing rules are dropped to
  // make sure the one added next is used.
  o.keyedLists.clear();
  o.WithKeyedList<corev1::HostAlias>("nope");
  corev1::PodSpec target, source;
  // Both lists need an element: an absent list on either side is settled without looking up the
  // key member.
  target.hostAliases = {{.ip = "1.1.1.1"}};
  source.hostAliases = {{.ip = "2.2.2.2"}};
  EXPECT_TRUE(Merge(target, source, o));
}

TEST(Merge, SliceUnique) {
  const MergeOptions o;
  // The target's own repeated "a" stays, "b" is already present, and the second "c" is skipped
  // because the first was appended by then.
  auto r = mergeSliceUnique(List<std::string>{"a", "a", "b"}, List<std::string>{"c", "b", "c", "d"}, o);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(*r, (List<std::string>{"a", "a", "b", "c", "d"}));
  // Empty braces call the default constructor, so the target is a null list and the result is a
  // copy of the source, which is empty but not null.
  auto n = mergeSliceUnique(List<std::string>{}, List<std::string>::Empty(), o);
  EXPECT_FALSE(n->IsNull());
}

TEST(Merge, UnknownFieldsOfTheSourceAreAdded) {
  corev1::PodSpec target, source;
  // Different names on the two sides show that the target's unknown fields survive and the
  // source's are added, even one holding an empty array.
  target.unknownFields_.Set("futureSwitch", true);
  source.unknownFields_.Set("futureList", boost::json::array{});
  ASSERT_FALSE(Merge(target, source, PodMergeOptions()));
  EXPECT_TRUE(target.unknownFields_.contains("futureSwitch"));
  EXPECT_TRUE(target.unknownFields_.contains("futureList"));
}

}  // namespace
}  // namespace kube::api
