// The real kelp-ctrl binary against the local control plane: target pods created, owned and
// rebuilt on their pinned node, status mirrored, garbage collection of the pods of deleted
// UpdatablePods, the readiness endpoint, the stop on SIGTERM and the early start-up failures.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <boost/json.hpp>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include "base/http/testing/certs.h"
#include "base/http/testing/client.h"
#include "cmd/kelp-ctrl/testing/ctrl_process.h"
#include "kube/envtest/environment.h"
#include "kube/envtest/helpers.h"
#include "version/build_info.h"

namespace kelp::cmd {
namespace {

namespace json = boost::json;
using kube::envtest::Cluster;
using testing::CtrlProcess;

const std::string kGroup = KELP_API_GROUP;
const std::string kNodeNameLabelKey = "kelp." + kGroup + "/spec.nodeName";

// GET path from 127.0.0.1:port; status 0 when nothing answers.
kube::runtime::http::testing::RawResponse get(int port, const std::string& path) {
  kube::runtime::http::testing::RawConnection c(port);
  if (!c.Connected() || !c.Send("GET " + path + " HTTP/1.1\r\nHost: localhost\r\n\r\n")) return {};
  return c.ReadResponse().value_or(kube::runtime::http::testing::RawResponse{});
}

// The object as JSON, or nothing when kubectl cannot get it.
std::optional<json::object> getObject(const std::string& ns, const std::string& kind, const std::string& name) {
  auto r = Cluster().Kubectl({"get", "-n", ns, kind, name, "-o", "json"});
  if (!r.ok() || r->exitCode != 0) return std::nullopt;
  boost::system::error_code ec;
  json::value v = json::parse(r->out, ec);
  if (ec || !v.is_object()) return std::nullopt;
  return v.as_object();
}

// The value at a path of object keys, or null.
json::value at(const json::object& o, std::initializer_list<std::string_view> path) {
  const json::value* v = nullptr;
  const json::object* cur = &o;
  for (auto key : path) {
    if (cur == nullptr) return nullptr;
    v = cur->if_contains(key);
    if (v == nullptr) return nullptr;
    cur = v->if_object();
  }
  return v ? *v : json::value(nullptr);
}

// Runs first, before any suite installs the CRD (suites run in the order they are defined).
TEST(KelpCtrlWithoutCrdE2E, FailsAtOnceWhenTheResourceIsNotServed) {
  auto p = CtrlProcess::Start(KELP_CTRL_BINARY, {"--kubeconfig", Cluster().kubeconfig(), "--webhooks-enabled=false",
                                                 "--metrics-address", "0", "--health-address", "0"});
  ASSERT_TRUE(p.ok()) << p.error().message();
  EXPECT_EQ((*p)->Wait(std::chrono::seconds(60)), 1) << (*p)->Output();
  std::optional<json::object> fatal;
  for (auto& e : (*p)->LogEntries()) {
    if (e.at("level") == "fatal") fatal = e;
  }
  ASSERT_TRUE(fatal) << (*p)->Output();
  const std::string_view msg = fatal->at("msg").as_string();
  EXPECT_TRUE(msg.starts_with("unable to create controller UpdatablePod: ") ||
              msg.starts_with("unable to start manager: "))
      << json::serialize(*fatal);
  EXPECT_FALSE((*p)->FindEntry("starting manager"));
}

class KelpCtrlE2E : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    std::string crd = kube::envtest::SourceDir() + "/config/crd/" + kGroup + "_updatablepods.yaml";
    kelp::Error err = Cluster().ApplyFile(crd);
    ASSERT_FALSE(err) << err.message();
    primeGarbageCollector();
  }

  // The garbage collector (under its own service account, with the default RBAC policy's
  // rights) picks up a new resource only at its next discovery round (every 30 s). So: wait
  // until it removes the dependent of a deleted UpdatablePod (fresh objects each round, so that
  // no retry back-off of an earlier round delays it).
  static void primeGarbageCollector() {
    auto ns = Cluster().CreateNamespace("gc");
    ASSERT_TRUE(ns.ok()) << ns.error().message();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
    for (int round = 0; std::chrono::steady_clock::now() < deadline; ++round) {
      const std::string owner = "owner-" + std::to_string(round);
      const std::string dependent = "dependent-" + std::to_string(round);
      // kubectl may not know the new kind for a moment after it is established.
      kelp::Error applied;
      ASSERT_TRUE(kube::envtest::Eventually([&] {
        applied = Cluster().Apply("apiVersion: " + kGroup +
                                  "/v1\nkind: UpdatablePod\n"
                                  "metadata:\n  name: " +
                                  owner + "\n  namespace: " + *ns +
                                  "\n"
                                  "spec:\n  containers:\n  - name: main\n    image: busybox\n");
        return !applied;
      })) << applied.message();
      auto created = getObject(*ns, "updatablepod", owner);
      ASSERT_TRUE(created);
      ASSERT_FALSE(Cluster().Apply("apiVersion: v1\nkind: ConfigMap\nmetadata:\n  name: " + dependent +
                                   "\n  namespace: " + *ns + "\n  ownerReferences:\n  - apiVersion: " + kGroup +
                                   "/v1\n    kind: UpdatablePod\n"
                                   "    name: " +
                                   owner + "\n    uid: " + std::string(at(*created, {"metadata", "uid"}).as_string()) +
                                   "\n"));
      ASSERT_TRUE(Cluster().MustKubectl({"delete", "-n", *ns, "updatablepod", owner}).ok());
      if (kube::envtest::Eventually([&] { return !getObject(*ns, "configmap", dependent); },
                                    std::chrono::seconds(10))) {
        return;
      }
    }
    FAIL() << "the garbage collector does not collect the dependents of UpdatablePods";
  }

  // Starts kelp-ctrl against the control plane without webhook and metrics servers.
  std::unique_ptr<CtrlProcess> start(std::vector<std::string> extra = {}) {
    std::vector<std::string> args = {"--kubeconfig",
                                     Cluster().kubeconfig(),
                                     "--webhooks-enabled=false",
                                     "--metrics-address",
                                     "0",
                                     "--health-address",
                                     "0"};
    args.insert(args.end(), extra.begin(), extra.end());
    auto p = CtrlProcess::Start(KELP_CTRL_BINARY, args);
    EXPECT_TRUE(p.ok()) << p.error().message();
    return p.ok() ? std::move(*p) : nullptr;
  }
};

TEST_F(KelpCtrlE2E, KeepsTargetPodsPinsThemAndMirrorsTheirStatus) {
  auto ns = Cluster().CreateNamespace("kelp");
  ASSERT_TRUE(ns.ok()) << ns.error().message();
  const int healthPort = kube::envtest::FreePort(), metricsPort = kube::envtest::FreePort();
  auto ctrl = start({"--health-address", "127.0.0.1:" + std::to_string(healthPort), "--metrics-address",
                     "127.0.0.1:" + std::to_string(metricsPort)});
  ASSERT_TRUE(ctrl);
  ASSERT_TRUE(ctrl->WaitForOutput("starting manager")) << ctrl->Output();

  // Readiness with the "ping" check; liveness with the controller's wedge check.
  ASSERT_TRUE(kube::envtest::Eventually([&] { return get(healthPort, "/readyz").status == 200; }));
  EXPECT_EQ(get(healthPort, "/readyz/ping").status, 200);
  EXPECT_EQ(get(healthPort, "/healthz").status, 200);
  EXPECT_EQ(get(healthPort, "/livez/controller-updatablepod").status, 200);

  ASSERT_FALSE(Cluster().Apply("apiVersion: " + kGroup +
                               "/v1\nkind: UpdatablePod\nmetadata:\n"
                               "  name: web\n  namespace: " +
                               *ns +
                               "\n"
                               "  labels:\n    app: web\n  annotations:\n    note: hello\n"
                               "spec:\n  containers:\n  - name: main\n    image: busybox:1.36\n"));
  auto upod = getObject(*ns, "updatablepod", "web");
  ASSERT_TRUE(upod);
  const json::value uid = at(*upod, {"metadata", "uid"});

  // The target pod: owned by its UpdatablePod, with its labels and annotations.
  std::optional<json::object> pod;
  ASSERT_TRUE(kube::envtest::Eventually([&] { return (pod = getObject(*ns, "pod", "web")).has_value(); }))
      << ctrl->Output();
  EXPECT_EQ(at(*pod, {"metadata", "ownerReferences"}), (json::array{{{"apiVersion", kGroup + "/v1"},
                                                                     {"kind", "UpdatablePod"},
                                                                     {"name", "web"},
                                                                     {"uid", uid},
                                                                     {"controller", true},
                                                                     {"blockOwnerDeletion", true}}}));
  EXPECT_EQ(at(*pod, {"metadata", "labels", "app"}), "web");
  EXPECT_EQ(at(*pod, {"metadata", "annotations", "note"}), "hello");
  EXPECT_EQ(at(*pod, {"spec", "containers"}).as_array().at(0).at("image"), "busybox:1.36");
  const json::value firstPodUID = at(*pod, {"metadata", "uid"});

  // Not running yet: the node label is there, empty.
  ASSERT_TRUE(kube::envtest::Eventually([&] {
    upod = getObject(*ns, "updatablepod", "web");
    return upod && at(*upod, {"metadata", "labels", kNodeNameLabelKey}) == "";
  })) << ctrl->Output();

  // Playing scheduler and kubelet: bind the pod to node-a, then report it running.
  ASSERT_TRUE(Cluster()
                  .MustKubectl({"create", "-n", *ns, "-f", "-"},
                               "apiVersion: v1\nkind: Binding\nmetadata:\n  name: web\n"
                               "target:\n  apiVersion: v1\n  kind: Node\n  name: node-a\n")
                  .ok());
  ASSERT_TRUE(Cluster()
                  .MustKubectl({"patch", "-n", *ns, "pod", "web", "--subresource=status", "--type=strategic", "-p",
                                R"({"status":{"phase":"Running","message":"all good",)"
                                R"("conditions":[{"type":"Ready","status":"True"}]}})"})
                  .ok());
  ASSERT_TRUE(kube::envtest::Eventually([&] {
    upod = getObject(*ns, "updatablepod", "web");
    return upod && at(*upod, {"spec", "nodeName"}) == "node-a" &&
           at(*upod, {"metadata", "labels", kNodeNameLabelKey}) == "node-a" &&
           at(*upod, {"status", "phase"}) == "Running";
  })) << ctrl->Output();
  EXPECT_EQ(at(*upod, {"status", "kelpreason"}), "all good");
  const json::value conditions = at(*upod, {"status", "conditions"});
  ASSERT_TRUE(conditions.is_array()) << json::serialize(*upod);
  ASSERT_EQ(conditions.as_array().size(), 3u) << conditions;  // PodScheduled, Ready and Synced
  for (const auto& c : conditions.as_array()) {
    EXPECT_EQ(c.at("lastProbeTime"), "1970-01-01T00:00:00Z") << c;
  }

  // A pod deleted at once comes back on the pinned node, without scheduling.
  ASSERT_TRUE(Cluster().MustKubectl({"delete", "-n", *ns, "pod", "web", "--force", "--grace-period=0"}).ok());
  ASSERT_TRUE(kube::envtest::Eventually([&] {
    pod = getObject(*ns, "pod", "web");
    return pod && at(*pod, {"metadata", "uid"}) != firstPodUID;
  })) << ctrl->Output();
  EXPECT_EQ(at(*pod, {"spec", "nodeName"}), "node-a");
  EXPECT_EQ(at(*pod, {"metadata", "labels", kNodeNameLabelKey}), "node-a");
  EXPECT_EQ(at(*pod, {"metadata", "ownerReferences"}).as_array().at(0).at("uid"), uid);

  // An UpdatablePod that names its node from the start gets its pod there.
  ASSERT_FALSE(Cluster().Apply("apiVersion: " + kGroup +
                               "/v1\nkind: UpdatablePod\nmetadata:\n"
                               "  name: pinned\n  namespace: " +
                               *ns +
                               "\n"
                               "spec:\n  nodeName: node-b\n  containers:\n  - name: main\n"
                               "    image: busybox:1.36\n"));
  ASSERT_TRUE(kube::envtest::Eventually([&] {
    auto p = getObject(*ns, "pod", "pinned");
    return p && at(*p, {"spec", "nodeName"}) == "node-b";
  })) << ctrl->Output();

  // Deleting the UpdatablePod leaves its pod to the garbage collector. Without a kubelet, a
  // pod bound to a node stays while it terminates: the deletion shows as its timestamp.
  ASSERT_TRUE(Cluster().MustKubectl({"delete", "-n", *ns, "updatablepod", "web"}).ok());
  EXPECT_TRUE(kube::envtest::Eventually([&] {
    pod = getObject(*ns, "pod", "web");
    return !pod || !at(*pod, {"metadata", "deletionTimestamp"}).is_null();
  })) << "the garbage collector left the pod of a deleted UpdatablePod";
  // A pod that terminates is left alone: no second one appears, and the UpdatablePod is gone.
  EXPECT_FALSE(getObject(*ns, "updatablepod", "web"));

  // The framework's reconcile metrics, for the controller the builder named.
  const std::string metrics = get(metricsPort, "/metrics").body;
  EXPECT_NE(metrics.find("controller_runtime_reconcile_total{controller=\"updatablepod\""), std::string::npos)
      << metrics.substr(0, 2000);

  // The manager logs through the program's logger, one step down and named.
  auto started = ctrl->FindEntry("starting manager");
  ASSERT_TRUE(started);
  EXPECT_EQ(started->at("level"), "info");
  EXPECT_EQ(started->size(), 3u) << json::serialize(*started);  // level, msg, time
  bool managerEntry = false;
  for (const auto& e : ctrl->LogEntries()) {
    const auto* logger = e.if_contains("logger");
    if (logger == nullptr || !logger->is_string()) continue;
    EXPECT_TRUE(logger->as_string().starts_with("manager")) << json::serialize(e);
    EXPECT_NE(e.at("level"), "info") << json::serialize(e);
    managerEntry = true;
  }
  EXPECT_TRUE(managerEntry) << ctrl->Log();

  ctrl->Signal(SIGTERM);
  EXPECT_EQ(ctrl->Wait(), 0) << ctrl->Output();
  auto stopping = ctrl->FindEntry("stopping kelp-ctrl...");
  ASSERT_TRUE(stopping) << ctrl->Output();
  EXPECT_EQ(stopping->at("level"), "warning");
}

TEST_F(KelpCtrlE2E, TakesTheKubeconfigFromTheEnvironmentAndStopsOnSigint) {
  auto p = CtrlProcess::Start(KELP_CTRL_BINARY,
                              {"--webhooks-enabled=false", "--metrics-address", "0", "--health-address", "0"},
                              {.env = {{"KUBECONFIG", Cluster().kubeconfig()}}});
  ASSERT_TRUE(p.ok()) << p.error().message();
  auto& ctrl = **p;
  ASSERT_TRUE(ctrl.WaitForOutput("starting manager")) << ctrl.Output();
  ctrl.Signal(SIGINT);
  EXPECT_EQ(ctrl.Wait(), 0) << ctrl.Output();
  EXPECT_TRUE(ctrl.FindEntry("stopping kelp-ctrl...")) << ctrl.Output();
}

TEST_F(KelpCtrlE2E, ServesTheWebhookFromTheCertificateDirectory) {
  namespace certs = kube::runtime::http::testing;
  const std::string certDir =
      (std::filesystem::temp_directory_path() / ("kelp-ctrl-certs-" + std::to_string(::getpid()))).string();
  std::filesystem::create_directories(certDir);
  struct RemoveAtEnd {
    std::string dir;
    ~RemoveAtEnd() {
      std::error_code ec;
      std::filesystem::remove_all(dir, ec);
    }
  } removeCerts{certDir};
  const auto cert = certs::MakeSelfSignedCertificate("kelp-ctrl-webhook");
  certs::WriteFileAtomically(certDir + "/tls.crt", cert.certPem);
  certs::WriteFileAtomically(certDir + "/tls.key", cert.keyPem);
  const int port = kube::envtest::FreePort();
  auto p = CtrlProcess::Start(
      KELP_CTRL_BINARY, {"--kubeconfig", Cluster().kubeconfig(), "--metrics-address", "0", "--health-address", "0",
                         "--webhooks-address", "127.0.0.1:" + std::to_string(port), "--webhooks-cert-dir", certDir});
  ASSERT_TRUE(p.ok()) << p.error().message();
  auto& ctrl = **p;
  ASSERT_TRUE(ctrl.WaitForOutput("starting manager")) << ctrl.Output();

  std::string group = kGroup;
  std::replace(group.begin(), group.end(), '.', '-');
  certs::TlsResult served;
  ASSERT_TRUE(kube::envtest::Eventually([&] {
    served = certs::TlsGet(port, cert.certPem, "/validate-" + group + "-v1-updatablepod");
    return served.error.empty();
  })) << served.error
      << "\n"
      << ctrl.Output();
  EXPECT_EQ(served.peerCommonName, "kelp-ctrl-webhook");
  EXPECT_NE(served.status, 404);
  EXPECT_EQ(certs::TlsGet(port, cert.certPem, "/elsewhere").status, 404);

  ctrl.Signal(SIGTERM);
  EXPECT_EQ(ctrl.Wait(), 0) << ctrl.Output();
}

TEST_F(KelpCtrlE2E, StartUpFailuresEndWithAFatalEntry) {
  // A kubeconfig path with a NUL character cannot go into the environment whole.
  const std::string nulConfig =
      (std::filesystem::temp_directory_path() / ("kelp-ctrl-nul-" + std::to_string(::getpid()) + ".json")).string();
  std::ofstream(nulConfig) << R"({"kubeconfig": "/tmp/a\u0000b"})";
  struct Case {
    std::string name;
    std::vector<std::string> args;
    std::string message;
    bool managerStarted = false;
  } cases[] = {
      // The kubeconfig does not exist: failing on it would mean the cluster was reached for.
      {"no colon",
       {"--kubeconfig", "/nonexistent/kubeconfig", "--webhooks-address", "9443"},
       "unable to split host:port: address 9443: missing port in address"},
      {"service name",
       {"--kubeconfig", "/nonexistent/kubeconfig", "--webhooks-address", "localhost:https"},
       "unable to convert port to int: strconv.Atoi: parsing \"https\": invalid syntax"},
      {"missing kubeconfig", {"--kubeconfig", "/nonexistent/kubeconfig"}, "unable to get config: "},
      {"NUL in the kubeconfig path", {"--config", nulConfig}, "unable to set kubeconfig env: setenv: invalid argument"},
      {"leader election outside a cluster",
       {"--kubeconfig", Cluster().kubeconfig(), "--leaderelection-enabled"},
       "unable to start manager: "},
      // The default certificate directory below the scratch TMPDIR holds no certificate.
      {"webhook without certificate",
       {"--kubeconfig", Cluster().kubeconfig(), "--webhooks-address", "127.0.0.1:0"},
       "problem running manager: ",
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto args = c.args;
    args.insert(args.end(), {"--metrics-address", "0", "--health-address", "0"});
    auto p = CtrlProcess::Start(KELP_CTRL_BINARY, args);
    ASSERT_TRUE(p.ok()) << p.error().message();
    EXPECT_EQ((*p)->Wait(), 1) << (*p)->Output();
    std::optional<json::object> fatal;
    for (auto& e : (*p)->LogEntries()) {
      if (e.at("level") == "fatal") fatal = e;
    }
    ASSERT_TRUE(fatal) << (*p)->Output();
    EXPECT_TRUE(std::string_view(fatal->at("msg").as_string()).starts_with(c.message)) << json::serialize(*fatal);
    EXPECT_EQ((*p)->FindEntry("starting manager").has_value(), c.managerStarted);
    EXPECT_FALSE((*p)->FindEntry("stopping kelp-ctrl..."));
  }
  std::filesystem::remove(nulConfig);
}

}  // namespace
}  // namespace kelp::cmd
