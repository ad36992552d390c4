// Proves the harness: a real kube-apiserver accepts, returns and deletes a Pod.
#include <gtest/gtest.h>

#include "kube/envtest/environment.h"

namespace kube::envtest {
namespace {

// The steps build on one another, so a failed ASSERT ends the test before a later step runs
// without its pod.
TEST(ControlPlaneSmoke, PodRoundTripWithKubectl) {
  ControlPlane& cluster = Cluster();
  auto ns = cluster.CreateNamespace("smoke");
  ASSERT_TRUE(ns.ok()) << ns.error().message();

  auto created = cluster.MustKubectl({"-n", *ns, "run", "smoke", "--image=busybox:1.36", "--restart=Never"});
  ASSERT_TRUE(created.ok()) << created.error().message();

  auto image = cluster.MustKubectl({"-n", *ns, "get", "pod", "smoke", "-o", "jsonpath={.spec.containers[0].image}"});
  ASSERT_TRUE(image.ok()) << image.error().message();
  EXPECT_EQ(*image, "busybox:1.36");

  // Force with zero grace removes the pod without waiting for a node to confirm, and --wait=true
  // holds kubectl until it is gone.
  auto deleted =
      cluster.MustKubectl({"-n", *ns, "delete", "pod", "smoke", "--grace-period=0", "--force", "--wait=true"});
  ASSERT_TRUE(deleted.ok()) << deleted.error().message();
  // Here a failing command is the expected result: NotFound on stderr tells a deleted pod from
  // another failure, such as an unreachable server.
  auto gone = cluster.Kubectl({"-n", *ns, "get", "pod", "smoke"});
  ASSERT_TRUE(gone.ok());
  EXPECT_NE(gone->exitCode, 0);
  EXPECT_NE(gone->err.find("NotFound"), std::string::npos) << gone->err;
}

}  // namespace
}  // namespace kube::envtest
