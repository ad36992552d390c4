// The reconciler registered with a manager against a real control plane: a new UpdatablePod gets
// its target pod, the pod's node and status come back into the UpdatablePod, and a deleted pod
// is rebuilt on the pinned node.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string_view>
#include <thread>

#include "api/v1/groupversion_info.h"
#include "api/v1/updatablepod_types.h"
#include "controllers/testing/manager_fixture.h"
#include "controllers/updatablepod_controller.h"
#include "kube/api/corev1.h"
#include "kube/api/json.h"
#include "kube/client/config_loader.h"
#include "kube/envtest/environment.h"
#include "kube/envtest/helpers.h"
#include "kube/runtime/client/controller_reference.h"

namespace kelp::controllers {
namespace {

using kube::api::corev1::Pod;
using kube::envtest::Cluster;
using namespace std::chrono_literals;

// The fixture supplies the namespace, manager and log used below. The controller runs in the
// background, so effects are polled for with Eventually instead of being checked once.
class UpdatablePodControllerE2E : public testing::ManagerFixture {};

TEST_F(UpdatablePodControllerE2E, CreatesPinsMirrorsAndRebuilds) {
  // A fatal failure inside a helper returns from that helper alone; this wrapper makes it end the
  // test as well.
  ASSERT_NO_FATAL_FAILURE(prepare("kelp"));
  ASSERT_NO_FATAL_FAILURE(start());
  auto& cluster = Cluster();

  ASSERT_FALSE(cluster.Apply("apiVersion: " + kelp::v1::GroupVersion.String() +
                             "\nkind: UpdatablePod\nmetadata:\n  name: web\n  namespace: " + ns_ +
                             "\n  labels:\n    app: web\n  annotations:\n    note: hello\n"
                             "spec:\n  containers:\n  - name: main\n    image: busybox:1.36\n"));
  // Reads from the API server and not from the manager's cache, so the checks do not depend on how
  // far the cache has caught up.
  kube::runtime::Client& reader = mgr_->GetAPIReader();
  Pod pod;
  ASSERT_TRUE(kube::envtest::Eventually([&] { return reader.Get({ns_, "web"}, pod).ok(); }));
  EXPECT_EQ(pod.metadata.labels["app"], "web");
  EXPECT_EQ(pod.metadata.annotations["note"], "hello");
  const auto* owner = kube::runtime::GetControllerOf(pod.metadata);
  ASSERT_NE(owner, nullptr);
  EXPECT_EQ(owner->kind, "UpdatablePod");
  EXPECT_EQ(owner->name, "web");
  std::vector<Pod> indexed;
  // This one does ask the cache, which follows the server with a delay, hence the polling. The
  // index is keyed by the name of the owning UpdatablePod, "web", and must list exactly the one
  // pod.
  ASSERT_TRUE(kube::envtest::Eventually(
      [&] { return !mgr_->GetCache().ByIndex(".metadata.controller", "web", indexed) && indexed.size() == 1; }));

  // Play the scheduler and the kubelet: bind the pod, then report it running.
  ASSERT_TRUE(cluster
                  .MustKubectl({"create", "-n", ns_, "-f", "-"},
                               "apiVersion: v1\nkind: Binding\nmetadata:\n  name: web\ntarget:\n"
                               "  apiVersion: v1\n  kind: Node\n  name: node-e2e\n")
                  .ok());
  // Pod status can be changed only through its subresource; a plain patch would leave it as it
  // was. The message "up" is what later appears as kelpreason.
  ASSERT_TRUE(
      cluster
          .MustKubectl(
              {"patch", "pod", "web", "-n", ns_, "--subresource=status", "--type=merge", "-p",
               R"({"status":{"phase":"Running","message":"up","conditions":[{"type":"Ready","status":"True"}]}})"})
          .ok());
  kelp::v1::UpdatablePod kelp;
  // Waits for pin and phase together, because they are written by separate requests and a read in
  // between would show just one. The last object read stays in kelp for the checks that follow.
  ASSERT_TRUE(kube::envtest::Eventually([&] {
    return reader.Get({ns_, "web"}, kelp).ok() && kelp.spec.nodeName == "node-e2e" && kelp.status.phase == "Running";
  })) << kelp.spec.nodeName
      << " " << kelp.status.phase;
  EXPECT_EQ(kelp.metadata.labels[kelp::v1::NodeNameLabelKey], "node-e2e");
  EXPECT_EQ(kelp.status.kelpreason, "up");
  // The pod's condition, then the controller's own.
  ASSERT_EQ(kelp.status.conditions.size(), 2u);
  EXPECT_EQ(kelp.status.conditions[0].lastProbeTime.String(), "1970-01-01T00:00:00Z");
  EXPECT_EQ(kelp.status.conditions[1].type, "Synced");

  // A deleted pod comes back on the pinned node.
  const std::string oldUID = pod.metadata.uid;
  // No kubelet is there to confirm the termination of a bound pod, so the deletion is forced with
  // no grace period to remove the object at once.
  ASSERT_TRUE(cluster.MustKubectl({"delete", "pod", "web", "-n", ns_, "--force", "--grace-period=0"}).ok());
  // The rebuilt pod has the same name, so a successful read alone could still be the old one. The
  // new uid tells them apart.
  ASSERT_TRUE(kube::envtest::Eventually([&] {
    return reader.Get({ns_, "web"}, pod).ok() && pod.metadata.uid != oldUID;
  }));
  // Nobody bound this second pod, so its node can come only from the pin in the UpdatablePod.
  EXPECT_EQ(pod.spec.nodeName, "node-e2e");
}

// Counts the log entries whose message ends with text.
std::size_t countEnding(const std::vector<std::string>& messages, std::string_view text) {
  // Compares endings because the recorded messages start with their level, as in "trace reconcile
  // finished successful". The cast is there because count_if returns a signed count.
  return static_cast<std::size_t>(
      std::count_if(messages.begin(), messages.end(), [&](const std::string& m) { return m.ends_with(text); }));
}

// A running pod with the status fields a 1.34 kubelet writes: mirrored whole, and a later event
// on the pod that leaves its status alone writes no status.
TEST_F(UpdatablePodControllerE2E, ACurrentPodStatusIsMirroredOnce) {
  ASSERT_NO_FATAL_FAILURE(prepare("status"));
  ASSERT_NO_FATAL_FAILURE(start());
  auto& cluster = Cluster();
  ASSERT_FALSE(cluster.Apply("apiVersion: " + kelp::v1::GroupVersion.String() +
                             "\nkind: UpdatablePod\nmetadata:\n  name: web\n  namespace: " + ns_ +
                             "\nspec:\n  containers:\n  - name: main\n    image: busybox:1.36\n"));
  kube::runtime::Client& reader = mgr_->GetAPIReader();
  Pod pod;
  ASSERT_TRUE(kube::envtest::Eventually([&] { return reader.Get({ns_, "web"}, pod).ok(); }));
  ASSERT_TRUE(cluster
                  .MustKubectl({"create", "-n", ns_, "-f", "-"},
                               "apiVersion: v1\nkind: Binding\nmetadata:\n  name: web\ntarget:\n"
                               "  apiVersion: v1\n  kind: Node\n  name: node-e2e\n")
                  .ok());
  ASSERT_TRUE(cluster
                  .MustKubectl({"patch", "pod", "web", "-n", ns_, "--subresource=status", "--type=merge", "-p",
                                R"({"status":{"phase":"Running","hostIP":"10.0.0.5","hostIPs":[{"ip":"10.0.0.5"}],
                                    "podIP":"10.1.0.7","podIPs":[{"ip":"10.1.0.7"}],"observedGeneration":1,
                                    "conditions":[{"type":"Ready","status":"True","observedGeneration":1}],
                                    "containerStatuses":[{"name":"main","ready":true,"restartCount":0,
                                      "image":"busybox:1.36","imageID":"sha256:1","started":true,
                                      "state":{"running":{"startedAt":"2024-05-01T10:00:01Z"}},
                                      "allocatedResources":{"cpu":"100m"},
                                      "resources":{"requests":{"cpu":"100m"}},
                                      "user":{"linux":{"uid":1000,"gid":1000}},
                                      "volumeMounts":[{"name":"data","mountPath":"/data"}]}]}})"})
                  .ok());
  kelp::v1::UpdatablePod kelp;
  // The phase alone would be enough for a partly mirrored status, so a field from the rest of the
  // patch is awaited too. On a timeout the whole status is printed.
  ASSERT_TRUE(kube::envtest::Eventually([&] {
    return reader.Get({ns_, "web"}, kelp).ok() && kelp.status.phase == "Running" && !kelp.status.hostIPs.empty();
  })) << kube::api::Encode(kelp.status);
  ASSERT_EQ(kelp.status.containerStatuses.size(), 1u);
  EXPECT_EQ(kelp.status.containerStatuses[0].allocatedResources.at("cpu"),
            kube::api::resource::Quantity::MustParse("100m"));
  EXPECT_EQ(kelp.status.containerStatuses[0].user->linux->uid, 1000);
  EXPECT_EQ(kelp.status.containerStatuses[0].volumeMounts.at(0).mountPath, "/data");
  // Each status member the server returned has a field in the type, so nothing was carried along
  // merely as unknown data.
  EXPECT_TRUE(kelp.status.unknownFields_.empty()) << kube::api::Encode(kelp.status);

  // Wait until the reconciles caused so far are done, then touch the pod: one more reconcile,
  // no status write.
  std::size_t finished = 0;
  ASSERT_TRUE(kube::envtest::Eventually(
      [&] {
        // Quiet means that two successive polls see the same nonzero count. With three reconciles
        // done, the first poll compares 0 with 3 and goes on; the next compares 3 with 3 and ends.
        // The count lives outside the lambda because it is also the baseline for the later wait.
        const std::size_t before = finished;
        finished = countEnding(log_.Messages(), "reconcile finished successful");
        return finished > 0 && finished == before;
      },
      30s, 1s));
  // Taken after things have settled, so that status writes from the earlier changes are not
  // charged to the annotation.
  const std::size_t statusWrites = countEnding(log_.Messages(), "update resource status");
  const std::string version = kelp.metadata.resourceVersion;
  // An annotation changes the pod and so triggers a reconcile, but leaves its status alone.
  ASSERT_TRUE(cluster.MustKubectl({"annotate", "pod", "web", "-n", ns_, "touched=yes"}).ok());
  // Without waiting for another finished reconcile, the checks below would pass simply because
  // nothing had run yet.
  ASSERT_TRUE(kube::envtest::Eventually(
      [&] { return countEnding(log_.Messages(), "reconcile finished successful") > finished; }));
  EXPECT_EQ(countEnding(log_.Messages(), "update resource status"), statusWrites);
  ASSERT_TRUE(reader.Get({ns_, "web"}, kelp).ok());
  // The server gives an object a new resourceVersion whenever it changes, so this also rules out
  // changes to spec or metadata, which the log count above does not cover.
  EXPECT_EQ(kelp.metadata.resourceVersion, version);
}

}  // namespace
}  // namespace kelp::controllers
