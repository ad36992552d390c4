// The deployment manifests against a real API server: the generated CRD serves UpdatablePod
// objects, and every manifest of the default installation and the samples passes a
// server-side dry run.
#include <gtest/gtest.h>

#include "kube/envtest/environment.h"

namespace {

using kube::envtest::Cluster;
using kube::envtest::SourceDir;

// The CRD is installed once for the suite, and the tests run only against a cluster that already
// serves the kind.
class Manifests : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    auto applied = Cluster().MustKubectl({"apply", "--server-side", "-k", SourceDir() + "/config/crd"});
    ASSERT_TRUE(applied.ok()) << applied.error().message();
    // The API server accepts a CRD before it serves its objects, so applying a sample right away
    // could fail with an unknown kind.
    kelp::Error established = Cluster().WaitForCRD("updatablepods.kelp.io");
    ASSERT_FALSE(established) << established.message();
  }
};

TEST_F(Manifests, CrdServesUpdatablePods) {
  auto ns = Cluster().CreateNamespace("crd");
  ASSERT_TRUE(ns.ok()) << ns.error().message();
  // The steps below rely on this sample defining an object "web" with the image nginx:1.25.
  auto created = Cluster().MustKubectl({"apply", "-n", *ns, "-f", SourceDir() + "/config/samples/updatablepod.yaml"});
  ASSERT_TRUE(created.ok()) << created.error().message();

  // Reading through "upod" also shows that the short name is served.
  auto image = Cluster().MustKubectl({"get", "upod", "web", "-n", *ns, "-o", "jsonpath={.spec.containers[0].image}"});
  ASSERT_TRUE(image.ok()) << image.error().message();
  EXPECT_EQ(*image, "nginx:1.25");

  // A merge patch replaces lists whole, so the container is given with its name as well as its new
  // image.
  auto patched = Cluster().MustKubectl({"patch", "updatablepod", "web", "-n", *ns, "--type=merge", "-p",
                                        R"({"spec":{"containers":[{"name":"web","image":"nginx:1.27"}]}})"});
  ASSERT_TRUE(patched.ok()) << patched.error().message();
  // This request works only if the CRD enables the status subresource.
  auto status =
      Cluster().MustKubectl({"patch", "updatablepod", "web", "-n", *ns, "--subresource=status", "--type=merge", "-p",
                             R"({"status":{"phase":"Running","kelpreason":"testing"}})"});
  ASSERT_TRUE(status.ok()) << status.error().message();
  // The default table shows just name and age, so "Running" appears only through a printer column
  // of the CRD.
  auto columns = Cluster().MustKubectl({"get", "updatablepods", "-n", *ns});
  ASSERT_TRUE(columns.ok()) << columns.error().message();
  EXPECT_NE(columns->find("Running"), std::string::npos) << *columns;

  // kubectl explain reads the schema the server publishes, so this checks that the container
  // fields are described there.
  auto explained = Cluster().MustKubectl({"explain", "updatablepod.spec.containers"});
  ASSERT_TRUE(explained.ok()) << explained.error().message();
  EXPECT_NE(explained->find("image"), std::string::npos);
}

TEST_F(Manifests, DefaultInstallationPassesServerSideDryRun) {
  // The namespaced objects need their namespace to exist for a dry run.
  auto ns = Cluster().Kubectl({"create", "namespace", "kelp-system"});
  // Only the launch of kubectl is checked, not its exit code, so a namespace that already exists
  // is accepted.
  ASSERT_TRUE(ns.ok());
  auto rendered = Cluster().MustKubectl({"kustomize", SourceDir() + "/config/default"});
  ASSERT_TRUE(rendered.ok()) << rendered.error().message();
  // The rendered manifests go in on standard input; the server runs its admission and validation
  // but stores nothing.
  auto applied = Cluster().MustKubectl({"apply", "--server-side", "--dry-run=server", "-f", "-"}, *rendered);
  ASSERT_TRUE(applied.ok()) << applied.error().message();
  // These two names guard against a rendering that passes because it leaves out the webhook or the
  // controller.
  EXPECT_NE(applied->find("validatingwebhookconfiguration"), std::string::npos) << *applied;
  EXPECT_NE(applied->find("deployment.apps/kelp-ctrl-controller-manager"), std::string::npos) << *applied;
}

TEST_F(Manifests, SamplesPassServerSideDryRun) {
  auto ns = Cluster().CreateNamespace("samples");
  ASSERT_TRUE(ns.ok()) << ns.error().message();
  auto applied = Cluster().MustKubectl(
      {"apply", "--server-side", "--dry-run=server", "-n", *ns, "-k", SourceDir() + "/config/samples"});
  ASSERT_TRUE(applied.ok()) << applied.error().message();
}

}  // namespace
