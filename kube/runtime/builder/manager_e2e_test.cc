// The runtime against a real control plane: the cache (also over connections that go silent),
// a controller built with the builder, the watch from an expired version, leader election
// between processes (also a leader paused past its lease) and the metrics.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <thread>

#include "base/http/testing/client.h"
#include "kube/api/corev1.h"
#include "kube/client/config_loader.h"
#include "kube/envtest/environment.h"
#include "kube/envtest/helpers.h"
#include "kube/runtime/builder/builder.h"
#include "kube/runtime/builder/tcp_relay.h"
#include "kube/runtime/client/controller_reference.h"

extern char** environ;

namespace kube::runtime {
namespace {

using api::corev1::ConfigMap;
using api::corev1::Pod;
using api::corev1::PodList;

std::string podYaml(const std::string& ns, const std::string& name, const std::string& extraMeta = "") {
  return "apiVersion: v1\nkind: Pod\nmetadata:\n  name: " + name + "\n  namespace: " + ns + "\n" + extraMeta +
         "spec:\n  containers:\n  - name: main\n    image: busybox:1.36\n";
}

TEST(CacheE2E, SeesCreatesUpdatesAndDeletesOfPodsAndIndexesThem) {
  auto& cluster = envtest::Cluster();
  auto ns = cluster.CreateNamespace("cache");
  ASSERT_TRUE(ns.ok()) << ns.error().message();
  auto rest = kube::client::RestClient::New(kube::envtest::ClusterConfig());
  ASSERT_TRUE(rest.ok());
  Cache cache(**rest, {});
  ASSERT_FALSE(cache.IndexField<Pod>("tier", [](const Pod& p) {
    auto it = p.metadata.labels.find("tier");
    return it == p.metadata.labels.end() ? std::vector<std::string>{} : std::vector<std::string>{it->second};
  }));
  std::jthread run([&](std::stop_token stop) { (void)cache.Start(stop); });
  ASSERT_FALSE(cache.AwaitReady(run.get_stop_token()));

  ASSERT_FALSE(cluster.Apply(podYaml(*ns, "web", "  labels:\n    tier: front\n")));
  Pod pod;
  ASSERT_TRUE(kube::envtest::Eventually([&] { return cache.Get({*ns, "web"}, pod).ok(); }));
  EXPECT_TRUE(pod.metadata.managedFields.empty());
  EXPECT_EQ(pod.spec.containers[0].image, "busybox:1.36");

  ASSERT_TRUE(cluster.MustKubectl({"-n", *ns, "label", "pod", "web", "tier=back", "--overwrite"}).ok());
  ASSERT_TRUE(kube::envtest::Eventually([&] {
    return cache.Get({*ns, "web"}, pod).ok() && pod.metadata.labels["tier"] == "back";
  }));
  std::vector<Pod> found;
  ASSERT_FALSE(cache.ByIndex<Pod>("tier", "back", found));
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].metadata.name, "web");
  ASSERT_FALSE(cache.ByIndex<Pod>("tier", "front", found));
  EXPECT_TRUE(found.empty());

  ASSERT_TRUE(cluster.MustKubectl({"-n", *ns, "delete", "pod", "web", "--grace-period=0", "--force"}).ok());
  ASSERT_TRUE(kube::envtest::Eventually([&] { return kube::client::IsNotFound(cache.Get({*ns, "web"}, pod)); }));
}

TEST(CacheE2E, CatchesUpWithChangesAfterTheAPIServerRestarts) {
  auto& cluster = envtest::Cluster();
  auto ns = cluster.CreateNamespace("restart");
  ASSERT_TRUE(ns.ok()) << ns.error().message();
  auto rest = kube::client::RestClient::New(kube::envtest::ClusterConfig());
  ASSERT_TRUE(rest.ok());
  Cache cache(**rest, {});
  std::jthread run([&](std::stop_token stop) { (void)cache.Start(stop); });
  ASSERT_FALSE(cache.AwaitReady(run.get_stop_token()));
  ASSERT_FALSE(cluster.Apply(podYaml(*ns, "before") + "---\n" + podYaml(*ns, "doomed")));
  Pod pod;
  ASSERT_TRUE(kube::envtest::Eventually([&] {
    return cache.Get({*ns, "before"}, pod).ok() && cache.Get({*ns, "doomed"}, pod).ok();
  }));

  ASSERT_FALSE(cluster.RestartAPIServer());
  // Changes made while the cache's watch is broken or backing off must all arrive.
  ASSERT_FALSE(cluster.Apply(podYaml(*ns, "after")));
  ASSERT_TRUE(cluster.MustKubectl({"-n", *ns, "label", "pod", "before", "moved=yes"}).ok());
  ASSERT_TRUE(cluster.MustKubectl({"-n", *ns, "delete", "pod", "doomed", "--grace-period=0", "--force"}).ok());

  EXPECT_TRUE(kube::envtest::Eventually(
      [&] {
        return cache.Get({*ns, "after"}, pod).ok() && kube::client::IsNotFound(cache.Get({*ns, "doomed"}, pod)) &&
               cache.Get({*ns, "before"}, pod).ok() && pod.metadata.labels["moved"] == "yes";
      },
      std::chrono::seconds(60)));
  PodList list;
  ASSERT_FALSE(cache.List<Pod>(list, *ns));
  EXPECT_EQ(list.items.size(), 2u) << "no pod lost or duplicated";
}

// The API server's port, from the cluster's "https://127.0.0.1:<port>".
int apiServerPort() {
  const std::string& host = kube::envtest::ClusterConfig().host;
  return std::stoi(host.substr(host.rfind(':') + 1));
}

// Connections to the API server that go silent (a middlebox dropped them without a word) while
// new ones work: the cache's watch notices the silence, watches again on a new connection and
// catches up with what changed meanwhile, losing nothing.
TEST(CacheE2E, NoticesAWatchGoneSilentAndCatchesUp) {
  auto& cluster = envtest::Cluster();
  auto ns = cluster.CreateNamespace("silent");
  ASSERT_TRUE(ns.ok()) << ns.error().message();
  testing::TcpRelay relay(apiServerPort());
  kube::client::Config config = kube::envtest::ClusterConfig();
  config.host = "https://127.0.0.1:" + std::to_string(relay.Port());
  auto rest = kube::client::RestClient::New(config);
  ASSERT_TRUE(rest.ok());
  // The silence limit shortened from 90 s to keep the test short.
  const auto silence = std::chrono::seconds(10);
  Cache cache(**rest, {.informer = {.watchSilenceTimeout = silence}});
  std::jthread run([&](std::stop_token stop) { (void)cache.Start(stop); });
  ASSERT_FALSE(cache.AwaitReady(run.get_stop_token()));
  ASSERT_FALSE(cluster.Apply(podYaml(*ns, "before")));
  Pod pod;
  ASSERT_TRUE(kube::envtest::Eventually([&] { return cache.Get({*ns, "before"}, pod).ok(); }));

  // The list's connection and the watch's own: once both are open, a pod created now reaches
  // the cache through the watch.
  ASSERT_TRUE(kube::envtest::Eventually([&] { return relay.Connections() >= 2; }));
  ASSERT_FALSE(cluster.Apply(podYaml(*ns, "watched")));
  ASSERT_TRUE(kube::envtest::Eventually([&] { return cache.Get({*ns, "watched"}, pod).ok(); }));
  relay.SilenceOpenConnections();
  const auto silenced = std::chrono::steady_clock::now();
  ASSERT_FALSE(cluster.Apply(podYaml(*ns, "after")));
  ASSERT_TRUE(cluster.MustKubectl({"-n", *ns, "label", "pod", "before", "moved=yes"}).ok());
  ASSERT_TRUE(kube::envtest::Eventually(
      [&] {
        return cache.Get({*ns, "after"}, pod).ok() && cache.Get({*ns, "before"}, pod).ok() &&
               pod.metadata.labels["moved"] == "yes";
      },
      std::chrono::seconds(120)));
  const auto took = std::chrono::steady_clock::now() - silenced;
  std::printf("silent watch: caught up %.1f s after the connections went silent (limit %lld s)\n",
              std::chrono::duration<double>(took).count(), static_cast<long long>(silence.count()));
  EXPECT_GE(took, silence - std::chrono::seconds(1)) << "caught up before the watch could know";
  EXPECT_LT(took, silence + std::chrono::seconds(30));
  PodList list;
  ASSERT_FALSE(cache.List<Pod>(list, *ns));
  EXPECT_EQ(list.items.size(), 3u) << "no pod lost or duplicated";
  run.request_stop();
}

// A watch from a version the server no longer keeps answers 410 Gone (the informer then lists
// again). The API server's watch cache starts at the version it first lists, so once the server
// has restarted (an earlier test restarts it) version 1 is gone from it; run alone, the test
// compacts etcd's history and restarts the server itself.
TEST(ListerWatcherE2E, WatchFromAnExpiredVersionAnswersGone) {
  auto rest = kube::client::RestClient::New(kube::envtest::ClusterConfig());
  ASSERT_TRUE(rest.ok());
  RestListerWatcher<Pod> lw(**rest);
  auto watchFromOne = [&] {
    ListOptions options;
    options.resourceVersion = "1";
    options.timeoutSeconds = 5;
    std::stop_source stop;
    return lw.Watch(
        options, [](WatchEvent<Pod>&&) { return true; }, stop.get_token());
  };
  kelp::Error err = watchFromOne();
  if (!err) {
    auto& cluster = envtest::Cluster();
    ASSERT_TRUE(cluster.CompactEtcd().ok());
    ASSERT_FALSE(cluster.RestartAPIServer());
    // Until its watch cache is ready the server may ask to come back later.
    kube::envtest::Eventually([&] {
      err = watchFromOne();
      return !kube::client::IsTooManyRequests(err);
    });
  }
  EXPECT_TRUE(kube::client::IsGone(err) || kube::client::IsResourceExpired(err)) << err.message();

  auto page = lw.List({.limit = 1});
  ASSERT_TRUE(page.ok()) << page.error().message();
  EXPECT_FALSE(page->resourceVersion.empty());
}

// Records the requests it is asked to reconcile.
class RecordingReconciler final : public Reconciler {
 public:
  std::pair<ReconcileResult, kelp::Error> Reconcile(std::stop_token, const Request& request) override {
    std::lock_guard lock(mu_);
    seen_.insert(request.key.String());
    return {};
  }
  bool Saw(const std::string& key) {
    std::lock_guard lock(mu_);
    return seen_.contains(key);
  }
  void Clear() {
    std::lock_guard lock(mu_);
    seen_.clear();
  }

 private:
  std::mutex mu_;
  std::set<std::string> seen_;
};

TEST(ManagerE2E, BuilderReconcilesTheOwnerOfOwnedObjectsAndServesMetrics) {
  auto& cluster = envtest::Cluster();
  auto ns = cluster.CreateNamespace("builder");
  ASSERT_TRUE(ns.ok()) << ns.error().message();
  auto mgr = Manager::New(kube::envtest::ClusterConfig(),
                          {.metricsBindAddress = "127.0.0.1:0", .healthProbeBindAddress = "127.0.0.1:0"});
  ASSERT_TRUE(mgr.ok()) << mgr.error().message();
  auto reconciler = std::make_shared<RecordingReconciler>();
  ASSERT_FALSE(NewControllerManagedBy(**mgr).For<ConfigMap>().Owns<Pod>().Complete(reconciler));
  EXPECT_TRUE(NewControllerManagedBy(**mgr).For<ConfigMap>().Complete(reconciler)) << "a second configmap controller";
  ASSERT_FALSE((*mgr)->AddReadyzCheck("ping", healthz::Ping));
  kelp::Error result;
  std::jthread run([&](std::stop_token stop) { result = (*mgr)->Start(stop); });

  ASSERT_FALSE(cluster.Apply("apiVersion: v1\nkind: ConfigMap\nmetadata:\n  name: owner\n  namespace: " + *ns + "\n"));
  ASSERT_TRUE(kube::envtest::Eventually([&] { return reconciler->Saw(*ns + "/owner"); }));
  ConfigMap owner;
  ASSERT_TRUE(kube::envtest::Eventually([&] { return (*mgr)->GetClient().Get({*ns, "owner"}, owner).ok(); }));

  // A pod controlled by the ConfigMap queues the ConfigMap; create it through the client.
  reconciler->Clear();
  Pod pod;
  pod.metadata.namespace_ = *ns;
  pod.metadata.name = "owned";
  api::corev1::Container c;
  c.name = "main";
  c.image = "busybox:1.36";
  pod.spec.containers.push_back(c);
  ASSERT_FALSE(SetControllerReference(owner, pod, (*mgr)->GetScheme()));
  ASSERT_FALSE((*mgr)->GetClient().Create(pod));
  EXPECT_FALSE(pod.metadata.uid.empty());
  ASSERT_TRUE(kube::envtest::Eventually([&] { return reconciler->Saw(*ns + "/owner"); }));

  // A pod that names the ConfigMap without controlling it queues nothing. (It names an owner
  // that exists, or the garbage collector would remove it as an orphan at once.)
  reconciler->Clear();
  ASSERT_FALSE(cluster.Apply(podYaml(*ns, "stranger",
                                     "  ownerReferences:\n  - apiVersion: v1\n    kind: ConfigMap\n"
                                     "    name: owner\n    uid: " +
                                         owner.metadata.uid + "\n")));
  ASSERT_TRUE(kube::envtest::Eventually([&] {
    Pod p;
    return (*mgr)->GetClient().Get({*ns, "stranger"}, p).ok();
  }));
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_FALSE(reconciler->Saw(*ns + "/owner"));

  http::testing::RawConnection conn((*mgr)->MetricsPort());
  ASSERT_TRUE(conn.Send("GET /metrics HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n"));
  auto metrics = conn.ReadResponse();
  ASSERT_TRUE(metrics.has_value());
  EXPECT_NE(metrics->body.find("controller_runtime_reconcile_total{controller=\"configmap\""), std::string::npos);
  EXPECT_NE(metrics->body.find("workqueue_adds_total{controller=\"configmap\",name=\"configmap\"}"), std::string::npos);
  // Labels are written in name order.
  EXPECT_NE(metrics->body.find("rest_client_requests_total{code=\"200\",host=\"127.0.0.1:"), std::string::npos);
  EXPECT_NE(metrics->body.find("rest_client_request_duration_seconds_count{host=\"127.0.0.1:"), std::string::npos);
  http::testing::RawConnection ready((*mgr)->HealthPort());
  ASSERT_TRUE(ready.Send("GET /readyz/ping HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n"));
  auto readyz = ready.ReadResponse();
  ASSERT_TRUE(readyz.has_value());
  EXPECT_EQ(readyz->status, 200);

  run.request_stop();
  run.join();
  EXPECT_FALSE(result) << result.message();
}

TEST(ManagerE2E, LeaderElectionOutsideAClusterFails) {
  auto mgr = Manager::New(kube::envtest::ClusterConfig(), {.leaderElection = true,
                                                           .leaderElectionID = "leaderelection-kelp-ctrl",
                                                           .leaderElectionNamespaceFile = "/nonexistent/namespace",
                                                           .metricsBindAddress = "0"});
  ASSERT_FALSE(mgr.ok());
  EXPECT_NE(mgr.error().message().find("unable to find leader election namespace"), std::string::npos);
}

pid_t spawnChild(const std::vector<std::string>& args, const std::string& log) {
  std::vector<char*> argv;
  argv.reserve(args.size());

  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  pid_t pid = -1;
  if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

// Two manager children competing for one lock in a fresh namespace; each creates its marker
// file once it leads. Both are killed at the end unless a test ended them.
struct TwoManagers {
  std::filesystem::path dir;
  std::vector<pid_t> pids;
  std::vector<std::filesystem::path> markers;

  explicit TwoManagers(const std::string& prefix) {
    auto& cluster = envtest::Cluster();
    auto ns = cluster.CreateNamespace(prefix);
    EXPECT_TRUE(ns.ok()) << ns.error().message();
    nsName = ns.ok() ? *ns : "";
    dir = std::filesystem::temp_directory_path() / ("kelp-" + prefix + "-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    std::ofstream(dir / "namespace") << nsName << "\n";
    for (int i = 0; i < 2; ++i) {
      markers.push_back(dir / ("leading-" + std::to_string(i)));
      pids.push_back(
          spawnChild({KELP_MANAGER_CHILD, cluster.kubeconfig(), (dir / "namespace").string(), markers.back().string()},
                     (dir / ("log-" + std::to_string(i))).string()));
      EXPECT_GT(pids.back(), 0);
    }
  }
  ~TwoManagers() {
    for (pid_t pid : pids) {
      if (pid > 0 && kill(pid, SIGKILL) == 0) waitpid(pid, nullptr, 0);
    }
    std::filesystem::remove_all(dir);
  }
  bool Leading(int i) const { return std::filesystem::exists(markers[i]); }
  // Ends child i with sig and reaps it; returns its wait status.
  int End(int i, int sig) {
    int status = 0;
    kill(pids[i], sig);
    waitpid(pids[i], &status, 0);
    pids[i] = -1;
    return status;
  }
  std::string nsName;
};

TEST(ManagerE2E, OneOfTwoProcessesLeadsAndTheOtherTakesOverWhenItDies) {
  auto& cluster = envtest::Cluster();
  TwoManagers m("election");
  auto leaders = [&] { return (m.Leading(0) ? 1 : 0) + (m.Leading(1) ? 1 : 0); };
  ASSERT_TRUE(kube::envtest::Eventually([&] { return leaders() == 1; }, std::chrono::seconds(60)));
  std::this_thread::sleep_for(std::chrono::seconds(5));
  EXPECT_EQ(leaders(), 1) << "exactly one leads";

  const int leader = m.Leading(0) ? 0 : 1;
  const int follower = 1 - leader;
  m.End(leader, SIGKILL);
  auto killed = std::chrono::steady_clock::now();
  // Lease duration (15 s) after the follower last saw a renewal, plus one jittered retry
  // period (at most 2 s * 2.2), plus slack for a loaded machine.
  ASSERT_TRUE(kube::envtest::Eventually([&] { return m.Leading(follower); }, std::chrono::seconds(30)));
  auto took = std::chrono::steady_clock::now() - killed;
  std::printf("take-over after SIGKILL: %.1f s\n", std::chrono::duration<double>(took).count());
  EXPECT_LT(took, std::chrono::seconds(15 + 5 + 3));

  auto lease = cluster.MustKubectl(
      {"-n", m.nsName, "get", "lease", "leaderelection-e2e", "-o", "jsonpath={.spec.leaseTransitions}"});
  ASSERT_TRUE(lease.ok()) << lease.error().message();
  EXPECT_EQ(*lease, "1");
  auto cm = cluster.MustKubectl({"-n", m.nsName, "get", "configmap", "leaderelection-e2e", "-o",
                                 "jsonpath={.metadata.annotations.control-plane\\.alpha\\.kubernetes\\.io/leader}"});
  ASSERT_TRUE(cm.ok()) << cm.error().message();
  EXPECT_NE(cm->find("\"leaderTransitions\":1"), std::string::npos) << *cm;
}

// A rolling update: the leader gets SIGTERM, releases the lock as it stops, and the other
// process leads within about a retry period instead of waiting out the lease.
TEST(ManagerE2E, ALeaderStoppedWithSigtermHandsOverAtOnce) {
  TwoManagers m("handover");
  ASSERT_TRUE(kube::envtest::Eventually([&] { return m.Leading(0) || m.Leading(1); }, std::chrono::seconds(60)));
  const int leader = m.Leading(0) ? 0 : 1;
  const int follower = 1 - leader;
  const auto signalled = std::chrono::steady_clock::now();
  const int status = m.End(leader, SIGTERM);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  ASSERT_TRUE(kube::envtest::Eventually([&] { return m.Leading(follower); }, std::chrono::seconds(30)));
  const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - signalled).count();
  std::printf("hand-over after SIGTERM: %.2f s\n", took);
  // One jittered retry period (at most 2 s * 2.2) and slack for a loaded machine; far below the
  // 15 s lease a successor would otherwise wait out.
  EXPECT_LT(took, 8.0);
}

// The CPU time (user and system) the process has used, from /proc/<pid>/stat.
double cpuSeconds(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::istringstream fields(stat.substr(stat.rfind(')') + 2));
  std::string f;
  double ticks = 0;
  for (int i = 3; i <= 15 && fields >> f; ++i) {
    if (i == 14 || i == 15) ticks += std::stod(f);  // utime, stime
  }
  return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

std::optional<http::testing::RawResponse> getMetrics(int port) {
  http::testing::RawConnection conn(port);
  if (!conn.Send("GET /metrics HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n")) return std::nullopt;
  return conn.ReadResponse(std::chrono::seconds(3));
}

// At its descriptor limit (here 128, filled by idle connections) the program stays nearly idle
// instead of spinning on accept, and serves again once connections go away, having counted it.
TEST(ManagerE2E, AtTheDescriptorLimitTheProcessIdlesAndRecovers) {
#if defined(__SANITIZE_ADDRESS__)
  // UndefinedBehaviorSanitizer checks a virtual call's object with a pipe the first time it meets
  // it; without a free descriptor it reports the object as invalid and stops the child. The
  // server's own test (HttpServerTest.BacksOffAtTheDescriptorLimit) covers the sanitized build.
  GTEST_SKIP() << "needs a build without the sanitizers";
#endif
  auto& cluster = envtest::Cluster();
  auto ns = cluster.CreateNamespace("fdlimit");
  ASSERT_TRUE(ns.ok()) << ns.error().message();
  auto dir = std::filesystem::temp_directory_path() / ("kelp-fdlimit-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  std::ofstream(dir / "namespace") << *ns << "\n";
  const int port = kube::envtest::FreePort();
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
  rlimit low = saved;
  low.rlim_cur = 128;  // inherited by the child
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
  pid_t pid = spawnChild({KELP_MANAGER_CHILD, cluster.kubeconfig(), (dir / "namespace").string(),
                          (dir / "leading").string(), "metrics=127.0.0.1:" + std::to_string(port)},
                         (dir / "log").string());
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);
  ASSERT_GT(pid, 0);
  ASSERT_TRUE(
      kube::envtest::Eventually([&] { return std::filesystem::exists(dir / "leading"); }, std::chrono::seconds(60)));
  ASSERT_TRUE(getMetrics(port).has_value());

  std::vector<std::unique_ptr<http::testing::RawConnection>> idle;
  idle.reserve(200);

  for (int i = 0; i < 200; ++i) idle.push_back(std::make_unique<http::testing::RawConnection>(port));
  std::this_thread::sleep_for(std::chrono::seconds(1));
  const double before = cpuSeconds(pid);
  std::this_thread::sleep_for(std::chrono::seconds(3));
  const double used = cpuSeconds(pid) - before;
  RecordProperty("child_cpu_ms_in_3s_at_limit", std::to_string(static_cast<int>(used * 1000)));
  EXPECT_LT(used, 0.3) << "the process spins at its descriptor limit";
  ASSERT_EQ(waitpid(pid, nullptr, WNOHANG), 0) << "the process died at its descriptor limit";

  idle.clear();
  std::optional<http::testing::RawResponse> metrics;
  ASSERT_TRUE(
      kube::envtest::Eventually([&] { return (metrics = getMetrics(port)).has_value(); }, std::chrono::seconds(10)));
  EXPECT_EQ(metrics->status, 200);
  EXPECT_NE(metrics->body.find("http_server_accept_backoffs_total{server=\"metrics\"}"), std::string::npos);
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  std::filesystem::remove_all(dir);
}

// The number the child's writer last stored in its ConfigMap ("" when none).
std::string writesOf(envtest::ControlPlane& cluster, const std::string& ns, const std::string& name) {
  auto n = cluster.MustKubectl({"-n", ns, "get", "configmap", name, "-o", "jsonpath={.data.n}"});
  return n.ok() ? *n : "";
}

// A leader paused (SIGSTOP) past its lease while another process takes over writes nothing when
// it resumes, not even from requests it was about to send, and exits: the fence closed before it
// woke. The children use a 4 s lease to keep this short.
TEST(ManagerE2E, ALeaderPausedPastItsLeaseWritesNothingWhenItResumes) {
  auto& cluster = envtest::Cluster();
  auto ns = cluster.CreateNamespace("paused");
  ASSERT_TRUE(ns.ok()) << ns.error().message();
  auto dir = std::filesystem::temp_directory_path() / ("kelp-paused-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  std::ofstream(dir / "namespace") << *ns << "\n";
  auto child = [&](const std::string& name) {
    return spawnChild(
        {KELP_MANAGER_CHILD, cluster.kubeconfig(), (dir / "namespace").string(), (dir / name).string(), "writer"},
        (dir / ("log-" + name)).string());
  };
  pid_t first = child("first");
  ASSERT_GT(first, 0);
  ASSERT_TRUE(
      kube::envtest::Eventually([&] { return !writesOf(cluster, *ns, "first").empty(); }, std::chrono::seconds(60)));
  kill(first, SIGSTOP);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));  // requests under way arrive
  const std::string before = writesOf(cluster, *ns, "first");
  pid_t second = child("second");
  ASSERT_GT(second, 0);
  ASSERT_TRUE(
      kube::envtest::Eventually([&] { return !writesOf(cluster, *ns, "second").empty(); }, std::chrono::seconds(60)));
  kill(first, SIGCONT);
  int status = 0;
  ASSERT_TRUE(
      kube::envtest::Eventually([&] { return waitpid(first, &status, WNOHANG) == first; }, std::chrono::seconds(20)))
      << "the deposed leader did not stop";
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1);
  EXPECT_EQ(writesOf(cluster, *ns, "first"), before) << "the deposed leader wrote after it resumed";
  std::ifstream log(dir / "log-first");
  std::string text((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find("leader election lost"), std::string::npos) << text;

  kill(second, SIGKILL);
  waitpid(second, nullptr, 0);
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace kube::runtime
