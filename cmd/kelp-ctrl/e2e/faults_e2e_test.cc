// The real kelp-ctrl binary through faults of its surroundings, each ending with nothing lost:
// every UpdatablePod converges to its last spec, with exactly one pod each and no pod without
// its UpdatablePod. kube-apiserver and etcd are killed (SIGKILL) and started again while
// UpdatablePods change before and after; the connections to the API server are cut while
// UpdatablePods change and etcd's history is compacted, so that the watches resume from a
// version gone (410) and must list again; and two reviews with maps of tens of thousands of
// entries go through the API server to the webhook while small reviews keep being answered.
// Times are printed for the record (convergence after a restart, answer times of the webhook).
//
// The control plane serves UpdatablePods without the API server's watch cache, so that their
// watches go to etcd and expire with its compaction, as any resource's do once a watch falls
// behind the cache's window.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <signal.h>
#include <unistd.h>
#include <yaml-cpp/yaml.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "base/http/testing/certs.h"
#include "cmd/kelp-ctrl/e2e/cluster_objects.h"
#include "cmd/kelp-ctrl/testing/ctrl_process.h"
#include "kube/envtest/environment.h"
#include "kube/envtest/process.h"
#include "kube/runtime/builder/tcp_relay.h"
#include "version/build_info.h"

namespace kelp::cmd::e2e {
namespace {

namespace fs = std::filesystem;
namespace certs = kube::runtime::http::testing;
using kube::envtest::Cluster;
using kube::envtest::Shutdown;
using testing::CtrlProcess;
using Clock = std::chrono::steady_clock;

const std::string kGroup = KELP_API_GROUP;

double secondsSince(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// What a fleet member's spec says at a version: the image tag, a label and an environment
// variable (a change of the latter rebuilds the pod, the others are patched in place).
std::string member(const std::string& ns, int i, int version) {
  const std::string v = std::to_string(version);
  return "apiVersion: " + kGroup + "/v1\nkind: UpdatablePod\nmetadata:\n  name: m" + std::to_string(i) +
         "\n  namespace: " + ns + "\n  labels:\n    version: \"" + v + "\"\n" +
         "spec:\n  containers:\n  - name: main\n    image: busybox:1." + v +
         "\n    env:\n    - name: VERSION\n      value: \"" + v + "\"\n";
}

// UpdatablePods m0 ... m(n-1) of one namespace, created and changed together or in part; the
// test keeps the version each was last given (0: not created yet).
class Fleet {
 public:
  Fleet(std::string ns, int n) : ns_(std::move(ns)), versions_(n, 0) {}

  // Gives members [from, to) version v, with one kubectl apply.
  kelp::Error Set(int from, int to, int version) {
    std::string yaml;
    for (int i = from; i < to; ++i) {
      yaml += "---\n" + member(ns_, i, version);
      versions_[i] = version;
    }
    return Apply(yaml);
  }
  kelp::Error SetAll(int version) { return Set(0, static_cast<int>(versions_.size()), version); }

  // Empty when every member created has exactly one pod, owned by it, not being deleted, with the
  // member's last image, label and environment, and no other pod is in the namespace;
  // otherwise what is not so yet.
  std::string Differences() const {
    auto upods = ListObjects(ns_, "updatablepods");
    auto pods = ListObjects(ns_, "pods");
    if (!upods || !pods) return "unable to list";
    std::string diff;
    std::size_t created = 0;
    for (std::size_t i = 0; i < versions_.size(); ++i) {
      if (versions_[i] == 0) continue;
      ++created;
      const std::string name = "m" + std::to_string(i), v = std::to_string(versions_[i]);
      auto u = upods->find(name);
      if (u == upods->end()) {
        diff += name + ": no UpdatablePod; ";
        continue;
      }
      auto p = pods->find(name);
      if (p == pods->end()) {
        diff += name + ": no pod; ";
        continue;
      }
      const json::object& pod = p->second;
      const json::value owners = ValueAt(pod, {"metadata", "ownerReferences"});
      const bool owned = owners.is_array() && owners.as_array().size() == 1 &&
                         owners.as_array()[0].at("uid") == ValueAt(u->second, {"metadata", "uid"});
      if (!owned) diff += name + ": pod not owned by its UpdatablePod; ";
      if (Deleting(pod)) diff += name + ": pod being deleted; ";
      if (ImageOf(pod) != "busybox:1." + v) diff += name + ": image " + ImageOf(pod) + " for version " + v + "; ";
      if (Text(ValueAt(pod, {"metadata", "labels", "version"})) != v)
        diff += name + ": label not at version " + v + "; ";
      if (EnvOf(pod, "VERSION") != v)
        diff += name + ": environment " + EnvOf(pod, "VERSION") + " for version " + v + "; ";
    }
    for (const auto& [name, pod] : *pods) {
      if (!upods->contains(name)) diff += "orphan pod " + name + "; ";
    }
    if (pods->size() != created) diff += std::to_string(pods->size()) + " pods; ";
    return diff;
  }

  // Waits until Differences() is empty; the seconds it took, or a negative number when it did
  // not happen within limit.
  double AwaitConverged(std::chrono::seconds limit, std::string& last) const {
    const auto start = Clock::now();
    const bool done = kube::envtest::Eventually([&] { return (last = Differences()).empty(); }, limit,
                                                std::chrono::milliseconds(200));
    return done ? secondsSince(start) : -1;
  }

  const std::string& Ns() const { return ns_; }

 private:
  std::string ns_;
  std::vector<int> versions_;
};

class KelpCtrlFaultsE2E : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    kelp::Error err = Cluster().ApplyFile(kube::envtest::SourceDir() + "/config/crd/" + kGroup + "_updatablepods.yaml");
    ASSERT_FALSE(err) << err.message();
  }

  void SetUp() override {
    auto ns = Cluster().CreateNamespace("faults");
    ASSERT_TRUE(ns.ok()) << ns.error().message();
    ns_ = *ns;
  }

  // kelp-ctrl without metrics and health servers (and, unless extra enables it, without
  // webhook), with a long regular requeue so that only what it watches drives it: a lost
  // event stays lost for the length of the test.
  std::unique_ptr<CtrlProcess> start(const std::string& kubeconfig, std::vector<std::string> extra = {}) {
    std::vector<std::string> args = {"--kubeconfig",     kubeconfig, "--metrics-address", "0",
                                     "--health-address", "0",        "--requeue",         "10m"};
    if (std::find(extra.begin(), extra.end(), "--webhooks-address") == extra.end()) {
      args.push_back("--webhooks-enabled=false");
    }
    args.insert(args.end(), extra.begin(), extra.end());
    auto p = CtrlProcess::Start(KELP_CTRL_BINARY, args);
    EXPECT_TRUE(p.ok()) << p.error().message();
    if (!p.ok()) return nullptr;
    EXPECT_TRUE((*p)->WaitForOutput("starting manager")) << (*p)->Output();
    return std::move(*p);
  }

  // A server of the control plane is stopped (by fault) and started again while kelp-ctrl runs:
  // members changed just before are acted on, and so are those changed as soon as the server
  // is back. Prints the time from the server being back to everything converged.
  void survivesARestart(const std::string& what, const std::function<kelp::Error()>& restart) {
    auto ctrl = start(Cluster().kubeconfig());
    ASSERT_TRUE(ctrl);
    Fleet fleet(ns_, 8);
    ASSERT_FALSE(fleet.SetAll(1));
    std::string diff;
    ASSERT_GE(fleet.AwaitConverged(std::chrono::seconds(60), diff), 0) << diff << "\n" << ctrl->Output();

    ASSERT_FALSE(fleet.SetAll(2));  // under way when the server goes
    const auto stopped = Clock::now();
    ASSERT_FALSE(restart());
    const double down = secondsSince(stopped);
    const auto back = Clock::now();
    ASSERT_FALSE(fleet.Set(0, 4, 3));  // while kelp-ctrl still reconnects
    const double took = fleet.AwaitConverged(std::chrono::seconds(120), diff);
    ASSERT_GE(took, 0) << "not converged after " << what << ": " << diff << "\n" << ctrl->Output();
    std::printf("%s: restart took %.1f s; converged %.1f s after the server was back\n", what.c_str(), down,
                secondsSince(back));
    RecordProperty("converged_seconds", std::to_string(secondsSince(back)));
    EXPECT_TRUE(ctrl->Running()) << ctrl->Output();
    ctrl->Signal(SIGTERM);
    EXPECT_EQ(ctrl->Wait(), 0) << ctrl->Output();
  }

  std::string ns_;
};

TEST_F(KelpCtrlFaultsE2E, LosesNothingWhenTheAPIServerIsKilled) {
  survivesARestart("kube-apiserver killed", [] { return Cluster().RestartAPIServer(Shutdown::kKill); });
}

TEST_F(KelpCtrlFaultsE2E, LosesNothingWhenEtcdIsKilled) {
  survivesARestart("etcd killed", [] { return Cluster().RestartEtcd(Shutdown::kKill); });
}

// The admin kubeconfig, its server replaced by 127.0.0.1:port (the API server's certificate
// names 127.0.0.1, so TLS is verified as before).
std::string kubeconfigVia(int port, const std::string& path) {
  std::ifstream in(Cluster().kubeconfig());
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  text = std::regex_replace(text, std::regex("server: https://127\\.0\\.0\\.1:[0-9]+"),
                            "server: https://127.0.0.1:" + std::to_string(port));
  std::ofstream(path) << text;
  fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write);
  return path;
}

int apiServerPort() {
  const std::string& server = Cluster().Server();
  return std::stoi(server.substr(server.rfind(':') + 1));
}

// The watch answer for UpdatablePods of ns from resourceVersion on: an error event with 410
// when the version is gone.
std::string watchFrom(const std::string& ns, const std::string& resourceVersion) {
  auto r = Cluster().Kubectl({"get", "--raw",
                              "/apis/" + kGroup + "/v1/namespaces/" + ns +
                                  "/updatablepods?watch=1&timeoutSeconds=1&resourceVersion=" + resourceVersion});
  return r.ok() ? r->out + r->err : r.error().message();
}

// The connections to the API server are cut for a while; meanwhile members change, one is
// created and etcd's history is compacted. kelp-ctrl's watch of UpdatablePods resumes from a
// version that is gone (410), lists again, and acts on every change of the gap.
TEST_F(KelpCtrlFaultsE2E, ActsOnChangesOfAWatchGapAfterCompaction) {
  kube::runtime::testing::TcpRelay relay(apiServerPort());
  const std::string kubeconfig = kubeconfigVia(
      relay.Port(),
      (fs::temp_directory_path() / ("kelp-faults-" + std::to_string(::getpid()) + ".kubeconfig")).string());
  auto ctrl = start(kubeconfig);
  ASSERT_TRUE(ctrl);
  Fleet fleet(ns_, 6);
  ASSERT_FALSE(fleet.Set(0, 5, 1));  // m5 comes during the gap
  std::string diff;
  ASSERT_GE(fleet.AwaitConverged(std::chrono::seconds(60), diff), 0) << diff << "\n" << ctrl->Output();
  // (kubectl get would answer a List of its own, without the server's version.)
  auto before = KubectlJSON({"get", "--raw", "/apis/" + kGroup + "/v1/namespaces/" + ns_ + "/updatablepods"});
  ASSERT_TRUE(before);
  const std::string versionBefore = Text(ValueAt(*before, {"metadata", "resourceVersion"}));
  ASSERT_FALSE(versionBefore.empty());

  relay.Refuse(true);
  const auto cut = Clock::now();
  ASSERT_FALSE(fleet.Set(0, 3, 2));
  ASSERT_FALSE(fleet.Set(5, 6, 2));
  auto compacted = Cluster().CompactEtcd();
  ASSERT_TRUE(compacted.ok()) << compacted.error().message();
  const std::string gone = watchFrom(ns_, versionBefore);
  EXPECT_NE(gone.find("\"code\":410"), std::string::npos) << "a watch from before the gap is not gone: " << gone;
  std::this_thread::sleep_for(std::chrono::seconds(3));  // kelp-ctrl's retries meet the gap
  relay.Refuse(false);
  const auto back = Clock::now();
  const double took = fleet.AwaitConverged(std::chrono::seconds(120), diff);
  ASSERT_GE(took, 0) << "not converged after the gap: " << diff << "\n" << ctrl->Output();
  std::printf("watch gap of %.1f s with compaction: converged %.1f s after the connections were back\n",
              std::chrono::duration<double>(back - cut).count(), secondsSince(back));
  EXPECT_TRUE(ctrl->Running()) << ctrl->Output();
  ctrl->Signal(SIGTERM);
  EXPECT_EQ(ctrl->Wait(), 0) << ctrl->Output();
  fs::remove(kubeconfig);
}

std::string base64(const std::string& data) {
  std::string out(4 * ((data.size() + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(data.data()), static_cast<int>(data.size()));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

// The generated webhook configuration named name, calling url and trusting caPEM, for
// namespace ns only.
std::string webhookConfiguration(const std::string& name, const std::string& url, const std::string& caPEM,
                                 const std::string& ns) {
  YAML::Node doc = YAML::LoadFile(KELP_WEBHOOK_CONFIG_GENERATED);
  doc["metadata"]["name"] = name;
  for (auto w : doc["webhooks"]) {
    YAML::Node client;
    client["url"] = url + w["clientConfig"]["service"]["path"].as<std::string>();
    client["caBundle"] = base64(caPEM);
    w["clientConfig"] = client;
    w["namespaceSelector"]["matchLabels"]["kubernetes.io/metadata.name"] = ns;
  }
  YAML::Emitter out;
  out << doc;
  return out.c_str();
}

// An answer to a request sent with curl.
struct Answer {
  int status = 0;
  double seconds = 0;  // curl's time for the request alone
  std::string body;
};

// POSTs a JSON body to url with curl and the TLS arguments given.
Answer post(const std::string& url, const std::string& body, const std::vector<std::string>& tls) {
  std::vector<std::string> argv{"curl", "-sS", "--max-time", "90"};
  argv.insert(argv.end(), tls.begin(), tls.end());
  argv.insert(argv.end(), {"-X", "POST", "-H", "Content-Type: application/json", "--data-binary", "@-", "-w",
                           "\n%{http_code} %{time_total}", url});
  auto r = kube::envtest::RunProcess(argv, {.stdinData = body});
  Answer a;
  if (!r.ok()) {
    a.body = r.error().message();
    return a;
  }
  const auto nl = r->out.rfind('\n');
  a.body = nl == std::string::npos ? r->out + r->err : r->out.substr(0, nl);
  std::sscanf(r->out.c_str() + (nl == std::string::npos ? 0 : nl + 1), "%d %lf", &a.status, &a.seconds);
  return a;
}

// POSTs body to path of the API server, with the admin's credentials.
Answer post(const std::string& path, const std::string& body) {
  const std::string pki = Cluster().StateDir() + "/pki/";
  return post(Cluster().Server() + path, body,
              {"--cacert", pki + "ca.crt", "--cert", pki + "admin.crt", "--key", pki + "admin.key"});
}

// A small valid UpdatablePod as JSON.
std::string smallUpdatablePod(const std::string& ns, const std::string& name) {
  return R"({"apiVersion":")" + kGroup + R"(/v1","kind":"UpdatablePod","metadata":{"name":")" + name +
         R"(","namespace":")" + ns + R"("},"spec":{"containers":[{"name":"main","image":"busybox:1.36"}]}})";
}

// An UpdatablePod whose pod template's nodeSelector holds n entries with short keys and empty
// values (11 bytes each: 200k entries would stay within the API server's 3 MiB body limit).
std::string bigUpdatablePod(const std::string& ns, const std::string& name, int n) {
  std::string selector;
  selector.reserve(static_cast<std::size_t>(n) * 12);
  static const char digits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
  for (int i = 0; i < n; ++i) {
    std::string key = "k";
    for (int v = i; v > 0 || key.size() == 1; v /= 36) key += digits[v % 36];
    selector += (i > 0 ? ",\"" : "\"") + key + "\":\"\"";
  }
  return R"({"apiVersion":")" + kGroup + R"(/v1","kind":"UpdatablePod","metadata":{"name":")" + name +
         R"(","namespace":")" + ns + R"("},"spec":{"nodeSelector":{)" + selector +
         R"(},"containers":[{"name":"main","image":"busybox:1.36"}]}})";
}

// A CREATE review of a small valid UpdatablePod, as the API server sends it.
std::string smallReview(const std::string& ns, int i) {
  return R"({"apiVersion":"admission.k8s.io/v1","kind":"AdmissionReview","request":{"uid":"small-)" +
         std::to_string(i) + R"(","kind":{"group":")" + kGroup +
         R"(","version":"v1","kind":"UpdatablePod"},"operation":"CREATE","name":"small","namespace":")" + ns +
         R"(","object":)" + smallUpdatablePod(ns, "small") + "}}";
}

// Two creates whose objects carry a huge map reach kelp-ctrl's webhook through the API server at
// once, while small creates keep coming through the API server and small reviews straight to
// the webhook: the webhook answers every small review within a second and the API server
// admits every small create; of the big ones, the one within the webhook's bound is judged, the
// one beyond it is refused with a message that says so.
//
// 200k entries, the worst case the webhook is built for, cannot reach it through the API server:
// the API server's own handling of one object grows faster than linearly with its entries (here
// 10k 0.8 s, 25k 2.9 s, 50k 10.7 s for a dry-run create without any webhook) and runs out of its
// request time at 200k, before any webhook is called. (The webhook's own test sends 200k-entry
// reviews to it directly.) The object in the review carries each entry twice, in the map and in
// managedFields, so 40k entries are judged and 55k are beyond the webhook's 100000 values.
TEST_F(KelpCtrlFaultsE2E, TwoHugeReviewsThroughTheAPIServerStallNoOtherReview) {
  const fs::path certDir = fs::temp_directory_path() / ("kelp-faults-certs-" + std::to_string(::getpid()));
  fs::create_directories(certDir);
  const auto cert = certs::MakeSelfSignedCertificate("kelp-ctrl-webhook");
  certs::WriteFileAtomically((certDir / "tls.crt").string(), cert.certPem);
  certs::WriteFileAtomically((certDir / "tls.key").string(), cert.keyPem);
  const std::string caFile = (certDir / "ca.crt").string();
  std::ofstream(caFile) << cert.certPem;
  const int port = kube::envtest::FreePort();
  auto ctrl = start(Cluster().kubeconfig(), {"--webhooks-address", "127.0.0.1:" + std::to_string(port),
                                             "--webhooks-cert-dir", certDir.string()});
  ASSERT_TRUE(ctrl);
  const std::string configuration = "kelp-faults-" + std::to_string(::getpid());
  ASSERT_FALSE(Cluster().Apply(
      webhookConfiguration(configuration, "https://127.0.0.1:" + std::to_string(port), cert.certPem, ns_)));
  const std::string path = "/apis/" + kGroup + "/v1/namespaces/" + ns_ + "/updatablepods?dryRun=All";
  std::string group = kGroup;
  std::replace(group.begin(), group.end(), '.', '-');
  const std::string webhookURL =
      "https://127.0.0.1:" + std::to_string(port) + "/validate-" + group + "-v1-updatablepod";
  // The API server calls the webhook once it has read the configuration.
  Answer bad;
  ASSERT_TRUE(kube::envtest::Eventually([&] {
    bad = post(path, R"({"apiVersion":")" + kGroup +
                         R"(/v1","kind":"UpdatablePod","metadata":{"name":"bad","namespace":")" + ns_ +
                         R"("},"spec":{"containers":[]}})");
    return bad.body.find("denied the request") != std::string::npos;
  })) << bad.status
      << " " << bad.body << "\n"
      << ctrl->Output();

  const int entries[2] = {40000, 55000};
  Answer bigAnswers[2];
  std::atomic<int> running{2};
  const auto started = Clock::now();
  std::vector<std::jthread> senders;
  senders.reserve(2);

  for (int i = 0; i < 2; ++i) {
    senders.emplace_back([&, i] {
      bigAnswers[i] = post(path, bigUpdatablePod(ns_, "big-" + std::to_string(i), entries[i]));
      --running;
    });
  }
  std::vector<Answer> creates, reviews;
  for (int i = 0; running > 0 || i < 5; ++i) {
    creates.push_back(post(path, smallUpdatablePod(ns_, "small-" + std::to_string(i))));
    reviews.push_back(post(webhookURL, smallReview(ns_, i), {"--cacert", caFile}));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  senders.clear();
  const double bigSeconds = secondsSince(started);

  double slowestCreate = 0, slowestReview = 0;
  for (const auto& a : creates) {
    EXPECT_EQ(a.status, 201) << a.body;
    slowestCreate = std::max(slowestCreate, a.seconds);
  }
  for (const auto& a : reviews) {
    EXPECT_EQ(a.status, 200) << a.body;
    EXPECT_NE(a.body.find("\"allowed\":true"), std::string::npos) << a.body;
    slowestReview = std::max(slowestReview, a.seconds);
  }
  std::printf(
      "big creates of %d and %d entries answered in %.1f s and %.1f s (%.1f s in all); meanwhile %zu "
      "small creates, slowest %.2f s, and %zu reviews straight to the webhook, slowest %.3f s\n",
      entries[0], entries[1], bigAnswers[0].seconds, bigAnswers[1].seconds, bigSeconds, creates.size(), slowestCreate,
      reviews.size(), slowestReview);
  EXPECT_LT(slowestReview, 1.0) << "a small review waited behind the big ones";
  EXPECT_EQ(bigAnswers[0].status, 201) << bigAnswers[0].body.substr(0, 2000);
  EXPECT_NE(bigAnswers[1].status, 201);
  EXPECT_NE(bigAnswers[1].body.find("more than 100000 values"), std::string::npos)
      << bigAnswers[1].status << " " << bigAnswers[1].body.substr(0, 2000);
  boost::system::error_code ec;
  const json::value refusal = json::parse(bigAnswers[1].body, ec);
  if (!ec && refusal.is_object()) {
    std::printf("the %d-entry create is refused: %d %s\n", entries[1], bigAnswers[1].status,
                Text(ValueAt(refusal.as_object(), {"message"})).c_str());
  }
  EXPECT_TRUE(ctrl->Running()) << ctrl->Output();

  (void)Cluster().Kubectl({"delete", "validatingwebhookconfiguration", configuration, "--ignore-not-found"});
  ctrl->Signal(SIGTERM);
  EXPECT_EQ(ctrl->Wait(), 0) << ctrl->Output();
  fs::remove_all(certDir);
}

}  // namespace
}  // namespace kelp::cmd::e2e

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::AddGlobalTestEnvironment(new kube::envtest::Environment(
      {.apiserverArgs = {"--watch-cache-sizes=updatablepods." + kelp::cmd::e2e::kGroup + "#0"}}));
  return RUN_ALL_TESTS();
}
