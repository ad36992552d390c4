/*
 * Drives the sequential deletion gate through the update step and through whole reconciles, on
 * fake clients seeded with a small group around the target web-1. A table covers the states of the
 * group and the requests that fail; separate tests cover a cache and an API server that disagree,
 * the requeue of a held-back rebuild, and the wake-up of waiting members. A rebuild is made due by
 * giving the UpdatablePod an env value that its pod, built from the earlier spec, does not have. A
 * restriction shows in data.err or the status, while a failure is the step's returned error.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "controllers/testing/rebuild_fixture.h"
#include "kube/client/fake/fake_client.h"

namespace kelp::controllers {
namespace {

using kelp::v1::UpdatablePod;
using kube::api::corev1::Pod;
using ::testing::HasSubstr;

namespace fakeclient = kube::client::fake;
using RebuildTest = testing::RebuildFixture;

// Both texts are compared for equality, so they include the prefix that
// errSequentialDeletionRestriction puts before the gate's own message.
const std::string kCountsDiffer = "sequential deletion restriction: pod member size does not match kelp member size";
const std::string kMemberNotReady =
    "sequential deletion restriction: Another member pod is already deleting or is not ready or running yet";

// Another UpdatablePod of the namespace, with its pod.
struct Member {
  std::string name;
  std::string group;  // "" for no group label
  // Leaving out one half makes the counts differ: with withKelp false the group has 2 pods (web-1
  // and b) for 1 UpdatablePod, and the gate stops before it looks at any pod's health.
  bool withKelp = true;
  bool withPod = true;
  // Does nothing by default rather than being empty, because the table calls it for each member
  // without a check.
  std::function<void(Pod&)> changePod = [](Pod&) {};
};

// The defaults describe a target in g1 that is held back after both lists were read; a row names
// only what differs, in the order the fields are declared here, as designated initializers
// require.
struct GateCase {
  std::string name;
  std::vector<std::string> labels = {"group"};  // RebuildSequentialDeletionOnLabels
  std::string targetGroup = "g1";
  std::vector<Member> members;
  std::string failList;  // the resource whose list requests fail

  // What must happen.
  bool deleted = false;
  std::string restriction;  // the deferred error's text; "" for none
  std::string error;        // a part of the returned error's text; "" for none
  std::string logged;       // the step's error entry; "" for none
  // groupLetsGo lists the pods first, then the UpdatablePods. A failing pod list therefore leaves
  // 1, and a selector that cannot be built leaves 0.
  int lists = 2;
};

// Leaves the conditions as they are, so the phase alone must hold the group back.
void notRunning(Pod& p) { p.status.phase = "Pending"; }
// Needs a pod with at least two conditions. The first one stays as it was, which shows that the
// gate looks past it.
void conditionFalse(Pod& p) { p.status.conditions[1].status = "False"; }
// Without its explicit check for an empty list, the gate's loop over the conditions would find
// nothing false and call this pod healthy.
void noConditions(Pod& p) { p.status.conditions.clear(); }
// Only the presence of the timestamp counts for the gate; phase and conditions still look healthy.
void deleting(Pod& p) { p.metadata.deletionTimestamp = kube::api::metav1::Time::FromUnix(1700000000); }

// A group is the set of pods the selector matches, not the namespace. For a target in g1 the
// selector is group=g1, so a member in g2 may be deleting without effect. For a target without the
// label it asks for the label's absence: b in g1 drops out, while c, which has no label either,
// counts and holds the target back. In MemberDeleting the healthy b is there beside c so that one
// good member is not enough to pass.
std::vector<GateCase> gateCases() {
  return {
      {.name = "OffReadsNoList",
       .labels = {},
       .members = {{.name = "b", .group = "g1", .changePod = notRunning}},
       .deleted = true,
       .lists = 0},
      {.name = "OnlyMemberClears", .deleted = true},
      {.name = "HealthyMemberClears", .members = {{.name = "b", .group = "g1"}}, .deleted = true},
      {.name = "OtherGroupIgnored", .members = {{.name = "b", .group = "g2", .changePod = deleting}}, .deleted = true},
      {.name = "PodWithoutKelp",
       .members = {{.name = "b", .group = "g1", .withKelp = false}},
       .restriction = kCountsDiffer},
      {.name = "KelpWithoutPod",
       .members = {{.name = "b", .group = "g1", .withPod = false}},
       .restriction = kCountsDiffer},
      {.name = "MemberNotRunning",
       .members = {{.name = "b", .group = "g1", .changePod = notRunning}},
       .restriction = kMemberNotReady},
      {.name = "MemberConditionFalse",
       .members = {{.name = "b", .group = "g1", .changePod = conditionFalse}},
       .restriction = kMemberNotReady},
      {.name = "MemberWithoutConditions",
       .members = {{.name = "b", .group = "g1", .changePod = noConditions}},
       .restriction = kMemberNotReady},
      {.name = "MemberDeleting",
       .members = {{.name = "b", .group = "g1"}, {.name = "c", .group = "g1", .changePod = deleting}},
       .restriction = kMemberNotReady},
      {.name = "TargetWithoutLabelGroupsWithPodsWithoutIt",
       .targetGroup = "",
       .members = {{.name = "b", .group = "g1", .changePod = notRunning}, {.name = "c", .changePod = notRunning}},
       .restriction = kMemberNotReady},
      {.name = "TargetWithoutLabelIgnoresLabelledPods",
       .targetGroup = "",
       .members = {{.name = "b", .group = "g1", .changePod = notRunning}},
       .deleted = true},
      {.name = "InvalidLabelKey",
       .labels = {"bad key"},
       .error = "name part must consist of alphanumeric characters",
       .logged = "unable to add label requirement during sequential deletion",
       .lists = 0},
      {.name = "ListPodsFails",
       .failList = "pods",
       .error = "boom",
       .logged = "unable to find sequential deletion matching pods",
       .lists = 1},
      {.name = "ListKelpsFails",
       .failList = "updatablepods",
       .error = "boom",
       .logged = "unable to find sequential deletion matching kelps"},
  };
}

// TEST_P needs a fixture that carries the parameter, which the plain RebuildTest alias does not.
class SequentialDeletionTest : public testing::RebuildFixture, public ::testing::WithParamInterface<GateCase> {};

// The gate as the step runs it: the target's environment changed, so a rebuild is due.
TEST_P(SequentialDeletionTest, Table) {
  const GateCase& c = GetParam();
  r_.Options.RebuildSequentialDeletionOnLabels = c.labels;
  for (const auto& m : c.members) {
    UpdatablePod kelp = testing::MakeKelp(m.name, m.group);
    Pod pod = testing::PodOf(kelp);
    m.changePod(pod);
    if (m.withKelp) client_->fake.Seed(kelp);
    if (m.withPod) client_->fake.Seed(pod);
  }
  UpdatablePod target = testing::MakeKelp("web-1", c.targetGroup);
  auto data = start(target, testing::PodOf(target));
  // Changes only the step's copy, after the pod was built from target, so the pod still has the
  // old value and differs from the spec.
  data.kelp.spec.containers[0].env[0].value = "b";
  // An empty failList must not reach the reactor: every resource name starts with "", so each list
  // would fail.
  if (!c.failList.empty()) {
    client_->fake.Cluster().SetReactor([&](const fakeclient::FakeClient::Action& a) -> kelp::Error {
      // The prefix match keeps the two failing rows apart, since "updatablepods" does not start
      // with "pods".
      if (a.verb == "list" && a.resource.starts_with(c.failList)) return kelp::Error::New("boom");
      return {};
    });
  }

  kelp::Error err = r_.stepUpdateTPodSpec({}, data);

  if (c.error.empty()) {
    EXPECT_FALSE(err) << err.message();
  } else {
    EXPECT_THAT(err.message(), HasSubstr(c.error));
  }
  // A restriction is deferred in data.err while the step returns no error. The rows with a
  // returned error leave restriction empty, so this also checks that nothing was deferred for
  // them.
  EXPECT_EQ(data.err.message(), c.restriction);
  if (!c.restriction.empty()) {
    EXPECT_TRUE(kelp::Is(data.err, errSequentialDeletionRestriction));
  }
  EXPECT_EQ(storedPod("web-1").has_value(), !c.deleted);
  EXPECT_EQ(client_->Calls("list"), c.lists);

  std::vector<std::string> errors;
  for (const auto& e : log_.Entries()) {
    if (e.level != kelp::log::Level::kError) continue;
    errors.push_back(e.message);
    EXPECT_EQ(e.Field("UpdatablePod"), "team-a/web-1");
    // An empty c.error matches any text here; an unexpected error entry is caught by the
    // comparison of the whole list below.
    EXPECT_THAT(e.Field("error"), HasSubstr(c.error));
  }
  EXPECT_EQ(errors, c.logged.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.logged});
  // A restriction is not logged here, and the pod is deleted only after the decision entry.
  auto logged = messages();
  EXPECT_EQ(std::ranges::count(logged, "info changes detected for immutable fields, deleting target"),
            c.deleted ? 1 : 0);
}

// The row names become part of the test names, so they must be unique and free of spaces and
// punctuation.
INSTANTIATE_TEST_SUITE_P(Outcomes, SequentialDeletionTest, ::testing::ValuesIn(gateCases()),
                         [](const auto& info) { return info.param.name; });

// The cache judges first and holds back without asking the API server; a go-ahead is
// confirmed with the API server, whose view wins.
TEST_F(RebuildTest, TheCacheHoldsBackAndTheAPIServerConfirmsAGoAhead) {
  // cachedMember and liveMember change the same member's pod in the two views, and liveLists
  // counts the requests that reached the API server.
  struct Case {
    const char* name;
    void (*cachedMember)(Pod&);
    void (*liveMember)(Pod&);
    bool deleted;
    int liveLists;
  };
  // A refusal by the cache ends the gate with 0 live lists. A go-ahead costs 2, pods and
  // UpdatablePods, whether the API server then agrees or not.
  const Case cases[] = {
      {"the cache shows a member down", notRunning, [](Pod&) {}, false, 0},
      {"the cache lags behind a member's deletion", [](Pod&) {}, deleting, false, 2},
      {"both show the group healthy", [](Pod&) {}, [](Pod&) {}, true, 2},
  };
  for (const auto& c : cases) {
    // Each case starts with fresh stores and call counts. r_.Client has to be switched too, or the
    // gate would read a client other than the one seeded here.
    client_ = std::make_shared<testing::RecordingClient>();
    r_.Client = client_;
    r_.Options.RebuildSequentialDeletionOnLabels = {"group"};
    auto live = std::make_shared<testing::RecordingClient>();
    r_.APIReader = live;
    UpdatablePod member = testing::MakeKelp("b", "g1");
    Pod cachedPod = testing::PodOf(member), livePod = testing::PodOf(member);
    c.cachedMember(cachedPod);
    c.liveMember(livePod);
    client_->fake.Seed(member);
    client_->fake.Seed(cachedPod);
    live->fake.Seed(member);
    live->fake.Seed(livePod);
    UpdatablePod target = testing::MakeKelp("web-1", "g1");
    // With the target added, the live view has 2 pods for 2 UpdatablePods, so the counts agree and
    // only the member's health decides.
    live->fake.Seed(target);
    live->fake.Seed(testing::PodOf(target));
    auto data = start(target, testing::PodOf(target));
    data.kelp.spec.containers[0].env[0].value = "b";

    EXPECT_FALSE(r_.stepUpdateTPodSpec({}, data)) << c.name;

    EXPECT_EQ(storedPod("web-1").has_value(), !c.deleted) << c.name;
    EXPECT_EQ(data.err.message(), c.deleted ? "" : kMemberNotReady) << c.name;
    EXPECT_EQ(live->Calls("list"), c.liveLists) << c.name;
  }
}

// A held-back rebuild through the whole reconcile: the pod stays, the status shows the
// restriction, and the framework is asked to come back after the sequential-deletion delay.
TEST_F(RebuildTest, HeldBackRebuildRequeuesAfterTheSequentialDeletionDelay) {
  r_.Options.RebuildSequentialDeletionOnLabels = {"group"};
  // Differs from the general requeue period below, so that the result shows which of the two was
  // used.
  r_.Options.RebuildSequentialDeletionRequeue = std::chrono::seconds(5);
  r_.Requeue = std::chrono::minutes(5);
  UpdatablePod member = testing::MakeKelp("b", "g1");
  Pod memberPod = testing::PodOf(member);
  notRunning(memberPod);
  client_->fake.Seed(member);
  client_->fake.Seed(memberPod);
  UpdatablePod target = testing::MakeKelp("web-1", "g1");
  Pod pod = testing::PodOf(target);
  // Must come after PodOf, which would otherwise copy the new value into the pod and leave nothing
  // to rebuild.
  target.spec.containers[0].env[0].value = "b";
  client_->fake.Seed(target);
  client_->fake.Seed(pod);

  auto [result, err] = r_.Reconcile({}, {{"team-a", "web-1"}});

  EXPECT_FALSE(err) << err.message();
  EXPECT_EQ(result, kube::runtime::ReconcileResult{.requeueAfter = std::chrono::seconds(5)});
  EXPECT_TRUE(storedPod("web-1").has_value());
  EXPECT_EQ(client_->Calls("delete"), 0);
  UpdatablePod stored;
  ASSERT_FALSE(client_->Get({"team-a", "web-1"}, stored));
  // The restriction reaches the user through the status, since the reconcile itself reports no
  // error.
  EXPECT_EQ(stored.status.kelpreason, kMemberNotReady);
  auto logged = messages();
  EXPECT_EQ(std::ranges::count(logged, "error reconciler error"), 1);
  EXPECT_EQ(logged.back(), "trace reconcile finished with sequential deletion restriction");

  // Requeued while still held back: the dry run that confirmed the rebuild is not repeated.
  for (int i = 0; i < 3; ++i) (void)r_.Reconcile({}, {{"team-a", "web-1"}});
  // Four reconciles have run by now, the first and three requeues, for the same pod and the same
  // difference. The dry run is sent as a create, so a count of 1 means that its finding was
  // reused.
  EXPECT_EQ(client_->Calls("create"), 1) << "a dry run per requeue";
  EXPECT_TRUE(storedPod("web-1").has_value());
}

// A held-back member is woken by its group, not by the clock: a member of its group becoming
// healthy queues it at once; another group's pod, or a member that was healthy already, does not.
// Once it went ahead (or is gone), nothing wakes it any more.
TEST_F(RebuildTest, AMemberBecomingHealthyWakesTheMembersItHeldBack) {
  r_.Options.RebuildSequentialDeletionOnLabels = {"group"};
  r_.Options.RebuildSequentialDeletionRequeue = std::chrono::minutes(5);
  // The wake-up handlers keep a reference to this queue, so it must outlive them. Reconcile is
  // called directly and never given the queue, so what turns up in it comes from the handlers.
  kube::runtime::RequestQueue queue;
  auto wakeups = r_.GroupWakeups(queue);
  // Empties the queue, so that each expectation sees only the keys added since the one before.
  auto queued = [&queue] {
    std::vector<std::string> keys;
    while (queue.Len() > 0) {
      auto item = queue.Get();
      keys.push_back(item->key.String());
      queue.Done(*item);
    }
    return keys;
  };

  UpdatablePod member = testing::MakeKelp("b", "g1");
  Pod down = testing::PodOf(member);
  notRunning(down);
  client_->fake.Seed(member);
  client_->fake.Seed(down);
  UpdatablePod target = testing::MakeKelp("web-1", "g1");
  target.spec.containers[0].env[0].value = "b";
  client_->fake.Seed(target);
  // Built from a fresh UpdatablePod, because target already has the new env value.
  client_->fake.Seed(testing::PodOf(testing::MakeKelp("web-1", "g1")));
  (void)r_.Reconcile({}, {{"team-a", "web-1"}});
  ASSERT_TRUE(storedPod("web-1").has_value()) << "held back";

  Pod up = testing::PodOf(member);
  Pod otherGroup = testing::PodOf(testing::MakeKelp("c", "g2"));
  Pod otherDown = otherGroup;
  notRunning(otherDown);
  // None of these three may wake web-1: a recovery in g2 has another group key, up to up is no
  // change of health, and up to down is a loss of it.
  wakeups.onUpdate(otherDown, otherGroup);
  wakeups.onUpdate(up, up);
  wakeups.onUpdate(up, down);
  EXPECT_THAT(queued(), ::testing::IsEmpty());
  wakeups.onUpdate(down, up);
  EXPECT_THAT(queued(), ::testing::ElementsAre("team-a/web-1"));
  // An add has no old pod to compare with, so being healthy is enough. The key is queued a second
  // time because waking does not end the wait; only a go-ahead from the gate releases it.
  wakeups.onAdd(up);  // a relist that finds the member healthy
  EXPECT_THAT(queued(), ::testing::ElementsAre("team-a/web-1"));

  // Woken, it goes ahead; after that the group's recovery concerns it no more.
  client_->fake.Seed(up);
  (void)r_.Reconcile({}, {{"team-a", "web-1"}});
  EXPECT_FALSE(storedPod("web-1").has_value()) << "went ahead";
  // The same event queued web-1 before; now the gate has released it, so no member of g1 is
  // waiting.
  wakeups.onUpdate(down, up);
  EXPECT_THAT(queued(), ::testing::IsEmpty());
}

}  // namespace
}  // namespace kelp::controllers
