/*
 * Runs CommonReconciler's operations against an in-memory fake client and a recording logger, and
 * checks three things after a call: the verbs that reached the fake, the log entries, and the
 * state of the object and its snapshot. The fixture wires client, logger and scheme into one
 * reconciler; most cases seed a pod, read it back with its snapshot, change it and call a guarded
 * operation. Because the snapshot is what decides whether Update writes, many checks are about
 * when it moves and when it must stay. The last two tests cover handleStep's verdicts and the
 * names that object errors carry.
 */
#include "controllers/common_reconciler.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "api/v1/groupversion_info.h"
#include "api/v1/updatablepod_types.h"
#include "controllers/testing/recording_logger.h"
#include "controllers/updatablepod_controller.h"
#include "kube/api/corev1.h"
#include "kube/api/status_error.h"
#include "kube/client/fake/fake_client.h"
#include "kube/client/typed.h"
#include "kube/runtime/client/fake/fake_client.h"
#include "utils/error/object_error.h"
#include "utils/object/identifiers.h"

namespace kelp::controllers {
namespace {

using kube::api::corev1::Pod;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::StartsWith;

// A kelp::Error converts to true when it holds a failure, so EXPECT_FALSE around a call here and
// below means that the call succeeded.
std::shared_ptr<kube::api::Scheme> fullScheme() {
  auto scheme = std::make_shared<kube::api::Scheme>();
  EXPECT_FALSE(kube::api::AddBuiltinKinds(*scheme));
  EXPECT_FALSE(kelp::v1::AddToScheme(*scheme));
  return scheme;
}

// The pod has no UID, apiVersion, kind or labels: Create has a kind to fill in, Upsert takes the
// create path, and the label map starts out null.
Pod newPod(std::string ns, std::string name) {
  Pod pod;
  pod.metadata.namespace_ = std::move(ns);
  pod.metadata.name = std::move(name);
  pod.spec.containers.push_back({});
  pod.spec.containers.back().name = "app";
  pod.spec.containers.back().image = "nginx";
  return pod;
}

// Tests replace r_.Scheme or set r_.DryRun after construction; gtest builds a new fixture for each
// test, so such changes do not leak into the next one.
class CommonReconcilerTest : public ::testing::Test {
 protected:
  CommonReconcilerTest() {
    r_.Client = client_;
    r_.Log = log_.Entry();
    r_.Scheme = fullScheme();
  }

  // The verbs the fake has seen since the last call.
  std::vector<std::string> verbs() {
    std::vector<std::string> out;
    auto actions = client_->Cluster().Actions();
    for (std::size_t i = seen_; i < actions.size(); ++i) {
      // A write through a subresource is told apart by its suffix: verb "update" on subresource
      // "status" becomes "update/status".
      out.push_back(actions[i].verb + (actions[i].subresource.empty() ? "" : "/" + actions[i].subresource));
    }
    // Moving the mark makes the next call report later actions alone, so one test can check
    // several phases in turn.
    seen_ = actions.size();
    return out;
  }

  // Seeds a pod and reads it back with its snapshot.
  void seedAndRead(Pod seed, Pod& pod, Pod& before) {
    seed.metadata.creationTimestamp = kube::api::metav1::Time::FromUnix(1700000000);
    client_->Seed(std::move(seed));
    ASSERT_FALSE(r_.GetWithCopy(stop_, {"team-a", "web-1"}, pod, before));
    // Forgets the read just made, and the log is cleared with it, so that a test's expectations
    // cover its own calls and not the setup.
    verbs();
    log_.Clear();
  }

  // A default-constructed token has no stop state, so no stop is ever requested through it.
  std::stop_token stop_;
  std::shared_ptr<kube::runtime::fake::FakeClient> client_ = std::make_shared<kube::runtime::fake::FakeClient>();
  testing::RecordingLogger log_;
  CommonReconciler r_;

 private:
  // Index of the first recorded action that verbs() has not yet reported.
  std::size_t seen_ = 0;
};

// An empty comparison returns before the log call as well as before the write, so a reconcile that
// changes nothing leaves no trace in either.
TEST_F(CommonReconcilerTest, UpdateOfAnUnchangedObjectLogsAndSendsNothing) {
  Pod pod, before;
  seedAndRead(newPod("team-a", "web-1"), pod, before);
  EXPECT_FALSE(r_.Update(stop_, pod, before));
  EXPECT_FALSE(r_.UpdateStatus(stop_, pod, before));
  EXPECT_THAT(verbs(), IsEmpty());
  EXPECT_THAT(log_.Entries(), IsEmpty());
}

// Covers the whole cycle of a guarded write: compare, log, send, refresh the snapshot. Without the
// refresh the second Update would find the same label difference and write again.
TEST_F(CommonReconcilerTest, UpdateLogsTheLabelDifferenceThenFindsNoneAfterTheWrite) {
  Pod seed = newPod("team-a", "web-1");
  seed.metadata.labels["tier"] = "api";
  Pod pod, before;
  seedAndRead(seed, pod, before);

  pod.metadata.labels["tier"] = "web";
  kelp::Error err = r_.Update(stop_, pod, before);
  ASSERT_FALSE(err) << err.message();
  EXPECT_THAT(verbs(), ElementsAre("update"));
  auto entries = log_.Entries();
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].level, kelp::log::Level::kInfo);
  EXPECT_EQ(entries[0].message, "update resource");
  EXPECT_EQ(entries[0].Field("resource"), "Pod team-a/web-1");
  // The diff line puts the object's value first and the snapshot's second: "web" is what is being
  // written, "api" is what was read.
  EXPECT_THAT(entries[0].ListField("diff"), ElementsAre("metadata.labels.map[tier]: web != api"));
  EXPECT_EQ(entries[1].level, kelp::log::Level::kTrace);
  EXPECT_EQ(entries[1].message, "update resource");
  // The diff is attached to the info entry alone; the trace entry starts again from the shared
  // entry that carries just the resource, and adds the contents.
  EXPECT_EQ(entries[1].Field("diff"), "<absent>");
  ASSERT_EQ(entries[1].ListField("contents").size(), 1u);
  EXPECT_THAT(entries[1].ListField("contents")[0], HasSubstr("!= <nil pointer>"));

  // The snapshot now holds the written object (with the server's new resourceVersion).
  EXPECT_EQ(before, pod);
  log_.Clear();
  EXPECT_FALSE(r_.Update(stop_, pod, before));
  EXPECT_THAT(verbs(), IsEmpty());
  EXPECT_THAT(log_.Entries(), IsEmpty());
}

TEST_F(CommonReconcilerTest, AnEmptyLabelMapDiffersFromANullOne) {
  Pod pod, before;
  seedAndRead(newPod("team-a", "web-1"), pod, before);
  // Checks the starting point: if the pod came back with an empty map instead of a null one,
  // MakeNonNull would change nothing and there would be no difference to find.
  ASSERT_TRUE(before.metadata.labels.IsNull());
  pod.metadata.labels.MakeNonNull();
  ASSERT_FALSE(r_.Update(stop_, pod, before));
  auto entries = log_.Entries();
  ASSERT_FALSE(entries.empty());
  EXPECT_THAT(entries[0].ListField("diff"), ElementsAre("metadata.labels: {} != <nil map>"));
}

// Dry run stops after logging and before the client call, so neither the cluster nor the snapshot
// moves.
TEST_F(CommonReconcilerTest, DryRunLogsEveryTimeAndNeverWrites) {
  Pod pod, before;
  seedAndRead(newPod("team-a", "web-1"), pod, before);
  r_.DryRun = true;
  pod.metadata.labels["tier"] = "web";
  // The second round logs the same again because the snapshot was not refreshed. Two rounds of two
  // operations with an info and a trace entry give 8 messages; delete adds 1 and create 2, which
  // makes the 11 expected below.
  for (int i = 0; i < 2; ++i) {
    ASSERT_FALSE(r_.Update(stop_, pod, before));
    ASSERT_FALSE(r_.UpdateStatus(stop_, pod, before));
  }
  ASSERT_FALSE(r_.Delete(stop_, pod));
  Pod created = newPod("team-a", "web-2"), createdCopy;
  ASSERT_FALSE(r_.Create(stop_, created, createdCopy));
  EXPECT_THAT(verbs(), IsEmpty());
  // The snapshots keep their old content: no "tier" label arrives in before, and createdCopy stays
  // a blank pod.
  EXPECT_TRUE(before.metadata.labels.IsNull());
  EXPECT_TRUE(createdCopy.metadata.name.empty());
  EXPECT_THAT(log_.Messages(),
              ElementsAre("info update resource", "trace update resource", "info update resource status",
                          "trace update resource status", "info update resource", "trace update resource",
                          "info update resource status", "trace update resource status", "info delete resource",
                          "info create resource", "trace create resource"));
}

// The kind has to be set before the object is named for the log, which is why the entry reads "Pod
// team-a/web-1" although newPod leaves the kind empty.
TEST_F(CommonReconcilerTest, CreateFillsTheKindAndTheCopy) {
  Pod pod = newPod("team-a", "web-1"), copy;
  ASSERT_FALSE(r_.Create(stop_, pod, copy));
  EXPECT_EQ(pod.apiVersion, "v1");
  EXPECT_EQ(pod.kind, "Pod");
  EXPECT_FALSE(pod.metadata.uid.empty());
  EXPECT_EQ(copy, pod);
  EXPECT_THAT(verbs(), ElementsAre("create"));
  auto entries = log_.Entries();
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].message, "create resource");
  EXPECT_EQ(entries[0].Field("resource"), "Pod team-a/web-1");
  EXPECT_EQ(entries[1].level, kelp::log::Level::kTrace);
  EXPECT_EQ(entries[1].ListField("contents").size(), 1u);
}

// The kind lookup fails before anything is logged or sent, and the object is left without a kind.
TEST_F(CommonReconcilerTest, CreateOfAKindTheSchemeDoesNotKnowSendsNothing) {
  auto builtinOnly = std::make_shared<kube::api::Scheme>();
  ASSERT_FALSE(kube::api::AddBuiltinKinds(*builtinOnly));
  r_.Scheme = builtinOnly;
  kelp::v1::UpdatablePod kelp, copy;
  kelp.metadata.namespace_ = "team-a";
  kelp.metadata.name = "web-1";
  // The local variable kelp does not hide the namespace in this line: a name in front of :: is
  // looked up among namespaces, types and templates only.
  kelp::Error err = r_.Create(stop_, kelp, copy);
  ASSERT_TRUE(err);
  EXPECT_THAT(err.message(), StartsWith("GroupVersionKind empty and no kind is registered for the type"));
  // The message ends with the object encoded as JSON, so an object that has no kind to be named by
  // can still be recognised.
  EXPECT_THAT(err.message(), HasSubstr(": {\"metadata\":{\"name\":\"web-1\""));
  EXPECT_TRUE(kelp.kind.empty());
  EXPECT_THAT(verbs(), IsEmpty());
  EXPECT_THAT(log_.Entries(), IsEmpty());
}

TEST_F(CommonReconcilerTest, GetGroupVersionKind) {
  auto gvk = r_.getGroupVersionKind(kelp::v1::UpdatablePod{});
  ASSERT_TRUE(gvk.ok());
  EXPECT_EQ(gvk->group, kelp::v1::GroupVersion.group);
  EXPECT_EQ(gvk->kind, "UpdatablePod");

  // One type registered under two groups is ambiguous, and the lookup reports that instead of
  // picking one of them.
  auto twice = std::make_shared<kube::api::Scheme>();
  ASSERT_FALSE(twice->AddKnownType<Pod>({"", "v1"}));
  ASSERT_FALSE(twice->AddKnownType<Pod>({"example.com", "v1"}));
  r_.Scheme = twice;
  EXPECT_TRUE(r_.getGroupVersionKind(Pod{}).error().Is(errMultipleGroupVersionKindFound));
  // A reconciler without a scheme gives the same error as a scheme that does not know the type.
  r_.Scheme = nullptr;
  EXPECT_TRUE(r_.getGroupVersionKind(Pod{}).error().Is(errNoGroupVersionKindFound));
}

// The UID decides the path: it is empty at first, so the first call creates; the create fills it
// in, so the second call updates.
TEST_F(CommonReconcilerTest, UpsertCreatesThenUpdates) {
  Pod pod = newPod("team-a", "web-1"), copy;
  ASSERT_FALSE(r_.Upsert(stop_, pod, copy));
  EXPECT_FALSE(pod.metadata.uid.empty());
  // A real change is needed here, since Update skips an unchanged object and the fake would then
  // have seen just "create".
  pod.metadata.annotations["note"] = "x";
  ASSERT_FALSE(r_.Upsert(stop_, pod, copy));
  EXPECT_THAT(verbs(), ElementsAre("create", "update"));
  EXPECT_EQ(copy.metadata.annotations.at("note"), "x");
}

TEST_F(CommonReconcilerTest, AFailedUpdateIsAnObjectErrorThatKeepsTheConflictAndTheSnapshot) {
  Pod pod, before;
  seedAndRead(newPod("team-a", "web-1"), pod, before);
  const Pod snapshot = before;
  // The reactor makes writes with the verb "update" fail with a conflict while reads still work.
  // It does not look at the subresource, so the status update further down fails too.
  client_->Cluster().SetReactor([](const kube::client::fake::FakeClient::Action& a) -> kelp::Error {
    if (a.verb == "update") return kube::client::fake::ConflictError(kube::client::ResourceOf<Pod>(), a.name);
    return {};
  });
  pod.metadata.labels["tier"] = "web";
  kelp::Error err = r_.Update(stop_, pod, before);
  ASSERT_TRUE(err);
  const std::string cause = err.cause().message();
  EXPECT_EQ(err.message(), "unable to update Pod \"team-a/web-1\": " + cause);
  EXPECT_TRUE(kube::client::IsConflict(err));
  // A failed write must not move the snapshot; otherwise a retry would compare equal and the
  // change would be lost.
  EXPECT_EQ(before, snapshot);

  // The label difference is still there because the snapshot was kept, so this call gets past the
  // comparison and reaches the reactor.
  err = r_.UpdateStatus(stop_, pod, before);
  EXPECT_THAT(err.message(), StartsWith("unable to update status Pod \"team-a/web-1\": "));
}

TEST_F(CommonReconcilerTest, FailedCreateAndDeleteAreObjectErrors) {
  Pod pod = newPod("team-a", "web-1"), copy;
  // Seeding a pod of the same name first makes the create below fail with AlreadyExists.
  client_->Seed(pod);
  kelp::Error err = r_.Create(stop_, pod, copy);
  EXPECT_THAT(err.message(), StartsWith("unable to create Pod \"team-a/web-1\": "));
  EXPECT_TRUE(kube::client::IsAlreadyExists(err));
  Pod missing = newPod("team-a", "gone");
  // Delete does not look the kind up in the scheme as Create does, so the test sets it to have
  // "Pod" in the message.
  missing.kind = "Pod";
  err = r_.Delete(stop_, missing);
  EXPECT_THAT(err.message(), StartsWith("unable to delete Pod \"team-a/gone\": "));
  EXPECT_TRUE(kube::client::IsNotFound(err));
}

// The snapshot starts with unrelated content, so an overwrite by the failed read would show.
TEST_F(CommonReconcilerTest, GetWithCopyOfAMissingObjectKeepsTheSnapshot) {
  Pod pod, before = newPod("team-a", "old");
  const Pod snapshot = before;
  kelp::Error err = r_.GetWithCopy(stop_, {"team-a", "web-1"}, pod, before);
  EXPECT_TRUE(kube::client::IsNotFound(err));
  EXPECT_EQ(before, snapshot);
  EXPECT_THAT(log_.Entries(), IsEmpty());
}

// Reading the pod back shows that the label patch and the status update reached the fake although
// DryRun was set.
TEST_F(CommonReconcilerTest, TheClientsOwnOperationsIgnoreDryRunAndLogNothing) {
  Pod pod, before;
  seedAndRead(newPod("team-a", "web-1"), pod, before);
  r_.DryRun = true;
  pod.metadata.labels["tier"] = "web";
  ASSERT_FALSE(r_.Patch(pod, kube::runtime::MergeFrom(before)));
  pod.status.phase = "Running";
  ASSERT_FALSE(r_.Status().Update(pod));
  kube::api::corev1::PodList pods;
  ASSERT_FALSE(r_.List(pods, {.namespace_ = "team-a"}));
  ASSERT_EQ(pods.items.size(), 1u);
  EXPECT_EQ(pods.items[0].metadata.labels.at("tier"), "web");
  EXPECT_EQ(pods.items[0].status.phase, "Running");
  ASSERT_FALSE(r_.DeleteAllOf<Pod>({.namespace_ = "team-a"}));
  EXPECT_TRUE(kube::client::IsNotFound(r_.Get({"team-a", "web-1"}, pod)));
  EXPECT_THAT(verbs(), ElementsAre("patch", "update/status", "list", "deletecollection", "get"));
  EXPECT_THAT(log_.Entries(), IsEmpty());
}

// No error means go on. A stop, wrapped or not, ends the pipeline without an error or a log entry.
// Conflict and Invalid are returned with a warning, and another failure is returned with an error
// entry.
TEST_F(CommonReconcilerTest, HandleStepDecidesAndLogs) {
  const auto res = kube::client::ResourceOf<Pod>();
  const kelp::Error conflict = kube::client::fake::ConflictError(res, "web-1");
  const kelp::Error invalid = kube::client::fake::InvalidError(res, "web-1", "spec: bad");
  const kelp::Error other = kelp::Error::New("boom");
  struct Case {
    const char* name;
    kelp::Error in;
    bool wantContinue;
    kelp::Error wantErr;
    std::vector<std::string> wantLog;
  };
  const Case cases[] = {
      {"none", {}, true, {}, {}},
      {"stop", errStopReconcile, false, {}, {}},
      {"wrapped stop", kelp::Wrap(errStopReconcile, "step"), false, {}, {}},
      {"conflict", kelp::Errorf("unable to update: {}", conflict), false, conflict, {"warning temporary api error"}},
      {"invalid", invalid, false, invalid, {"warning temporary api error"}},
      {"other", other, false, other, {"error reconciler error"}},
  };
  Pod pod;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    log_.Clear();
    auto [cont, err] = r_.handleStep(stop_, pod, c.in);
    EXPECT_EQ(cont, c.wantContinue);
    EXPECT_EQ(bool(err), bool(c.wantErr));
    if (c.wantErr) {
      // Compared with Is and not by text, because the conflict case passes in a wrapped error and
      // expects the inner one to be found in the result.
      EXPECT_TRUE(err.Is(c.wantErr));
    }
    EXPECT_EQ(log_.Messages(), c.wantLog);
    if (!c.wantLog.empty()) {
      EXPECT_EQ(log_.Entries()[0].Field("error"), c.in.message());
    }
  }
}

// A pod with just a generateName is shown as that prefix plus "...", so "web-" becomes "web-...".
// An empty kind or namespace leaves its place blank in the message, hence the two spaces and the
// leading slash in the node-x case.
TEST(IdentifiersTest, NamesObjects) {
  struct Case {
    std::string ns, name, generateName, uid, kind;
    std::string wantName, wantError;
  };
  const Case cases[] = {
      {"team-a", "web-1", "", "u1", "Pod", "web-1", "unable to update Pod \"team-a/web-1\": boom"},
      {"team-a", "", "web-", "", "Pod", "web-...", "unable to update Pod \"team-a/web-...\": boom"},
      {"", "node-x", "", "", "", "node-x", "unable to update  \"/node-x\": boom"},
  };
  for (const auto& c : cases) {
    Pod pod;
    pod.metadata.namespace_ = c.ns;
    pod.metadata.name = c.name;
    pod.metadata.generateName = c.generateName;
    pod.metadata.uid = c.uid;
    pod.kind = c.kind;
    auto [ns, name, uid, kind, err] = kelp::object::Identifiers(pod);
    EXPECT_EQ(ns, c.ns);
    EXPECT_EQ(name, c.wantName);
    EXPECT_EQ(uid, c.uid);
    EXPECT_EQ(kind, c.kind);
    EXPECT_FALSE(err);
    const kelp::Error cause = kelp::Error::New("boom");
    kelp::Error objErr = kelp::NewObjectError("unable to update", pod, cause);
    EXPECT_EQ(objErr.message(), c.wantError);
    // The object error adds the name in front but keeps the cause findable, which checks such as
    // IsConflict on a failed update depend on.
    EXPECT_TRUE(objErr.Is(cause));
  }
}

}  // namespace
}  // namespace kelp::controllers
