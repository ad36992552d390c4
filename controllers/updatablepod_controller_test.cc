/*
 * Drives the UpdatablePod reconciler against an in-memory fake client and checks three outcomes:
 * the requests it recorded, the log entries and the objects read back. Some tests run a whole
 * Reconcile, others call one step on step data that readData fills and the test completes by hand.
 * Client, logger and reconciler are shared through the fixture, so objects are seeded first, then
 * read into step data, and failures are injected last, before the call under test. The tests at
 * the end check the status conversion and the index function as plain functions, without the
 * fixture.
 */
#include "controllers/updatablepod_controller.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "api/v1/groupversion_info.h"
#include "controllers/testing/recording_logger.h"
#include "kube/api/json.h"
#include "kube/api/status_error.h"
#include "kube/client/fake/fake_client.h"
#include "kube/client/typed.h"
#include "kube/runtime/client/fake/fake_client.h"

namespace kelp::controllers {
namespace {

using kelp::v1::UpdatablePod;
using kube::api::corev1::Pod;
using kube::api::metav1::Time;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::StartsWith;
using namespace std::chrono_literals;

// A fixed instant instead of the clock, so timestamps can be compared for exact equality after a
// round trip through the client.
const Time kCreated = Time::FromUnix(1700000000);

// Namespace and name match the team-a/web-1 key the tests reconcile. The node name stays empty, so
// an object from here starts unpinned, and the uid is set by hand because targetPod copies it into
// the owner reference.
UpdatablePod newKelp() {
  UpdatablePod kelp;
  kelp.metadata.namespace_ = "team-a";
  kelp.metadata.name = "web-1";
  kelp.metadata.uid = "kelp-uid";
  kelp.metadata.creationTimestamp = kCreated;
  kelp.metadata.labels["app"] = "web";
  kelp.metadata.annotations["note"] = "hello";
  kelp.spec.containers.push_back({});
  kelp.spec.containers.back().name = "app";
  kelp.spec.containers.back().image = "nginx:1";
  return kelp;
}

// The target pod of NewKelp(), as the controller created it, in phase on node.
Pod targetPod(std::string phase, std::string node) {
  // Building from a fresh newKelp() keeps name, labels, spec and owner uid in step with the seeded
  // UpdatablePod. Annotations and the node label are not carried over; the lacking label is why a
  // full pass has to patch such a pod.
  UpdatablePod kelp = newKelp();
  Pod pod;
  pod.metadata.namespace_ = kelp.metadata.namespace_;
  pod.metadata.name = kelp.metadata.name;
  pod.metadata.creationTimestamp = kCreated;
  pod.metadata.labels = kelp.metadata.labels;
  pod.spec = kelp.spec;
  // Has to follow the copy of the spec, which would otherwise overwrite the node with the empty
  // one from newKelp().
  pod.spec.nodeName = std::move(node);
  pod.status.phase = std::move(phase);
  kube::api::metav1::OwnerReference ref;
  ref.apiVersion = kelp::v1::GroupVersion.String();
  ref.kind = "UpdatablePod";
  ref.name = kelp.metadata.name;
  ref.uid = kelp.metadata.uid;
  ref.controller = true;
  pod.metadata.ownerReferences.push_back(ref);
  return pod;
}

// The test and the reconciler hold the same fake client, so requests made by r_ show up in
// writes(). A test that replaces client_ must also reassign r_.Client, or the two look at
// different clusters.
class UpdatablePodReconcilerTest : public ::testing::Test {
 protected:
  UpdatablePodReconcilerTest() {
    auto scheme = std::make_shared<kube::api::Scheme>();
    // An Error converts to true when something failed, so EXPECT_FALSE means success here and
    // throughout these tests. The ASSERT macros return from the function and cannot be used in a
    // constructor.
    EXPECT_FALSE(kube::api::AddBuiltinKinds(*scheme));
    EXPECT_FALSE(kelp::v1::AddToScheme(*scheme));
    r_.Client = client_;
    r_.Scheme = scheme;
    r_.Log = log_.Entry();
    // A nonzero value makes a completed pass, which asks for this delay, distinguishable from an
    // early stop, which returns an empty result.
    r_.Requeue = 5min;
  }

  // Turns the recorded requests into short strings, with the resource cut at its first dot and a
  // subresource appended, as in "update updatablepods/status". A resource without a dot is kept
  // whole, since substr accepts npos as the length. The list covers everything since the client
  // was created, so a test that calls a step twice sees both calls' writes.
  std::vector<std::string> writes() {
    std::vector<std::string> out;
    for (const auto& a : client_->Cluster().Actions()) {
      if (a.verb == "get" || a.verb == "list" || a.verb == "watch") continue;
      out.push_back(a.verb + " " + a.resource.substr(0, a.resource.find('.')) +
                    (a.subresource.empty() ? "" : "/" + a.subresource));
    }
    return out;
  }

  // Step data as Reconcile prepares it, with the seeded UpdatablePod read back.
  updatablePodStepData readData() {
    // Needs a seeded UpdatablePod and must run before reads of it are made to fail. The target pod
    // is left unset: stepGetTPod fills it, or the test assigns one to reach a later step directly.
    updatablePodStepData data;
    data.log = r_.Log;
    EXPECT_FALSE(r_.GetWithCopy(stop_, {"team-a", "web-1"}, data.kelp, data.kelpBefore));
    return data;
  }

  // Reads through the client, not from the step data, so the assertions see what was really
  // written and not what the step merely changed in memory.
  UpdatablePod storedKelp() {
    UpdatablePod kelp;
    EXPECT_FALSE(client_->Get({"team-a", "web-1"}, kelp));
    return kelp;
  }

  // Fails the chosen verb on the chosen resource ("pods", "updatablepods") with err.
  void failOn(const std::string& verb, const std::string& resource, const kelp::Error& err) {
    // Captures by copy because the reactor is called long after the arguments of failOn are gone.
    // An empty Error lets the request proceed. The subresource is not compared, so failing
    // "update" on "updatablepods" also fails status updates.
    client_->Cluster().SetReactor([=](const kube::client::fake::FakeClient::Action& a) -> kelp::Error {
      if (a.verb == verb && a.resource.substr(0, a.resource.find('.')) == resource) return err;
      return {};
    });
  }

  std::stop_token stop_;
  std::shared_ptr<kube::runtime::fake::FakeClient> client_ = std::make_shared<kube::runtime::fake::FakeClient>();
  // Inside this namespace, plain testing finds the project's own testing namespace, which is why
  // the gtest one is written with leading colons in this code.
  testing::RecordingLogger log_;
  UpdatablePodReconciler r_;
};

// Nothing is seeded, so the read finds no object. That counts as finished work: no error that
// would cause a retry, and not even the "reconcile started" entry, because the read comes before
// it.
TEST_F(UpdatablePodReconcilerTest, AGoneUpdatablePodEndsQuietly) {
  auto [result, err] = r_.Reconcile(stop_, {{"team-a", "web-1"}});
  EXPECT_EQ(result, kube::runtime::ReconcileResult{});
  EXPECT_FALSE(err);
  EXPECT_THAT(log_.Entries(), IsEmpty());
}

TEST_F(UpdatablePodReconcilerTest, AFailedReadIsReturnedWrapped) {
  // Kept in a variable so that the test can check the identity of the error through the wrapping
  // as well as its text.
  const kelp::Error boom = kelp::Error::New("connection refused");
  failOn("get", "updatablepods", boom);
  auto [result, err] = r_.Reconcile(stop_, {{"team-a", "web-1"}});
  EXPECT_EQ(result, kube::runtime::ReconcileResult{});
  EXPECT_EQ(err.message(), "unable to fetch object: connection refused");
  EXPECT_TRUE(err.Is(boom));
  EXPECT_THAT(log_.Entries(), IsEmpty());
}

TEST_F(UpdatablePodReconcilerTest, AFreshUpdatablePodGetsItsPodAndTheReconcileStops) {
  UpdatablePod kelp = newKelp();
  // Preset to show that an existing pin reaches the pod when it is created, without a running pod
  // to take it from.
  kelp.spec.nodeName = "node-a";
  client_->Seed(kelp);
  auto [result, err] = r_.Reconcile(stop_, {{"team-a", "web-1"}});
  // The reconcile ends right after the create, without the 5min requeue. The step's stop signal is
  // turned into success for the caller, although the last trace entry still says "finished with
  // error".
  EXPECT_EQ(result, kube::runtime::ReconcileResult{});
  EXPECT_FALSE(err);
  EXPECT_THAT(writes(), ElementsAre("create pods"));
  EXPECT_THAT(log_.Messages(), ElementsAre("trace reconcile started", "info create resource", "trace create resource",
                                           "trace reconcile finished with error"));
  EXPECT_EQ(log_.Entries()[0].Field("UpdatablePod"), "team-a/web-1");
  EXPECT_EQ(log_.Entries()[1].Field("resource"), "Pod team-a/web-1");

  Pod pod;
  ASSERT_FALSE(client_->Get({"team-a", "web-1"}, pod));
  EXPECT_EQ(pod.metadata.labels, kelp.metadata.labels);
  EXPECT_EQ(pod.metadata.annotations, kelp.metadata.annotations);
  EXPECT_EQ(pod.spec.nodeName, "node-a");
  EXPECT_EQ(pod.spec.containers, kelp.spec.containers);
  // Fatal on purpose, since the next line indexes the first reference.
  ASSERT_EQ(pod.metadata.ownerReferences.size(), 1u);
  const auto& ref = pod.metadata.ownerReferences[0];
  EXPECT_EQ(ref.apiVersion, kelp::v1::GroupVersion.String());
  EXPECT_EQ(ref.kind, "UpdatablePod");
  EXPECT_EQ(ref.name, "web-1");
  EXPECT_EQ(ref.uid, "kelp-uid");
  EXPECT_EQ(ref.controller, true);
  EXPECT_EQ(ref.blockOwnerDeletion, true);
}

TEST_F(UpdatablePodReconcilerTest, AnUpdatablePodWithoutLabelsGivesItsPodEmptyMaps) {
  UpdatablePod kelp = newKelp();
  // A null map is a different state from an empty one, and this test is about the difference: null
  // labels on the UpdatablePod must become an empty, non-null map on the pod.
  kelp.metadata.labels.SetNull();
  kelp.metadata.annotations.SetNull();
  client_->Seed(kelp);
  updatablePodStepData data = readData();
  r_.DryRun = true;  // keeps the pod as built (the server's answer would leave the empty maps out)
  // The step stops the reconcile after a create in a dry run too. No request is sent, yet
  // data.tPod holds the pod that would have been created.
  EXPECT_TRUE(r_.stepGetTPod(stop_, data).Is(errStopReconcile));
  EXPECT_THAT(writes(), IsEmpty());
  ASSERT_TRUE(data.tPod);
  EXPECT_FALSE(data.tPod->metadata.labels.IsNull());
  EXPECT_TRUE(data.tPod->metadata.labels.empty());
  EXPECT_FALSE(data.tPod->metadata.annotations.IsNull());
}

TEST_F(UpdatablePodReconcilerTest, APodTheCacheHasNotSeenYetFailsTheCreate) {
  client_->Seed(newKelp());
  updatablePodStepData data = readData();
  // The pod read finds nothing while the create is answered with "already exists", which is what a
  // cache lagging behind the server looks like. The step must return this error, and the wrapping
  // must keep it recognisable to IsAlreadyExists.
  failOn("create", "pods", kube::client::fake::AlreadyExistsError(kube::client::ResourceOf<Pod>(), "web-1"));
  kelp::Error err = r_.stepGetTPod(stop_, data);
  EXPECT_THAT(err.message(), StartsWith("unable to create Pod \"team-a/web-1\": "));
  EXPECT_TRUE(kube::client::IsAlreadyExists(err));
}

TEST_F(UpdatablePodReconcilerTest, AFailedPodReadIsWrapped) {
  client_->Seed(newKelp());
  updatablePodStepData data = readData();
  // A read that fails for another reason must not be mistaken for "not found". The empty write
  // list shows that no pod is created on such an error.
  failOn("get", "pods", kelp::Error::New("timeout"));
  EXPECT_EQ(r_.stepGetTPod(stop_, data).message(), "unable to fetch pod: timeout");
  EXPECT_THAT(writes(), IsEmpty());
}

TEST_F(UpdatablePodReconcilerTest, ATerminatingPodIsFoundAndNotReplaced) {
  client_->Seed(newKelp());
  Pod pod = targetPod("Running", "node-a");
  pod.metadata.deletionTimestamp = kCreated;
  // A finalizer keeps an object readable after its deletion was requested, so this is a state a
  // real cluster can show.
  pod.metadata.finalizers.push_back("example.com/hold");
  client_->Seed(pod);
  updatablePodStepData data = readData();
  // No error, not even the stop signal: the terminating pod is handed to the following steps as it
  // is. Creating a replacement now would collide with its name.
  EXPECT_FALSE(r_.stepGetTPod(stop_, data));
  ASSERT_TRUE(data.tPod);
  EXPECT_TRUE(data.tPod->metadata.deletionTimestamp.has_value());
  EXPECT_THAT(writes(), IsEmpty());
}

// A pin is taken when the field is empty and the phase is exactly "Running"; the lower-case
// "running" row shows that the comparison is case-sensitive. An existing pin wins over the pod's
// node, so node-a stays although the pod runs on node-b.
TEST_F(UpdatablePodReconcilerTest, StableMinionPinsOnlyARunningPodsNodeIntoAnEmptyField) {
  struct Case {
    std::string kelpNode, phase, podNode, wantNode;
  };
  const Case cases[] = {
      {"", "Running", "node-a", "node-a"},  // first run, or a user cleared the pin
      {"", "Pending", "node-a", ""},       {"", "Succeeded", "node-a", ""},
      {"", "Failed", "node-a", ""},        {"", "Unknown", "node-a", ""},
      {"", "running", "node-a", ""},       {"node-a", "Running", "node-b", "node-a"},  // a pin is never moved
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kelpNode + "/" + c.phase + "/" + c.podNode);
    // Each row gets an empty cluster, because the rows seed the same name and the stored pin of
    // one row would leak into the next.
    client_ = std::make_shared<kube::runtime::fake::FakeClient>();
    r_.Client = client_;
    UpdatablePod kelp = newKelp();
    kelp.spec.nodeName = c.kelpNode;
    client_->Seed(kelp);
    updatablePodStepData data = readData();
    data.tPod = targetPod(c.phase, c.podNode);

    ASSERT_FALSE(r_.stepStableMinion(stop_, data));
    UpdatablePod stored = storedKelp();
    EXPECT_EQ(stored.spec.nodeName, c.wantNode);
    // The label follows the pin in each row. Without a pin it is still written, with an empty
    // value.
    EXPECT_EQ(stored.metadata.labels.at(kelp::v1::NodeNameLabelKey), c.wantNode);
    EXPECT_EQ(stored.metadata.labels.at("app"), "web");
    // After its write the step brings the comparison copy up to date, so that a later step does
    // not see this change as still unsaved.
    EXPECT_EQ(data.kelpBefore, data.kelp);
  }
}

TEST_F(UpdatablePodReconcilerTest, StableMinionWritesNothingWhenNothingChanged) {
  UpdatablePod kelp = newKelp();
  kelp.metadata.labels.SetNull();  // no labels map at all yet
  client_->Seed(kelp);
  updatablePodStepData data = readData();
  data.tPod = targetPod("Running", "node-a");
  // The pin and the node label go out in one update, and the labels map is created on the way from
  // null to a single entry.
  ASSERT_FALSE(r_.stepStableMinion(stop_, data));
  EXPECT_THAT(writes(), ElementsAre("update updatablepods"));
  EXPECT_EQ(data.kelp.metadata.labels.size(), 1u);

  log_.Clear();
  ASSERT_FALSE(r_.stepStableMinion(stop_, data));
  // The list is cumulative, so still finding one entry means that the second call sent nothing.
  EXPECT_THAT(writes(), ElementsAre("update updatablepods"));
  EXPECT_THAT(log_.Entries(), IsEmpty());
}

TEST_F(UpdatablePodReconcilerTest, AFullPassPinsMirrorsAndRequeues) {
  client_->Seed(newKelp());
  Pod pod = targetPod("Running", "node-a");
  pod.status.message = "all good";
  pod.status.conditions.push_back({});
  pod.status.conditions.back().type = "Ready";
  pod.status.conditions.back().status = "True";
  pod.status.conditions.back().lastTransitionTime = kCreated;
  client_->Seed(pod);

  // The second pass runs on what the first one stored. It also uses a zero Requeue, which has to
  // come back unchanged as the result's delay.
  for (auto requeue : {5min, 0min}) {
    r_.Requeue = requeue;
    log_.Clear();
    auto [result, err] = r_.Reconcile(stop_, {{"team-a", "web-1"}});
    EXPECT_FALSE(err);
    EXPECT_EQ(result, kube::runtime::ReconcileResult{.requeueAfter = requeue});
    EXPECT_THAT(log_.Messages(), Contains("trace reconcile finished successful"));
  }
  // The first pass pins the node, patches the node label into the pod and mirrors the status;
  // the second pass finds nothing to write.
  EXPECT_THAT(writes(), ElementsAre("update updatablepods", "patch pods", "update updatablepods/status"));
  // The log was cleared at the start of each pass, so these two entries belong to the second pass.
  // With nothing to write, no other step logs.
  EXPECT_THAT(log_.Messages(), ElementsAre("trace reconcile started", "trace reconcile finished successful"));

  UpdatablePod stored = storedKelp();
  EXPECT_EQ(stored.spec.nodeName, "node-a");
  EXPECT_EQ(stored.status.phase, "Running");
  EXPECT_EQ(stored.status.kelpreason, "all good");
  // The pod's condition, then the controller's own.
  ASSERT_EQ(stored.status.conditions.size(), 2u);
  // The seeded condition has no probe time, and the mirrored one shows the epoch in its place. The
  // transition time was set and is kept.
  EXPECT_EQ(stored.status.conditions[0].lastProbeTime.String(), "1970-01-01T00:00:00Z");
  EXPECT_EQ(stored.status.conditions[0].lastTransitionTime, kCreated);
  EXPECT_EQ(stored.status.conditions[1].type, "Synced");
  EXPECT_EQ(stored.status.conditions[1].status, "True");
  EXPECT_EQ(stored.status.conditions[1].reason, "Synced");
}

// A running pod whose status carries what 1.34 kubelets write (and a member no release has):
// mirrored once, then no status write however often the UpdatablePod is requeued.
TEST_F(UpdatablePodReconcilerTest, AnUnchangedCurrentStatusIsWrittenOnce) {
  client_->Seed(newKelp());
  Pod pod = targetPod("Running", "node-a");
  // Decoded from JSON rather than assigned field by field, so the status can also carry a member
  // that the type has no field for.
  auto status = kube::api::Decode<kube::api::corev1::PodStatus>(R"({
    "phase": "Running", "observedGeneration": 3, "hostIP": "10.0.0.5",
    "hostIPs": [{"ip": "10.0.0.5"}, {"ip": "fd00::5"}], "podIP": "10.1.0.7",
    "podIPs": [{"ip": "10.1.0.7"}], "qosClass": "Burstable", "resize": "InProgress",
    "conditions": [{"type": "Ready", "status": "True", "observedGeneration": 3,
                    "lastTransitionTime": "2024-05-01T10:00:00Z"}],
    "resourceClaimStatuses": [{"name": "gpu", "resourceClaimName": "web-1-gpu"}],
    "containerStatuses": [{
      "name": "app", "ready": true, "restartCount": 0, "image": "nginx:1", "imageID": "sha256:1",
      "started": true, "state": {"running": {"startedAt": "2024-05-01T10:00:01Z"}},
      "allocatedResources": {"cpu": "500m", "memory": "128Mi"},
      "resources": {"requests": {"cpu": "500m"}, "limits": {"memory": "256Mi"}},
      "user": {"linux": {"uid": 1000, "gid": 1000, "supplementalGroups": [1000, 2000]}},
      "volumeMounts": [{"name": "data", "mountPath": "/data", "readOnly": true, "recursiveReadOnly": "Disabled"}],
      "allocatedResourcesStatus": [{"name": "example.com/gpu", "resources": [{"resourceID": "gpu-0", "health": "Healthy"}]}],
      "stopSignal": "SIGTERM"}],
    "futureStatusMember": {"seen": true}})");
  // Fatal, because dereferencing the result below needs a decoded value.
  ASSERT_TRUE(status.ok()) << status.error().message();
  pod.status = *status;
  client_->Seed(pod);

  // The first pass writes; the two after it compare the pod's status with the one read back. If
  // the mirroring lost or altered a field, the comparison would differ each time and further
  // writes would show up in the list.
  for (int pass = 0; pass < 3; ++pass) {
    auto [result, err] = r_.Reconcile(stop_, {{"team-a", "web-1"}});
    EXPECT_FALSE(err) << "pass " << pass;
    EXPECT_EQ(result, kube::runtime::ReconcileResult{.requeueAfter = 5min});
  }
  EXPECT_THAT(writes(), ElementsAre("update updatablepods", "patch pods", "update updatablepods/status"));

  UpdatablePod stored = storedKelp();
  EXPECT_EQ(stored.status.hostIPs.at(1).ip, "fd00::5");
  EXPECT_EQ(stored.status.resize, "InProgress");
  EXPECT_EQ(stored.status.containerStatuses.at(0).allocatedResources.at("memory"),
            kube::api::resource::Quantity::MustParse("128Mi"));
  EXPECT_EQ(stored.status.containerStatuses[0].user->linux->uid, 1000);
  // The schema would prune the member no release has: it is not mirrored, so the status read
  // back equals the one written.
  EXPECT_FALSE(stored.status.unknownFields_.contains("futureStatusMember"));
  // Everything else is the pod's status as written, but for the controller's own parts: the
  // Synced condition after the pod's, and the generation acted on in place of the pod's.
  kube::api::corev1::PodStatus mirrored = stored.status;
  ASSERT_EQ(mirrored.conditions.size(), 2u);
  EXPECT_EQ(mirrored.conditions.back().type, "Synced");
  EXPECT_EQ(mirrored.conditions.back().status, "True");
  // Takes the controller's own condition off again, so that what remains can be compared with the
  // pod's status. The size check above guarantees that the pod's condition stays.
  mirrored.conditions.pop_back();
  EXPECT_EQ(mirrored.observedGeneration, stored.metadata.generation);
  // The expectation goes through the same conversion as the controller's write, because the Ready
  // condition has no lastProbeTime and gets the epoch.
  kube::api::corev1::PodStatus expected = fixStatusForCRD(*status);
  expected.observedGeneration = stored.metadata.generation;
  // Comparing the encoded text covers fields that are not named in this test, including ones added
  // to the type later.
  EXPECT_EQ(kube::api::Encode(mirrored), kube::api::Encode(expected));
  // One container is reported ready out of one.
  EXPECT_EQ(stored.status.readyContainers, "1/1");
}

TEST_F(UpdatablePodReconcilerTest, AConflictIsATemporaryErrorGivenBackToTheFramework) {
  client_->Seed(newKelp());
  client_->Seed(targetPod("Running", "node-a"));
  // The pin update is the first write of this pass, so the conflict hits there. It is returned to
  // the caller for a retry, but logged as a warning, since a conflict just means that the object
  // changed in between.
  failOn("update", "updatablepods",
         kube::client::fake::ConflictError(kube::client::ResourceOf<UpdatablePod>(), "web-1"));
  auto [result, err] = r_.Reconcile(stop_, {{"team-a", "web-1"}});
  EXPECT_EQ(result, kube::runtime::ReconcileResult{});
  EXPECT_TRUE(kube::client::IsConflict(err));
  EXPECT_THAT(log_.Messages(), Contains("warning temporary api error"));
  EXPECT_THAT(log_.Messages(), Not(Contains("error reconciler error")));
  EXPECT_EQ(log_.Messages().back(), "trace reconcile finished with error");
}

TEST_F(UpdatablePodReconcilerTest, ASequentialDeletionRestrictionAsksForTheShortRequeue) {
  client_->Seed(newKelp());
  // Any step failing with the restriction ends the same way; the pod read is the easiest to fail.
  failOn("get", "pods", kelp::Wrap(errSequentialDeletionRestriction, "group busy"));
  // Differs from the 5min Requeue, so the result shows which delay was used. The restriction is
  // not returned as an error; the delay alone brings the object back.
  r_.Options.RebuildSequentialDeletionRequeue = 7s;
  auto [result, err] = r_.Reconcile(stop_, {{"team-a", "web-1"}});
  EXPECT_FALSE(err);
  EXPECT_EQ(result, kube::runtime::ReconcileResult{.requeueAfter = 7s});
  EXPECT_THAT(log_.Messages(), ElementsAre("trace reconcile started", "error reconciler error",
                                           "trace reconcile finished with sequential deletion restriction"));
}

TEST_F(UpdatablePodReconcilerTest, UpdateKelpWritesTheDeferredErrorThenReportsIt) {
  client_->Seed(newKelp());
  updatablePodStepData data = readData();
  data.tPod = targetPod("Running", "node-a");
  // Both a pod message and a deferred error are present. The error goes to kelpreason, while the
  // pod's own text stays in status.message.
  data.tPod->status.message = "pod message";
  data.err = kelp::Errorf("{}: Another member pod is already deleting or is not ready or running yet",
                          errSequentialDeletionRestriction);
  // The step writes the status first and returns data.err afterwards, so the reason becomes
  // visible on the object even though the reconcile fails.
  kelp::Error err = r_.stepUpdateKelp(stop_, data);
  EXPECT_TRUE(err.Is(errSequentialDeletionRestriction));
  EXPECT_EQ(storedKelp().status.kelpreason,
            "sequential deletion restriction: Another member pod is already deleting or is not ready or running yet");
  EXPECT_EQ(storedKelp().status.message, "pod message");

  // A failed status write is returned instead of the deferred error.
  failOn("update", "updatablepods", kelp::Error::New("boom"));
  // The status has to differ from the stored one, or the step would have nothing to write and the
  // injected failure would never be met.
  data.tPod->status.phase = "Failed";
  err = r_.stepUpdateKelp(stop_, data);
  EXPECT_FALSE(err.Is(errSequentialDeletionRestriction));
  EXPECT_THAT(err.message(), StartsWith("unable to update status UpdatablePod \"team-a/web-1\": "));
}

// A pod that is not running yet and whose own status says nothing: the status tells what it
// waits for, and the log says so once, when the wait begins.
TEST_F(UpdatablePodReconcilerTest, UpdateKelpTellsWhatANotYetRunningPodWaitsFor) {
  using kube::api::corev1::PodCondition;
  PodCondition unschedulable;
  unschedulable.type = "PodScheduled";
  unschedulable.status = "False";
  unschedulable.reason = "Unschedulable";
  unschedulable.message = "0/3 nodes are available: 3 node(s) didn't match Pod's node affinity/selector.";
  // The wanted text follows from the row: a pod without a node waits to be scheduled, with the
  // scheduler's message appended if there is one, and a pod with a node waits for that node. A pod
  // message replaces the wait text, and a container's waiting reason, a deletion or a phase past
  // Pending suppresses it.
  struct Case {
    std::string name, phase, node, message;
    kube::api::List<PodCondition> conditions;
    bool deleting = false;
    std::string waitingReason;  // a container the kubelet reports as waiting for this reason
    std::string want;
  } cases[] = {
      {"new, not scheduled", "Pending", "", "", {}, false, "", "waiting for the target pod to be scheduled"},
      {"unschedulable",
       "Pending",
       "",
       "",
       {unschedulable},
       false,
       "",
       "waiting for the target pod to be scheduled: " + unschedulable.message},
      {"no phase yet", "", "", "", {}, false, "", "waiting for the target pod to be scheduled"},
      {"pinned or bound, not started",
       "Pending",
       "node-a",
       "",
       {},
       false,
       "",
       "waiting for node node-a to run the target pod"},
      {"the kubelet's own words win", "Pending", "node-a", "", {}, false, "ContainerCreating", ""},
      {"the pod's message wins", "Pending", "node-a", "Pod was rejected", {}, false, "", "Pod was rejected"},
      {"terminating", "Pending", "node-a", "", {}, true, "", ""},
      {"running", "Running", "node-a", "", {}, false, "", ""},
      {"failed", "Failed", "node-a", "", {}, false, "", ""},
  };
  // Seeded once for all rows, so each row starts with the reason stored by the one before, and the
  // order matters. "No phase yet" logs because the unschedulable text precedes it; directly after
  // the first row its text would be unchanged and nothing would be logged.
  client_->Seed(newKelp());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    log_.Clear();
    updatablePodStepData data = readData();
    data.tPod = targetPod(c.phase, c.node);
    data.tPod->status.message = c.message;
    data.tPod->status.conditions = c.conditions;
    if (c.deleting) data.tPod->metadata.deletionTimestamp = kCreated;
    if (!c.waitingReason.empty()) {
      data.tPod->status.containerStatuses.push_back({});
      data.tPod->status.containerStatuses.back().name = "app";
      data.tPod->status.containerStatuses.back().state.waiting.emplace();
      data.tPod->status.containerStatuses.back().state.waiting->reason = c.waitingReason;
    }
    // Taken before the step runs, because the step updates the stored reason that this value is
    // compared with.
    const std::string before = data.kelpBefore.status.kelpreason;
    EXPECT_FALSE(r_.stepUpdateKelp(stop_, data));
    EXPECT_EQ(storedKelp().status.kelpreason, c.want);
    // Logged when a wait begins, not again while it goes on.
    const bool logged = !log_.Entries().empty() && log_.Entries().front().message == "target pod is waiting";
    // A log entry is due when the text is a wait and differs from the stored one. "Pod was
    // rejected" changes the reason too, but is not a wait.
    EXPECT_EQ(logged, c.want.starts_with("waiting for") && c.want != before);
    if (logged) {
      EXPECT_EQ(log_.Entries().front().Field("reason"), c.want);
    }

    // The same wait once more: no second log entry, no write.
    if (!logged) continue;
    log_.Clear();
    const auto writesBefore = writes().size();
    // Read again so that the comparison copy holds the wait just stored, as in a new reconcile.
    // Message, deletion and waiting reason need no repeating, since the rows that get here leave
    // them unset.
    data = readData();
    data.tPod = targetPod(c.phase, c.node);
    data.tPod->status.conditions = c.conditions;
    EXPECT_FALSE(r_.stepUpdateKelp(stop_, data));
    EXPECT_EQ(writes().size(), writesBefore);
    EXPECT_THAT(log_.Entries(), IsEmpty());
  }

  // A deferred error is what the status shows, not the wait.
  updatablePodStepData data = readData();
  // Pending without a node would by itself give the scheduling text, so the reason found below can
  // come from nothing but the deferred error.
  data.tPod = targetPod("Pending", "");
  data.err = kelp::Errorf("{}: pod member size does not match kelp member size", errSequentialDeletionRestriction);
  EXPECT_TRUE(r_.stepUpdateKelp(stop_, data).Is(errSequentialDeletionRestriction));
  EXPECT_EQ(storedKelp().status.kelpreason,
            "sequential deletion restriction: pod member size does not match kelp member size");
}

// Unset times become the epoch in a condition's lastProbeTime, in state.running and in both
// terminated states of ordinary containers. lastTransitionTime, lastState.running and the init and
// ephemeral containers keep their unset times, and a time that is set is never replaced.
TEST(FixStatusForCRDTest, FillsOnlyTheUnsetTimestampsTheResourceNeeds) {
  using kube::api::corev1::ContainerStatus;
  const Time set = Time::FromUnix(1700000000);
  const Time epoch = Time::FromUnix(0);
  kube::api::corev1::PodStatus in;
  in.conditions.resize(2);
  in.conditions[1].lastProbeTime = set;
  ContainerStatus running;
  running.state.running.emplace();
  running.lastState.running.emplace();  // stays unset
  running.lastState.terminated.emplace();
  running.lastState.terminated->finishedAt = set;
  ContainerStatus terminated;
  terminated.state.terminated.emplace();
  terminated.state.terminated->startedAt = set;
  ContainerStatus waiting;
  waiting.state.waiting.emplace();
  in.containerStatuses = {running, terminated, waiting};
  // The same value as the first ordinary container, so a different outcome can come only from the
  // list it is in.
  in.initContainerStatuses = {running};
  in.ephemeralContainerStatuses = {running};

  const kube::api::corev1::PodStatus out = fixStatusForCRD(in);
  struct Case {
    const char* place;
    Time got, want;
  };
  const Case cases[] = {
      {"conditions[0].lastProbeTime", out.conditions[0].lastProbeTime, epoch},
      {"conditions[0].lastTransitionTime", out.conditions[0].lastTransitionTime, Time{}},
      {"conditions[1].lastProbeTime", out.conditions[1].lastProbeTime, set},
      {"running state.running.startedAt", out.containerStatuses[0].state.running->startedAt, epoch},
      {"running lastState.running.startedAt", out.containerStatuses[0].lastState.running->startedAt, Time{}},
      {"running lastState.terminated.startedAt", out.containerStatuses[0].lastState.terminated->startedAt, epoch},
      {"running lastState.terminated.finishedAt", out.containerStatuses[0].lastState.terminated->finishedAt, set},
      {"terminated state.terminated.startedAt", out.containerStatuses[1].state.terminated->startedAt, set},
      {"terminated state.terminated.finishedAt", out.containerStatuses[1].state.terminated->finishedAt, epoch},
      {"init state.running.startedAt", out.initContainerStatuses[0].state.running->startedAt, Time{}},
      {"ephemeral state.running.startedAt", out.ephemeralContainerStatuses[0].state.running->startedAt, Time{}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.got.String(), c.want.String()) << c.place;
  }
  // A waiting container has no time to fill, and the conversion must not create a running or
  // terminated state just to hold one.
  EXPECT_FALSE(out.containerStatuses[2].state.running);
  EXPECT_FALSE(out.containerStatuses[2].state.terminated);
  EXPECT_FALSE(out.startTime.has_value());
  EXPECT_TRUE(in.conditions[0].lastProbeTime.IsZero());  // the input is a copy
}

// The index value is the owner's name, given when the reference is controlling and both kind and
// apiVersion match exactly. Each row after the first breaks one of these conditions and must yield
// no value.
TEST(ControllerIndexValuesTest, NamesOnlyAControllingUpdatablePodOfThisGroupAndVersion) {
  const std::string group = kelp::v1::GroupVersion.group;
  struct Case {
    const char* what;
    std::string apiVersion, kind;
    // Optional because an unset flag is a state of its own in the API, and it must count as not
    // controlling.
    std::optional<bool> controller;
    std::vector<std::string> want;
  };
  const std::vector<Case> cases = {
      {"controlling UpdatablePod", group + "/v1", "UpdatablePod", true, {"web-1"}},
      {"not controlling", group + "/v1", "UpdatablePod", false, {}},
      {"controller unset", group + "/v1", "UpdatablePod", std::nullopt, {}},
      {"other kind", group + "/v1", "ReplicaSet", true, {}},
      {"other group", "example.com/v1", "UpdatablePod", true, {}},
      {"other version", group + "/v2", "UpdatablePod", true, {}},
      {"no group", "v1", "UpdatablePod", true, {}},
  };
  for (const auto& c : cases) {
    Pod pod;
    kube::api::metav1::OwnerReference ref;
    ref.apiVersion = c.apiVersion;
    ref.kind = c.kind;
    ref.name = "web-1";
    ref.controller = c.controller;
    pod.metadata.ownerReferences.push_back(ref);
    EXPECT_EQ(ControllerIndexValues(pod), c.want) << c.what;
  }
  EXPECT_THAT(ControllerIndexValues(Pod{}), IsEmpty());
}

}  // namespace
}  // namespace kelp::controllers
