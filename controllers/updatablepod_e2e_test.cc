// The reconciler registered with a manager against a real control plane: a new UpdatablePod gets
// its target pod, the pod's node and status come back into the UpdatablePod, and a deleted pod
// is rebuilt on the pinned node.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "api/v1/groupversion_info.h"
#include "api/v1/updatablepod_types.h"
#include "controllers/testing/manager_fixture.h"
#include "controllers/updatablepod_controller.h"
#include "kube/api/corev1.h"
#include "kube/client/config_loader.h"
#include "kube/envtest/environment.h"
#include "kube/envtest/helpers.h"
#include "kube/runtime/client/controller_reference.h"

namespace kelp::controllers {
namespace {

using kube::api::corev1::Pod;
using kube::envtest::Cluster;
using namespace std::chrono_literals;

class UpdatablePodControllerE2E : public testing::ManagerFixture {};

TEST_F(UpdatablePodControllerE2E, CreatesPinsMirrorsAndRebuilds) {
  ASSERT_NO_FATAL_FAILURE(Prepare("kelp"));
  ASSERT_NO_FATAL_FAILURE(Start());
  auto& cluster = Cluster();

  ASSERT_FALSE(cluster.Apply("apiVersion: " + kelp::v1::GroupVersion.String() +
                             "\nkind: UpdatablePod\nmetadata:\n  name: web\n  namespace: " + ns_ +
                             "\n  labels:\n    app: web\n  annotations:\n    note: hello\n"
                             "spec:\n  containers:\n  - name: main\n    image: busybox:1.36\n"));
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
  ASSERT_TRUE(kube::envtest::Eventually([&] {
    return !mgr_->GetCache().ByIndex(".metadata.controller", "web", indexed) && indexed.size() == 1;
  }));

  // Play the scheduler and the kubelet: bind the pod, then report it running.
  ASSERT_TRUE(cluster
                  .MustKubectl({"create", "-n", ns_, "-f", "-"},
                               "apiVersion: v1\nkind: Binding\nmetadata:\n  name: web\ntarget:\n"
                               "  apiVersion: v1\n  kind: Node\n  name: node-e2e\n")
                  .ok());
  ASSERT_TRUE(cluster
                  .MustKubectl({"patch", "pod", "web", "-n", ns_, "--subresource=status", "--type=merge", "-p",
                                R"({"status":{"phase":"Running","message":"up","conditions":[{"type":"Ready","status":"True"}]}})"})
                  .ok());
  kelp::v1::UpdatablePod kelp;
  ASSERT_TRUE(kube::envtest::Eventually([&] {
    return reader.Get({ns_, "web"}, kelp).ok() && kelp.spec.nodeName == "node-e2e" &&
           kelp.status.phase == "Running";
  })) << kelp.spec.nodeName << " " << kelp.status.phase;
  EXPECT_EQ(kelp.metadata.labels[kelp::v1::NodeNameLabelKey], "node-e2e");
  EXPECT_EQ(kelp.status.kelpreason, "up");
  ASSERT_EQ(kelp.status.conditions.size(), 1u);
  EXPECT_EQ(kelp.status.conditions[0].lastProbeTime.String(), "1970-01-01T00:00:00Z");

  // A deleted pod comes back on the pinned node.
  const std::string oldUID = pod.metadata.uid;
  ASSERT_TRUE(cluster.MustKubectl({"delete", "pod", "web", "-n", ns_, "--force", "--grace-period=0"}).ok());
  ASSERT_TRUE(kube::envtest::Eventually([&] { return reader.Get({ns_, "web"}, pod).ok() && pod.metadata.uid != oldUID; }));
  EXPECT_EQ(pod.spec.nodeName, "node-e2e");

}

}  // namespace
}  // namespace kelp::controllers
