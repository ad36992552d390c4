// kelp-ctrl with exactly the access that config/rbac grants its ServiceAccount (installed as the
// demo installs it: config/demo), through a token of that ServiceAccount instead of the admin
// identity: creating, pinning, patching in place and rebuilding a pod all work, and nothing is
// refused. The leader election lock in the controller's own namespace is taken with the same
// identity by a manager with leader election in a child process, since kelp-ctrl reads its
// namespace from the in-cluster file that a test cannot provide.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "cmd/kelp-ctrl/e2e/cluster_objects.h"
#include "cmd/kelp-ctrl/testing/ctrl_process.h"
#include "kube/envtest/environment.h"
#include "version/build_info.h"

namespace kelp::cmd::e2e {
namespace {

namespace fs = std::filesystem;
using kube::envtest::Cluster;
using testing::CtrlProcess;

const std::string kGroup = KELP_API_GROUP;
const std::string kNamespace = "kelp-system";
const std::string kServiceAccount = "kelp-ctrl-controller-manager";
const std::string kNodeNameLabelKey = "kelp." + kGroup + "/spec.nodeName";

class KelpCtrlRbacE2E : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    auto rendered = Cluster().MustKubectl({"kustomize", kube::envtest::SourceDir() + "/config/demo"});
    ASSERT_TRUE(rendered.ok()) << rendered.error().message();
    auto applied = Cluster().MustKubectl({"apply", "--server-side", "-f", "-"}, *rendered);
    ASSERT_TRUE(applied.ok()) << applied.error().message();
    kelp::Error err = Cluster().WaitForCRD("updatablepods." + kGroup);
    ASSERT_FALSE(err) << err.message();

    dir_ = fs::temp_directory_path() / ("kelp-rbac-e2e-" + std::to_string(::getpid()));
    fs::create_directories(dir_);
    auto token = Cluster().MustKubectl({"create", "token", "-n", kNamespace, kServiceAccount, "--duration=1h"});
    ASSERT_TRUE(token.ok()) << token.error().message();
    std::string t = *token;
    while (!t.empty() && (t.back() == '\n' || t.back() == '\r')) t.pop_back();
    ASSERT_FALSE(t.empty());
    // Only the owner may read it: it is a credential.
    kubeconfig_ = (dir_ / "kubeconfig").string();
    {
      std::ofstream out(kubeconfig_);
      out << "apiVersion: v1\nkind: Config\nclusters:\n- name: local\n  cluster:\n"
          << "    server: " << Cluster().Server() << "\n"
          << "    certificate-authority: " << Cluster().StateDir() << "/pki/ca.crt\n"
          << "users:\n- name: " << kServiceAccount << "\n  user:\n    token: " << t << "\n"
          << "contexts:\n- name: sa\n  context:\n    cluster: local\n    user: " << kServiceAccount
          << "\ncurrent-context: sa\n";
    }
    fs::permissions(kubeconfig_, fs::perms::owner_read | fs::perms::owner_write);
  }

  static void TearDownTestSuite() {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  // kubectl as the ServiceAccount: whether it may do verb on resource.
  static bool can(const std::string& verb, const std::string& resource, const std::string& ns) {
    auto r = Cluster().Kubectl({"--kubeconfig", kubeconfig_, "auth", "can-i", verb, resource, "-n", ns});
    return r.ok() && r->exitCode == 0;
  }

  static inline fs::path dir_;
  static inline std::string kubeconfig_;
};

// The kubeconfig is the ServiceAccount's, not the admin's in disguise: what the controller uses
// is allowed, what it does not use is refused.
TEST_F(KelpCtrlRbacE2E, TheTokenCarriesOnlyTheServiceAccountsRights) {
  const std::string upods = "updatablepods." + kGroup;
  struct Case {
    std::string verb, resource, ns;
    bool allowed;
  } cases[] = {
      {"watch", "pods", "default", true},
      {"patch", "pods", "default", true},
      {"delete", "pods", "default", true},
      {"update", "pods", "default", false},
      {"deletecollection", "pods", "default", false},
      {"update", upods, "default", true},
      {"update", upods + "/status", "default", true},
      {"patch", upods, "default", false},
      {"delete", upods, "default", false},
      {"create", upods, "default", false},
      {"update", "leases.coordination.k8s.io", kNamespace, true},
      {"create", "configmaps", kNamespace, true},
      {"create", "leases.coordination.k8s.io", "default", false},
      {"update", "configmaps", "default", false},
      {"delete", "leases.coordination.k8s.io", kNamespace, false},
      {"get", "secrets", kNamespace, false},
      {"update", upods + "/finalizers", "default", true},
      {"create", "events", "default", true},
      {"patch", "events", "default", true},
      {"delete", "events", "default", false},
      {"list", "events", "default", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(can(c.verb, c.resource, c.ns), c.allowed) << c.verb << " " << c.resource << " in " << c.ns;
  }
}

TEST_F(KelpCtrlRbacE2E, CreatesPinsPatchesAndRebuildsWithItsOwnServiceAccount) {
  auto ns = Cluster().CreateNamespace("rbac");
  ASSERT_TRUE(ns.ok()) << ns.error().message();
  auto started =
      CtrlProcess::Start(KELP_CTRL_BINARY, {"--kubeconfig", kubeconfig_, "--webhooks-enabled=false",
                                            "--metrics-address", "0", "--health-address", "0", "--requeue", "10m"});
  ASSERT_TRUE(started.ok()) << started.error().message();
  auto& ctrl = **started;
  ASSERT_TRUE(ctrl.WaitForOutput("starting manager")) << ctrl.Output();

  // Create: the target pod appears.
  ASSERT_FALSE(Apply("apiVersion: " + kGroup +
                     "/v1\nkind: UpdatablePod\nmetadata:\n"
                     "  name: web\n  namespace: " +
                     *ns +
                     "\n"
                     "spec:\n  containers:\n  - name: main\n    image: busybox:1.36\n"
                     "    env:\n    - name: VERSION\n      value: \"1\"\n"));
  std::optional<json::object> pod;
  ASSERT_TRUE(kube::envtest::Eventually([&] { return (pod = GetObject(*ns, "pod", "web")).has_value(); }))
      << ctrl.Output();
  const json::value uid = ValueAt(*pod, {"metadata", "uid"});

  // Pin: bound to node-a and running, the UpdatablePod takes the node name and label, and its
  // status mirrors the pod's.
  ASSERT_TRUE(Cluster()
                  .MustKubectl({"create", "-n", *ns, "-f", "-"},
                               "apiVersion: v1\nkind: Binding\nmetadata:\n  name: web\n"
                               "target:\n  apiVersion: v1\n  kind: Node\n  name: node-a\n")
                  .ok());
  ASSERT_FALSE(MarkRunning(*ns, "web"));
  std::optional<json::object> upod;
  ASSERT_TRUE(kube::envtest::Eventually([&] {
    upod = GetObject(*ns, "updatablepod", "web");
    return upod && ValueAt(*upod, {"spec", "nodeName"}) == "node-a" &&
           ValueAt(*upod, {"metadata", "labels", kNodeNameLabelKey}) == "node-a" &&
           ValueAt(*upod, {"status", "phase"}) == "Running";
  })) << ctrl.Output();

  // In place: a new image on the same pod.
  ASSERT_TRUE(Cluster()
                  .MustKubectl({"patch", "-n", *ns, "updatablepod", "web", "--type=json", "-p",
                                R"([{"op":"replace","path":"/spec/containers/0/image",)"
                                R"("value":"busybox:1.37"}])"})
                  .ok());
  ASSERT_TRUE(kube::envtest::Eventually([&] {
    pod = GetObject(*ns, "pod", "web");
    return pod && ImageOf(*pod) == "busybox:1.37";
  })) << ctrl.Output();
  EXPECT_EQ(ValueAt(*pod, {"metadata", "uid"}), uid);

  // Rebuild: a new environment deletes the pod; once it is gone, a new one on node-a.
  ASSERT_TRUE(Cluster()
                  .MustKubectl({"patch", "-n", *ns, "updatablepod", "web", "--type=json", "-p",
                                R"([{"op":"replace","path":"/spec/containers/0/env/0/value",)"
                                R"("value":"2"}])"})
                  .ok());
  ASSERT_TRUE(kube::envtest::Eventually([&] {
    pod = GetObject(*ns, "pod", "web");
    return pod && Deleting(*pod);
  })) << ctrl.Output();
  ASSERT_FALSE(ForceDelete(*ns, "web"));
  ASSERT_TRUE(kube::envtest::Eventually([&] {
    pod = GetObject(*ns, "pod", "web");
    return pod && ValueAt(*pod, {"metadata", "uid"}) != uid;
  })) << ctrl.Output();
  EXPECT_EQ(EnvOf(*pod, "VERSION"), "2");
  EXPECT_EQ(ImageOf(*pod), "busybox:1.37");
  EXPECT_EQ(ValueAt(*pod, {"spec", "nodeName"}), "node-a");

  // And the new pod's status reaches the UpdatablePod.
  ASSERT_FALSE(MarkRunning(*ns, "web"));
  EXPECT_TRUE(kube::envtest::Eventually([&] {
    upod = GetObject(*ns, "updatablepod", "web");
    return upod && ValueAt(*upod, {"status", "phase"}) == "Running";
  })) << ctrl.Output();

  ctrl.Signal(SIGTERM);
  EXPECT_EQ(ctrl.Wait(), 0) << ctrl.Output();
  const std::string output = ctrl.Output();
  EXPECT_EQ(output.find("forbidden"), std::string::npos) << output;
  EXPECT_EQ(output.find("Forbidden"), std::string::npos) << output;
}

TEST_F(KelpCtrlRbacE2E, LeaderElectionLockInItsOwnNamespace) {
  const std::string nsFile = (dir_ / "namespace").string();
  std::ofstream(nsFile) << kNamespace << "\n";
  const std::string marker = (dir_ / "leading").string();
  auto started = CtrlProcess::Start(KELP_MANAGER_CHILD, {kubeconfig_, nsFile, marker}, {.logToFile = false});
  ASSERT_TRUE(started.ok()) << started.error().message();
  auto& child = **started;
  EXPECT_TRUE(
      kube::envtest::Eventually([&] { return fs::exists(marker) || !child.Running(); }, std::chrono::seconds(30)));
  EXPECT_TRUE(fs::exists(marker)) << child.Output();

  // The child names its lock "leaderelection-e2e": a Lease and a ConfigMap held by it.
  auto holder = Cluster().MustKubectl(
      {"get", "-n", kNamespace, "lease", "leaderelection-e2e", "-o", "jsonpath={.spec.holderIdentity}"});
  ASSERT_TRUE(holder.ok()) << holder.error().message();
  EXPECT_FALSE(holder->empty());
  auto cm = Cluster().MustKubectl({"get", "-n", kNamespace, "configmap", "leaderelection-e2e", "-o",
                                   "jsonpath={.metadata.annotations.control-plane\\.alpha\\.kubernetes\\.io/leader}"});
  ASSERT_TRUE(cm.ok()) << cm.error().message();
  EXPECT_NE(cm->find(*holder), std::string::npos) << *cm;

  // It renews (update) for a while without being refused.
  std::this_thread::sleep_for(std::chrono::seconds(3));
  EXPECT_TRUE(child.Running()) << child.Output();
  child.Signal(SIGKILL);
  child.Wait();
  EXPECT_EQ(child.Output().find("forbidden"), std::string::npos) << child.Output();
}

}  // namespace
}  // namespace kelp::cmd::e2e
