/*
 * Checks how stepUpdateTPodSpec chooses between leaving a target pod alone, patching it in place
 * and deleting it for a rebuild. Most situations are rows of a table: one shared body builds an
 * UpdatablePod and its pod, lets the row alter either, runs the step once against the fake client,
 * and compares the calls sent, the log, the reported diff and the stored pod. Two separate tests
 * cover what a row cannot express: the exact body of a patch on a pod seeded as raw JSON, and a
 * refusal that repeats over several reconciles.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <boost/json.hpp>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "controllers/testing/rebuild_fixture.h"
#include "kube/api/status_error.h"
#include "kube/client/fake/fake_client.h"

namespace kelp::controllers {
namespace {

using kelp::v1::UpdatablePod;
using kube::api::corev1::Container;
using kube::api::corev1::Pod;
using ::testing::HasSubstr;

namespace fakeclient = kube::client::fake;
using RebuildTest = testing::RebuildFixture;

const kube::client::ResourceInfo& podResource() {
  static const kube::client::ResourceInfo r = kube::runtime::KindOf<Pod>().resource();
  return r;
}

// Each expected text starts with the log level, so an entry logged at another level fails the
// comparison too.
const std::string kUpdatable = "info changes detected for updatable fields";
const std::string kDeleting = "info changes detected for immutable fields, deleting target";
// Comes from the delete call rather than from the step's own logging. It appears in a dry run as
// well, so its presence alone does not prove that a delete was sent.
const std::string kDeleteResource = "info delete resource";
const std::string kAlreadyDeleting = "info changes detected for immutable fields, target is already deleting";

// The defaults describe a step that does nothing: no patch, no deletion, no error and no log
// entry. A row therefore names just what departs from that. The two change functions and checkPod
// default to no-ops so that the test body can call them without a check, while an empty reactor is
// tested for before use.
struct StepCase {
  std::string name;
  std::function<void(UpdatablePod&)> changeKelp = [](UpdatablePod&) {};
  std::function<void(Pod&)> changePod = [](Pod&) {};
  UpdatablePodReconcilerOptions options;
  bool dryRun = false;
  // Sees the calls made to the fake API server; a returned error makes the call fail, an empty one
  // lets it through.
  fakeclient::FakeClient::Reactor reactor;

  // What the step must do.
  int patches = 0;
  // Whether the pod is gone afterwards, not whether a delete was sent: a delete that fails leaves
  // this false.
  bool deleted = false;
  std::string error;                  // a part of the returned error's text; "" for none
  std::vector<std::string> messages;  // every log entry, in order
  std::vector<std::string> diff;      // the "diff" of the last step entry; empty: not checked
  std::string diffHas;                // a part of one line of that diff
  std::function<void(const Pod&)> checkPod = [](const Pod&) {};  // the stored pod afterwards
};

// These two setters stand for the two kinds of change: an image is patched in place, an env value
// needs a rebuild. Both index the first element without a check, so the UpdatablePod must have a
// container, and for setEnv an env entry.
void setImage(UpdatablePod& k, std::string image) { k.spec.containers[0].image = std::move(image); }
void setEnv(UpdatablePod& k, std::string value) { k.spec.containers[0].env[0].value = std::move(value); }

// Adoption looks at the number of owners and their kind; the fixed apiVersion and uid play no part
// in that decision.
kube::api::metav1::OwnerReference ownerRef(std::string kind, std::string name, bool controller) {
  return {.apiVersion = "example.com/v1",
          .kind = std::move(kind),
          .name = std::move(name),
          .uid = "uid-o",
          .controller = controller};
}

// The order within each list matters, because the forced-rebuild text names the changed keys in
// configured order.
UpdatablePodReconcilerOptions forceOn(std::vector<std::string> annotations, std::vector<std::string> labels) {
  UpdatablePodReconcilerOptions o;
  o.ForceRebuildOnAnnotations = std::move(annotations);
  o.ForceRebuildOnLabels = std::move(labels);
  return o;
}

std::vector<StepCase> stepCases() {
  std::vector<StepCase> cases;
  cases.push_back({.name = "NoChange"});
  // The wanted value stands left of the sign. The path starts at "spec." because the in-place
  // comparison covers whole pods, while rebuild diffs compare two specs and start at "containers".
  cases.push_back({
      .name = "ImageOnly",
      .changeKelp = [](UpdatablePod& k) { setImage(k, "nginx:2"); },
      .patches = 1,
      .messages = {kUpdatable},
      .diff = {"spec.containers.slice[0].image: nginx:2 != nginx:1"},
      .checkPod = [](const Pod& p) { EXPECT_EQ(p.spec.containers[0].image, "nginx:2"); },
  });
  // Env is not among the fields merged for the in-place update, so no patch goes out and the
  // difference first shows when the full spec is merged.
  cases.push_back({
      .name = "EnvValueOnly",
      .changeKelp = [](UpdatablePod& k) { setEnv(k, "b"); },
      .deleted = true,
      .messages = {kDeleting, kDeleteResource},
      .diff = {"containers.slice[0].env.slice[0].value: b != a"},
  });
  // An added list element is reported whole, so the row looks for its name within the line instead
  // of spelling out the full text.
  cases.push_back({
      .name = "EnvAdded",
      .changeKelp = [](UpdatablePod& k) { k.spec.containers[0].env.push_back({.name = "DEBUG", .value = "1"}); },
      .deleted = true,
      .messages = {kDeleting, kDeleteResource},
      .diffHas = "\"name\":\"DEBUG\"",
  });
  // Once the patch succeeds the step takes the patched pod as its new snapshot. The image then no
  // longer differs, and the rebuild diff names the env value alone.
  cases.push_back({
      .name = "ImageAndEnv",
      .changeKelp = [](UpdatablePod& k) { setImage(k, "nginx:2"), setEnv(k, "b"); },
      .patches = 1,
      .deleted = true,
      .messages = {kUpdatable, kDeleting, kDeleteResource},
      .diff = {"containers.slice[0].env.slice[0].value: b != a"},
  });
  // The label is not in ForceRebuildOnLabels here, so it is patched; the next row configures the
  // same key and gets a rebuild.
  cases.push_back({
      .name = "LabelValueInPlace",
      .changeKelp = [](UpdatablePod& k) { k.metadata.labels["tier"] = "back"; },
      .patches = 1,
      .messages = {kUpdatable},
      .diff = {"metadata.labels.map[tier]: back != front"},
      .checkPod = [](const Pod& p) { EXPECT_EQ(p.metadata.labels.at("tier"), "back"); },
  });
  // Of the configured keys, "other" is absent on both sides and "app" is equal, so neither is
  // named. "zone" is missing on the pod and reads as empty text, which differs from "b". The image
  // shows up as a rebuild difference because a forced rebuild skips the in-place patch that would
  // have settled it.
  cases.push_back({
      .name = "ForcedLabelAndAnnotationInConfiguredOrder",
      .changeKelp =
          [](UpdatablePod& k) {
            k.metadata.labels["tier"] = "back";
            k.metadata.labels["zone"] = "b";
            k.metadata.annotations["note"] = "y";
            setImage(k, "nginx:2");
          },
      .options = forceOn({"other", "note"}, {"zone", "app", "tier"}),
      .deleted = true,
      .messages = {kDeleting, kDeleteResource},
      .diff = {"containers.slice[0].image: nginx:2 != nginx:1",
               "forced rebuild due to changes to: annotation note,label zone,label tier"},
  });
  // The erased label reads as empty text against "front" on the pod, which counts as a change for
  // a configured key even though the merged specs are equal.
  cases.push_back({
      .name = "ForcedChangeIdenticalSpec",
      .changeKelp = [](UpdatablePod& k) { k.metadata.labels.erase("tier"); },
      .options = forceOn({}, {"tier"}),
      .deleted = true,
      .messages = {kDeleting, kDeleteResource},
      .diff = {"forced rebuild due to changes to: label tier"},
  });
  // The step tests whether the timestamp is present, not its value. It still reports the
  // difference but returns before the delete.
  cases.push_back({
      .name = "DeletingPodNotDeletedAgain",
      .changeKelp = [](UpdatablePod& k) { setEnv(k, "b"); },
      .changePod = [](Pod& p) { p.metadata.deletionTimestamp = kube::api::metav1::Time::FromUnix(1700000000); },
      .messages = {kAlreadyDeleting},
      .diff = {"containers.slice[0].env.slice[0].value: b != a"},
  });
  // The sidecar is part of the in-place view, so the step tries a patch first. The refusal ends
  // the step there: the error is returned and the pod is not deleted for a rebuild. The refused
  // call still counts as one patch.
  cases.push_back({
      .name = "ContainerOnlyOnKelpRefused",
      .changeKelp =
          [](UpdatablePod& k) { k.spec.containers.push_back(Container{.name = "sidecar", .image = "busybox"}); },
      .reactor = [](const fakeclient::FakeClient::Action& a) -> kelp::Error {
        if (a.verb != "patch") return {};
        return fakeclient::InvalidError(podResource(), a.name,
                                        "spec: Forbidden: pod updates may not add or remove containers");
      },
      .patches = 1,
      .error = "may not add or remove containers",
      .messages = {kUpdatable, "error unable to update target"},
      .checkPod = [](const Pod& p) { EXPECT_EQ(p.spec.containers.size(), 1u); },
  });
  // Same sidecar as above, but the changed annotation forces a rebuild, so no patch is sent and
  // the reactor has nothing to refuse.
  cases.push_back({
      .name = "ForcedChangeSkipsRefusedInPlaceUpdate",
      .changeKelp =
          [](UpdatablePod& k) {
            k.spec.containers.push_back(Container{.name = "sidecar", .image = "busybox"});
            k.metadata.annotations["note"] = "y";
          },
      .options = forceOn({"note"}, {}),
      .reactor = [](const fakeclient::FakeClient::Action& a) -> kelp::Error {
        if (a.verb != "patch") return {};
        return fakeclient::InvalidError(podResource(), a.name, "spec: Forbidden");
      },
      .deleted = true,
      .messages = {kDeleting, kDeleteResource},
  });
  // The step returns a conflict before its error logging, so the log ends with the delete attempt
  // and has no error entry, unlike the next row.
  cases.push_back({
      // The pod changed since it was read: the precondition fails and the reconcile looks again.
      .name = "DeleteConflictIsQuiet",
      .changeKelp = [](UpdatablePod& k) { setEnv(k, "b"); },
      .reactor = [](const fakeclient::FakeClient::Action& a) -> kelp::Error {
        if (a.verb != "delete") return {};
        return fakeclient::ConflictError(podResource(), a.name);
      },
      .error = "target pod changed since it was read",
      .messages = {kDeleting, kDeleteResource},
  });
  // Any delete error other than a conflict is logged with the diff and returned. The expected text
  // is what the delete call puts around the cause, not the reactor's own message.
  cases.push_back({
      .name = "DeleteFails",
      .changeKelp = [](UpdatablePod& k) { setEnv(k, "b"); },
      .reactor = [](const fakeclient::FakeClient::Action& a) -> kelp::Error {
        if (a.verb != "delete") return {};
        return kelp::Error::New("connection refused");
      },
      .error = "unable to delete Pod \"team-a/web-1\"",
      .messages = {kDeleting, kDeleteResource, "error unable to delete target"},
      .diff = {"containers.slice[0].env.slice[0].value: b != a"},
  });
  // The pod matches the UpdatablePod otherwise, so the new owner reference alone has to cause the
  // patch.
  cases.push_back({
      .name = "ClusterMemberAdopted",
      .changePod = [](Pod& p) { p.metadata.ownerReferences = {ownerRef("ClusterMember", "m", false)}; },
      .patches = 1,
      .messages = {kUpdatable},
      .checkPod =
          [](const Pod& p) {
            ASSERT_EQ(p.metadata.ownerReferences.size(), 1u);
            const auto& ref = p.metadata.ownerReferences[0];
            EXPECT_EQ(ref.kind, "UpdatablePod");
            EXPECT_EQ(ref.name, "web-1");
            EXPECT_EQ(ref.uid, "uid-web-1");
            EXPECT_EQ(ref.controller, true);
            EXPECT_EQ(ref.blockOwnerDeletion, true);
          },
  });
  cases.push_back({
      // A controlling cluster member is taken over in memory; the next patch carries it.
      .name = "ClusterMemberControllerAdoptedWithImagePatch",
      .changeKelp = [](UpdatablePod& k) { setImage(k, "nginx:2"); },
      .changePod = [](Pod& p) { p.metadata.ownerReferences = {ownerRef("ClusterMember", "m", true)}; },
      .patches = 1,
      .messages = {kUpdatable},
      .checkPod =
          [](const Pod& p) {
            ASSERT_EQ(p.metadata.ownerReferences.size(), 1u);
            EXPECT_EQ(p.metadata.ownerReferences[0].kind, "UpdatablePod");
            EXPECT_EQ(p.spec.containers[0].image, "nginx:2");
          },
  });
  // Adoption requires exactly one owner. With two, the references stay as they are and nothing is
  // sent.
  cases.push_back({
      .name = "ClusterMemberWithFurtherOwnersNotAdopted",
      .changePod =
          [](Pod& p) {
            p.metadata.ownerReferences = {ownerRef("ClusterMember", "m", false), ownerRef("Other", "o", false)};
          },
      .checkPod =
          [](const Pod& p) {
            ASSERT_EQ(p.metadata.ownerReferences.size(), 2u);
            EXPECT_EQ(p.metadata.ownerReferences[0].kind, "ClusterMember");
          },
  });
  // Merging adds and overwrites but does not remove, so dropped keys make no difference unless
  // they are configured to force a rebuild.
  cases.push_back({
      .name = "LabelRemovedStaysOnPod",
      .changeKelp = [](UpdatablePod& k) { k.metadata.labels.erase("tier"), k.metadata.annotations.clear(); },
      .checkPod = [](const Pod& p) { EXPECT_EQ(p.metadata.labels.at("tier"), "front"); },
  });
  // Empty text, false, 0 and an empty list on the UpdatablePod are treated as not set: the image
  // stays "nginx:1" and the label "front". The deadline exists on the pod alone and is kept for
  // the same reason.
  cases.push_back({
      .name = "ZeroValuesNeverChange",
      .changeKelp =
          [](UpdatablePod& k) {
            setImage(k, "");
            k.metadata.labels["tier"] = "";
            k.spec.enableServiceLinks = false;
            k.spec.terminationGracePeriodSeconds = 0;
            k.spec.containers[0].env.clear();
          },
      .changePod = [](Pod& p) { p.spec.activeDeadlineSeconds = 600; },
  });
  // These values exist on the pod alone. Since the UpdatablePod is merged onto a copy of the pod,
  // they are on both sides of the comparison and cancel out.
  cases.push_back({
      .name = "ServerDefaultsNeverChange",
      .changePod =
          [](Pod& p) {
            p.spec.priority = 0;
            p.spec.preemptionPolicy = "PreemptLowerPriority";
            p.spec.tolerations = {{.key = "node.kubernetes.io/not-ready",
                                   .operator_ = "Exists",
                                   .effect = "NoExecute",
                                   .tolerationSeconds = 300}};
            p.spec.containers[0].resources.requests = {{"cpu", kube::api::resource::Quantity::MustParse("100m")}};
          },
  });
  // The step goes on as if the patch had been applied, so the last diff names env but not the
  // image, while the stored pod keeps "nginx:1". The log matches a real run, yet neither a patch
  // nor a delete is sent, so deleted stays false.
  cases.push_back({
      .name = "DryRunSendsNothing",
      .changeKelp = [](UpdatablePod& k) { setImage(k, "nginx:2"), setEnv(k, "b"); },
      .dryRun = true,
      .messages = {kUpdatable, kDeleting, kDeleteResource},
      .diff = {"containers.slice[0].env.slice[0].value: b != a"},
      .checkPod = [](const Pod& p) { EXPECT_EQ(p.spec.containers[0].image, "nginx:1"); },
  });
  return cases;
}

class StepUpdateTPodSpecTest : public testing::RebuildFixture, public ::testing::WithParamInterface<StepCase> {};

TEST_P(StepUpdateTPodSpecTest, Table) {
  const StepCase& c = GetParam();
  UpdatablePod kelp = testing::MakeKelp("web-1");
  // The pod has to be derived before changeKelp runs; derived afterwards it would already hold the
  // change and the step would find nothing to do.
  Pod pod = testing::PodOf(kelp);
  c.changePod(pod);
  c.changeKelp(kelp);
  r_.Options = c.options;
  r_.DryRun = c.dryRun;
  auto data = start(kelp, pod);
  const std::string podUID = data.tPod->metadata.uid;
  // Installed after the setup, so that refusals meet the calls of the step itself.
  if (c.reactor) client_->fake.Cluster().SetReactor(c.reactor);

  // A default-made stop token can never be asked to stop, so cancellation plays no part here.
  kelp::Error err = r_.stepUpdateTPodSpec({}, data);

  if (c.error.empty()) {
    EXPECT_FALSE(err) << err.message();
  } else {
    EXPECT_THAT(err.message(), HasSubstr(c.error));
  }
  // Deferred outcomes, such as a stopped rebuild or a sequential deletion hold, land in data.err
  // instead of the returned error. No row is meant to end in one.
  EXPECT_FALSE(data.err);
  EXPECT_EQ(client_->Calls("patch"), c.patches);
  // Derived from the log because deleted describes the outcome. In DeleteFails deleted is false,
  // yet the entry appears once outside a dry run, so one call is expected; in DryRunSendsNothing
  // the same entry gives none.
  const bool deleteSent = !c.dryRun && std::ranges::count(c.messages, kDeleteResource) == 1;
  EXPECT_EQ(client_->Calls("delete"), deleteSent ? 1 : 0);
  // No row sets RebuildSequentialDeletionOnLabels, so the sequential deletion gate is skipped and
  // the step should list nothing.
  EXPECT_EQ(client_->Calls("list"), 0);
  EXPECT_EQ(messages(), c.messages);

  // Overwritten by each entry that has a diff, so the last one wins: for ImageAndEnv that is the
  // rebuild's env line, not the image line of the patch.
  std::vector<std::string> lastDiff;
  for (const auto& e : log_.Entries()) {
    EXPECT_EQ(e.Field("controller"), "UpdatablePod");
    // The delete call's own entry is exempt from naming the UpdatablePod.
    if (e.message != "delete resource") {
      EXPECT_EQ(e.Field("UpdatablePod"), "team-a/web-1") << e.message;
    }
    if (e.level == kelp::log::Level::kError) {
      EXPECT_NE(e.Field("error"), "<absent>") << e.message;
    }
    if (e.fields.Find("diff")) lastDiff = e.ListField("diff");
  }
  if (!c.diff.empty()) {
    EXPECT_EQ(lastDiff, c.diff);
  }
  if (!c.diffHas.empty()) {
    EXPECT_THAT(lastDiff, ::testing::Contains(HasSubstr(c.diffHas)));
  }

  auto stored = storedPod("web-1");
  // An assertion rather than an expectation, since the checks below depend on whether the pod is
  // there.
  ASSERT_EQ(stored.has_value(), !(c.deleted && !c.dryRun));
  if (stored) {
    // An unchanged uid shows that this is still the pod the step was given, not a new one under
    // the same name.
    EXPECT_EQ(stored->metadata.uid, podUID);
    c.checkPod(*stored);
  }
}

// GoogleTest builds test names from the row names, so these must be unique and free of spaces and
// punctuation.
INSTANTIATE_TEST_SUITE_P(Changes, StepUpdateTPodSpecTest, ::testing::ValuesIn(stepCases()),
                         [](const auto& info) { return info.param.name; });

// The patch body is computed between the pod as read and the changed pod, both in this program's
// encoding, which keeps the fields of newer Kubernetes releases: the patch carries the image
// change alone and never removes or resets such a field.
TEST_F(RebuildTest, ImagePatchKeepsFieldsUnknownToTheModel) {
  UpdatablePod kelp = testing::MakeKelp("web-1");
  client_->fake.Seed(kelp);
  // Seeded as JSON, not through the Pod type, so that resizePolicy, resourceClaims,
  // schedulingGates, hostUsers and hostIPs reach the store untouched. The owner is already the
  // UpdatablePod, so adoption adds nothing to the patch.
  auto live = boost::json::parse(R"({
    "apiVersion": "v1", "kind": "Pod",
    "metadata": {"name": "web-1", "namespace": "team-a", "uid": "pod-1",
                 "creationTimestamp": "2025-12-15T00:00:00Z",
                 "labels": {"app": "web", "tier": "front"}, "annotations": {"note": "x"},
                 "ownerReferences": [{"apiVersion": "kelp.io/v1", "kind": "UpdatablePod", "name": "web-1",
                                      "uid": "uid-web-1", "controller": true, "blockOwnerDeletion": true}]},
    "spec": {
      "containers": [{"name": "app", "image": "nginx:1", "env": [{"name": "MODE", "value": "a"}],
                      "resizePolicy": [{"resourceName": "cpu", "restartPolicy": "NotRequired"}]}],
      "resourceClaims": [{"name": "gpu", "resourceClaimName": "gpu-claim"}],
      "schedulingGates": [],
      "hostUsers": false
    },
    "status": {"phase": "Running", "hostIPs": [{"ip": "10.0.0.1"}],
               "conditions": [{"type": "Ready", "status": "True"}]}
  })");
  client_->fake.Cluster().Seed(podResource(), live);
  auto data = dataFor(kelp);
  // Changed on the step's copy alone, which leaves the image as the single difference from the
  // stored pod.
  data.kelp.spec.containers[0].image = "nginx:2";

  ASSERT_FALSE(r_.stepUpdateTPodSpec({}, data));

  ASSERT_EQ(client_->patches.size(), 1u);
  auto patch = boost::json::parse(client_->patches[0]).as_object();
  // One top-level key, and below it one key in spec, prove that no other field is set or reset to
  // null.
  ASSERT_EQ(patch.size(), 1u) << client_->patches[0];
  const auto& patchSpec = patch.at("spec").as_object();
  ASSERT_EQ(patchSpec.size(), 1u) << client_->patches[0];
  // A merge patch replaces a list whole: the container must come back complete.
  const auto& container = patchSpec.at("containers").at(0).as_object();
  EXPECT_EQ(container.at("image"), "nginx:2");
  EXPECT_EQ(container.at("resizePolicy"), live.at("spec").at("containers").at(0).at("resizePolicy"));
  EXPECT_EQ(container.at("env"), live.at("spec").at("containers").at(0).at("env"));

  // Read back as JSON as well, so a lost field cannot be hidden by decoding into the Pod type.
  auto stored = client_->fake.Cluster().Get(podResource(), "team-a", "web-1");
  ASSERT_TRUE(stored.ok());
  const auto& spec = stored->at("spec").as_object();
  EXPECT_EQ(spec.at("resourceClaims"), live.at("spec").at("resourceClaims"));
  // An empty list must come back as an empty list and not be dropped as if it were unset.
  EXPECT_EQ(spec.at("schedulingGates"), live.at("spec").at("schedulingGates"));
  EXPECT_EQ(spec.at("hostUsers"), false);
  EXPECT_EQ(spec.at("containers").at(0).at("resizePolicy"), live.at("spec").at("containers").at(0).at("resizePolicy"));
  EXPECT_EQ(spec.at("containers").at(0).at("image"), "nginx:2");
  EXPECT_EQ(stored->at("status").at("hostIPs"), live.at("status").at("hostIPs"));
  EXPECT_EQ(client_->Calls("delete"), 0);
}

// The patch is sent again in every reconcile while the API server refuses it: the step never
// remembers a refusal and never deletes the pod for it.
TEST_F(RebuildTest, RefusedPatchFailsEveryReconcile) {
  UpdatablePod kelp = testing::MakeKelp("web-1");
  kelp.spec.containers.push_back(Container{.name = "sidecar", .image = "busybox"});
  // The pod comes from a fresh UpdatablePod without the sidecar; built from kelp it would already
  // match and no patch would be tried.
  start(kelp, testing::PodOf(testing::MakeKelp("web-1")));
  client_->fake.Cluster().SetReactor([](const fakeclient::FakeClient::Action& a) -> kelp::Error {
    return a.verb == "patch" ? fakeclient::InvalidError(podResource(), a.name, "spec: Forbidden") : kelp::Error();
  });
  for (int i = 0; i < 3; ++i) {
    // New step data for each round, as in a real reconcile. The failed round has already merged
    // the sidecar into its in-memory pod, so reusing that data would compare equal and send no
    // second patch.
    auto data = dataFor(kelp);
    kelp::Error err = r_.stepUpdateTPodSpec({}, data);
    // The refusal is returned unwrapped enough for callers to still recognise it as an
    // invalid-object error.
    EXPECT_TRUE(kube::client::IsInvalid(err));
  }
  EXPECT_EQ(client_->Calls("patch"), 3);
  EXPECT_EQ(client_->Calls("delete"), 0);
  auto failure = entry("unable to update target");
  EXPECT_EQ(failure.level, kelp::log::Level::kError);
  EXPECT_THAT(failure.Field("error"), HasSubstr("spec: Forbidden"));
}

}  // namespace
}  // namespace kelp::controllers
