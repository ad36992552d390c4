// The real kelp-ctrl binary on a cluster that runs pods: three simulated nodes whose kubelet
// kwok plays, kube-scheduler, and the garbage collector under its own service account. Nobody
// plays the kubelet by hand here: pods are scheduled, run with the status a kubelet writes
// (host and pod IPs, container statuses, conditions) and finish their graceful deletion.
// Creation and pinning, in-place update, rebuild on the pinned node, a sequential-deletion
// group, garbage collection, and no status writes while nothing changes. And faults: a node
// that disappears while its pinned pod is rebuilt, and a scheduler that stops.
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/http/testing/client.h"
#include "cmd/kelp-ctrl/e2e/cluster_objects.h"
#include "cmd/kelp-ctrl/testing/ctrl_process.h"
#include "kube/envtest/environment.h"
#include "version/build_info.h"

namespace kelp::cmd::e2e {
namespace {

using kube::envtest::Cluster;
using kube::envtest::Eventually;
using testing::CtrlProcess;

const std::string kGroup = KELP_API_GROUP;
const std::string kNodeNameLabelKey = "kelp." + kGroup + "/spec.nodeName";
constexpr auto kRequeue = std::chrono::seconds(2);
constexpr auto kPodLimit = std::chrono::seconds(60);

std::string updatablePod(const std::string& ns, const std::string& name, const std::string& labels,
                         const std::string& image, const std::string& env) {
  return "apiVersion: " + kGroup + "/v1\nkind: UpdatablePod\nmetadata:\n  name: " + name + "\n  namespace: " + ns +
         "\n" + (labels.empty() ? "" : "  labels:\n" + labels) +
         "spec:\n  containers:\n  - name: main\n    image: " + image +
         "\n    env:\n    - name: VERSION\n      value: \"" + env + "\"\n";
}

// The sum of the samples of metric family name on kelp-ctrl's metrics endpoint whose labels
// contain one of anyOf (all samples when it is empty).
std::optional<double> metricSum(int metricsPort, const std::string& name, const std::vector<std::string>& anyOf = {}) {
  kube::runtime::http::testing::RawConnection c(metricsPort);
  if (!c.Connected() || !c.Send("GET /metrics HTTP/1.1\r\nHost: localhost\r\n\r\n")) return std::nullopt;
  auto response = c.ReadResponse();
  if (!response || response->status != 200) return std::nullopt;
  std::istringstream in(response->body);
  double sum = 0;
  for (std::string line; std::getline(in, line);) {
    if (!line.starts_with(name + "{")) continue;
    bool match = anyOf.empty();
    for (const auto& f : anyOf) match = match || line.find(f) != std::string::npos;
    if (match) sum += std::stod(line.substr(line.rfind(' ') + 1));
  }
  return sum;
}

// What kelp-ctrl did so far, from its metrics endpoint: reconciles and requests of every kind.
struct Activity {
  double reconciles = 0, requests = 0;
};
std::optional<Activity> activity(int metricsPort) {
  auto reconciles = metricSum(metricsPort, "controller_runtime_reconcile_total");
  auto requests = metricSum(metricsPort, "rest_client_requests_total");
  if (!reconciles || !requests) return std::nullopt;
  return Activity{*reconciles, *requests};
}

// A simulated node like those of the control plane: kwok plays its kubelet.
std::string kwokNode(const std::string& name) {
  return "apiVersion: v1\nkind: Node\nmetadata:\n  name: " + name +
         "\n  annotations:\n    kwok.x-k8s.io/node: fake\n    node.alpha.kubernetes.io/ttl: \"0\"\n"
         "  labels:\n    kubernetes.io/hostname: " +
         name +
         "\n    kubernetes.io/os: linux\n"
         "    kubernetes.io/arch: amd64\n    type: kwok\n";
}

// The writes kelp-ctrl sent so far (POST, PUT, PATCH, DELETE), from its metrics endpoint.
std::optional<double> writesSent(int metricsPort) {
  return metricSum(metricsPort, "rest_client_requests_total",
                   {"method=\"POST\"", "method=\"PUT\"", "method=\"PATCH\"", "method=\"DELETE\""});
}

class SimulatedClusterE2E : public ::testing::Test {
 protected:
  // One kelp-ctrl for the suite: a short regular requeue, so that a few periods pass quickly,
  // and the "tier" sequential-deletion groups.
  static void SetUpTestSuite() {
    ASSERT_FALSE(Cluster().ApplyFile(kube::envtest::SourceDir() + "/config/crd/" + kGroup + "_updatablepods.yaml"));
    // kelp-ctrl stops at once when discovery does not serve the kind yet.
    ASSERT_TRUE(Eventually([] {
      auto r = Cluster().Kubectl({"get", "updatablepods", "-A"});
      return r.ok() && r->exitCode == 0;
    }));
    metricsPort_ = kube::envtest::FreePort();
    auto p = CtrlProcess::Start(
        KELP_CTRL_BINARY, {"--kubeconfig", Cluster().kubeconfig(), "--webhooks-enabled=false", "--health-address", "0",
                           "--metrics-address", "127.0.0.1:" + std::to_string(metricsPort_), "--requeue",
                           std::to_string(kRequeue.count()) + "s", "--rebuild-sequentialdeletion-labels", "tier",
                           "--rebuild-sequentialdeletion-requeue", "1s", "--log-level", "info"});
    ASSERT_TRUE(p.ok()) << p.error().message();
    ctrl_ = std::move(*p);
    ASSERT_TRUE(ctrl_->WaitForOutput("starting manager")) << ctrl_->Output();
  }

  static void TearDownTestSuite() {
    if (!ctrl_) return;
    ctrl_->Signal(SIGTERM);
    EXPECT_EQ(ctrl_->Wait(), 0) << ctrl_->Output();
    ctrl_.reset();
  }

  void SetUp() override {
    auto ns = Cluster().CreateNamespace("sim");
    ASSERT_TRUE(ns.ok()) << ns.error().message();
    ns_ = *ns;
  }

  // Waits until the pod of name runs, ready, and returns it.
  json::object runningPod(const std::string& name) {
    std::optional<json::object> pod;
    EXPECT_TRUE(Eventually([&] { return (pod = GetObject(ns_, "pod", name)) && RunningAndReady(*pod); }, kPodLimit))
        << name << ": " << (pod ? json::serialize(*pod) : "no pod") << "\n"
        << ctrl_->Output();
    return pod.value_or(json::object());
  }

  // Waits until the pod of name is one other than uid and runs ready with env VERSION=version.
  json::object rebuiltPod(const std::string& name, const json::value& uid, const std::string& version) {
    std::optional<json::object> pod;
    EXPECT_TRUE(Eventually(
        [&] {
          pod = GetObject(ns_, "pod", name);
          return pod && ValueAt(*pod, {"metadata", "uid"}) != uid && RunningAndReady(*pod) &&
                 EnvOf(*pod, "VERSION") == version;
        },
        kPodLimit))
        << name << ": " << (pod ? json::serialize(*pod) : "no pod") << "\n"
        << ctrl_->Output();
    return pod.value_or(json::object());
  }

  // Watches kelp-ctrl for a few requeue periods while nothing it could act on changes, and
  // fails when it spins: every UpdatablePod of the suite is reconciled once per period (none
  // of them needs a request then), and a few events come in.
  void expectNoSpinning(const std::string& what) {
    const auto before = activity(metricsPort_);
    ASSERT_TRUE(before);
    std::this_thread::sleep_for(kRequeue * 3);
    const auto after = activity(metricsPort_);
    ASSERT_TRUE(after);
    EXPECT_LT(after->reconciles - before->reconciles, 200)
        << what << ": reconciles in " << (kRequeue * 3).count() << " s";
    EXPECT_LT(after->requests - before->requests, 100)
        << what << ": API requests in " << (kRequeue * 3).count() << " s";
  }

  // Waits until the UpdatablePod of name shows reason in status.kelpreason and returns it.
  json::object waitingUpdatablePod(const std::string& name, const std::string& reason) {
    std::optional<json::object> u;
    EXPECT_TRUE(Eventually(
        [&] {
          u = GetObject(ns_, "updatablepod", name);
          return u && Text(ValueAt(*u, {"status", "kelpreason"})) == reason;
        },
        kPodLimit))
        << "want kelpreason \"" << reason << "\": " << (u ? json::serialize(*u) : "none") << "\n"
        << ctrl_->Output();
    return u.value_or(json::object());
  }

  std::string ns_;
  static inline int metricsPort_ = 0;
  static inline std::unique_ptr<CtrlProcess> ctrl_;
};

TEST_F(SimulatedClusterE2E, ScheduledPodIsPinnedAndItsKubeletStatusMirrored) {
  ASSERT_FALSE(Apply(updatablePod(ns_, "web", "", "nginx:1.25", "1")));
  json::object pod = runningPod("web");
  const std::string node = Text(ValueAt(pod, {"spec", "nodeName"}));
  ASSERT_TRUE(node.starts_with("kwok-node-")) << json::serialize(pod);
  // What the kubelet reports: addresses, start time, one running container per container.
  EXPECT_FALSE(Text(ValueAt(pod, {"status", "hostIP"})).empty()) << json::serialize(pod);
  EXPECT_FALSE(Text(ValueAt(pod, {"status", "podIP"})).empty()) << json::serialize(pod);
  EXPECT_TRUE(ValueAt(pod, {"status", "hostIPs"}).is_array()) << json::serialize(pod);

  std::optional<json::object> upod;
  ASSERT_TRUE(Eventually([&] {
    upod = GetObject(ns_, "updatablepod", "web");
    return upod && Text(ValueAt(*upod, {"spec", "nodeName"})) == node &&
           Text(ValueAt(*upod, {"metadata", "labels", kNodeNameLabelKey})) == node &&
           ValueAt(*upod, {"status", "phase"}) == "Running" &&
           ValueAt(*upod, {"status", "podIP"}) == ValueAt(pod, {"status", "podIP"});
  })) << (upod ? json::serialize(*upod) : "")
      << "\n"
      << ctrl_->Output();
  EXPECT_EQ(ValueAt(*upod, {"status", "hostIP"}), ValueAt(pod, {"status", "hostIP"}));
  EXPECT_EQ(ValueAt(*upod, {"status", "startTime"}), ValueAt(pod, {"status", "startTime"}));
  const json::value statuses = ValueAt(*upod, {"status", "containerStatuses"});
  ASSERT_TRUE(statuses.is_array() && statuses.as_array().size() == 1) << json::serialize(*upod);
  EXPECT_EQ(statuses.as_array()[0].at("name"), "main");
  EXPECT_EQ(statuses.as_array()[0].at("ready"), true);
  // The pod the controller recreates carries the node it was pinned to.
  EXPECT_EQ(
      Text(ValueAt(GetObject(ns_, "pod", "web").value_or(json::object()), {"metadata", "labels", kNodeNameLabelKey})),
      node);
}

TEST_F(SimulatedClusterE2E, ImagePatchedInPlaceEnvironmentRebuiltOnThePinnedNode) {
  ASSERT_FALSE(Apply(updatablePod(ns_, "web", "", "nginx:1.25", "1")));
  const json::object first = runningPod("web");
  const json::value uid = ValueAt(first, {"metadata", "uid"});
  const std::string node = Text(ValueAt(first, {"spec", "nodeName"}));
  ASSERT_TRUE(Eventually([&] {
    auto u = GetObject(ns_, "updatablepod", "web");
    return u && Text(ValueAt(*u, {"spec", "nodeName"})) == node;
  })) << ctrl_->Output();

  // In place: the same pod, the new image, still running.
  ASSERT_FALSE(Apply(updatablePod(ns_, "web", "", "nginx:1.27", "1")));
  std::optional<json::object> pod;
  ASSERT_TRUE(Eventually([&] {
    pod = GetObject(ns_, "pod", "web");
    return pod && ImageOf(*pod) == "nginx:1.27";
  })) << ctrl_->Output();
  EXPECT_EQ(ValueAt(*pod, {"metadata", "uid"}), uid);
  EXPECT_TRUE(RunningAndReady(*pod)) << json::serialize(*pod);

  // Rebuilt: kwok finishes the graceful deletion, the new pod goes to the pinned node without
  // the scheduler, and runs there.
  ASSERT_FALSE(Apply(updatablePod(ns_, "web", "", "nginx:1.27", "2")));
  const json::object rebuilt = rebuiltPod("web", uid, "2");
  EXPECT_EQ(Text(ValueAt(rebuilt, {"spec", "nodeName"})), node);
  EXPECT_EQ(ImageOf(rebuilt), "nginx:1.27");
}

TEST_F(SimulatedClusterE2E, SequentialGroupChangedAtOnceIsRebuiltOneMemberAtATime) {
  const std::vector<std::string> members = {"g-0", "g-1", "g-2"};
  std::map<std::string, json::value> uids;
  for (const auto& m : members) ASSERT_FALSE(Apply(updatablePod(ns_, m, "    tier: g\n", "redis:7", "1")));
  for (const auto& m : members) uids[m] = ValueAt(runningPod(m), {"metadata", "uid"});
  // Every member pinned before the change: the group's members all run.
  ASSERT_TRUE(Eventually([&] {
    for (const auto& m : members) {
      auto u = GetObject(ns_, "updatablepod", m);
      if (!u || Text(ValueAt(*u, {"spec", "nodeName"})).empty()) return false;
    }
    return true;
  })) << ctrl_->Output();

  // Watches the group throughout: never two members' pods missing or being deleted at once.
  std::atomic<bool> done{false};
  std::mutex mu;
  std::vector<std::string> violations;
  std::thread monitor([&] {
    while (!done) {
      if (auto pods = ListObjects(ns_, "pod")) {
        int down = static_cast<int>(members.size()) - static_cast<int>(pods->size());
        for (const auto& [name, pod] : *pods) down += Deleting(pod) ? 1 : 0;
        if (down > 1) {
          std::lock_guard lock(mu);
          std::string seen;
          for (const auto& [name, pod] : *pods) seen += name + (Deleting(pod) ? "(deleting) " : " ");
          violations.push_back(seen);
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  });
  for (const auto& m : members) ASSERT_FALSE(Apply(updatablePod(ns_, m, "    tier: g\n", "redis:7", "2")));
  for (const auto& m : members) rebuiltPod(m, uids[m], "2");
  done = true;
  monitor.join();
  std::lock_guard lock(mu);
  EXPECT_TRUE(violations.empty()) << violations.size() << " moments with two members down, e.g. " << violations.front();
}

TEST_F(SimulatedClusterE2E, NoWritesWhileRunningPodsDoNotChange) {
  const std::vector<std::string> names = {"quiet-0", "quiet-1"};
  for (const auto& n : names) ASSERT_FALSE(Apply(updatablePod(ns_, n, "", "nginx:1.25", "1")));
  for (const auto& n : names) runningPod(n);
  // Settled: pinned and the running status mirrored.
  ASSERT_TRUE(Eventually([&] {
    for (const auto& n : names) {
      auto u = GetObject(ns_, "updatablepod", n);
      if (!u || Text(ValueAt(*u, {"spec", "nodeName"})).empty() || ValueAt(*u, {"status", "phase"}) != "Running") {
        return false;
      }
    }
    return true;
  })) << ctrl_->Output();
  // Every UpdatablePod of the suite (earlier tests' too) is reconciled once per period; none
  // of them changes, so none of those reconciles may write anything.
  std::this_thread::sleep_for(kRequeue * 2);
  const auto before = writesSent(metricsPort_);
  ASSERT_TRUE(before);
  std::this_thread::sleep_for(kRequeue * 4);
  const auto after = writesSent(metricsPort_);
  ASSERT_TRUE(after);
  // The mirrored status holds every field the kubelet reports (status.hostIPs among them), so
  // nothing the API server prunes makes a status differ from what was written.
  EXPECT_EQ(*after, *before) << "kelp-ctrl wrote " << (*after - *before) << " times in " << (kRequeue * 4).count()
                             << " s while nothing changed\n"
                             << ctrl_->Output().substr(ctrl_->Output().size() > 6000 ? ctrl_->Output().size() - 6000
                                                                                     : 0);
}

// A pod that never runs (no node matches its selector) neither makes kelp-ctrl spin nor loses
// the UpdatablePod's intent: it stays unpinned, and runs once its definition can be placed.
TEST_F(SimulatedClusterE2E, PodThatNeverRunsIsWaitedForWithoutSpinning) {
  const std::string yaml = updatablePod(ns_, "nowhere", "", "nginx:1.25", "1");
  ASSERT_FALSE(Apply(yaml + "  nodeSelector:\n    no-such-label: \"true\"\n"));
  ASSERT_TRUE(Eventually([&] {
    auto u = GetObject(ns_, "updatablepod", "nowhere");
    return u && ValueAt(*u, {"status", "phase"}) == "Pending" && GetObject(ns_, "pod", "nowhere");
  })) << ctrl_->Output();
  const auto before = metricSum(metricsPort_, "controller_runtime_reconcile_total");
  ASSERT_TRUE(before);
  std::this_thread::sleep_for(kRequeue * 3);
  const auto after = metricSum(metricsPort_, "controller_runtime_reconcile_total");
  ASSERT_TRUE(after);
  // Every UpdatablePod of the suite once per period, and a few events: far from a hot loop.
  EXPECT_LT(*after - *before, 200) << "reconciles in " << (kRequeue * 3).count() << " s";
  auto u = GetObject(ns_, "updatablepod", "nowhere");
  ASSERT_TRUE(u);
  EXPECT_EQ(Text(ValueAt(*u, {"spec", "nodeName"})), "");
  EXPECT_EQ(ValueAt(*u, {"spec", "nodeSelector", "no-such-label"}), "true");
  EXPECT_EQ(ValueAt(GetObject(ns_, "pod", "nowhere").value_or(json::object()), {"status", "phase"}), "Pending");

  // A selector the nodes match: the pod is rebuilt and runs.
  ASSERT_FALSE(Apply(yaml + "  nodeSelector:\n    type: kwok\n"));
  std::optional<json::object> pod;
  EXPECT_TRUE(Eventually(
      [&] {
        pod = GetObject(ns_, "pod", "nowhere");
        return pod && RunningAndReady(*pod) && ValueAt(*pod, {"spec", "nodeSelector", "type"}) == "kwok";
      },
      kPodLimit))
      << (pod ? json::serialize(*pod) : "") << ctrl_->Output();
}

// The node of a pinned pod disappears while the pod is rebuilt: the new pod is bound to a node
// that is not there. kelp-ctrl keeps the UpdatablePod's intent (its node and its new spec),
// says what it waits for, does not spin, and the pod runs once the node is back.
TEST_F(SimulatedClusterE2E, NodeGoneDuringARebuildIsWaitedForAndThePodRunsWhenItReturns) {
  const std::string node = "kwok-fault-" + ns_;
  ASSERT_FALSE(Apply(kwokNode(node)));
  const std::string yaml = "  nodeSelector:\n    kubernetes.io/hostname: " + node + "\n";
  ASSERT_FALSE(Apply(updatablePod(ns_, "web", "", "nginx:1.25", "1") + yaml));
  const json::value uid = ValueAt(runningPod("web"), {"metadata", "uid"});
  ASSERT_TRUE(Eventually([&] {
    auto u = GetObject(ns_, "updatablepod", "web");
    return u && Text(ValueAt(*u, {"spec", "nodeName"})) == node;
  })) << ctrl_->Output();

  // The rebuild starts, and the node goes away under it.
  ASSERT_FALSE(Apply(updatablePod(ns_, "web", "", "nginx:1.25", "2") + yaml));
  ASSERT_TRUE(Eventually([&] {
    auto pod = GetObject(ns_, "pod", "web");
    return !pod || Deleting(*pod) || ValueAt(*pod, {"metadata", "uid"}) != uid;
  })) << ctrl_->Output();
  ASSERT_TRUE(Cluster().MustKubectl({"delete", "node", node, "--wait=false"}).ok());
  // With its node gone nobody finishes the old pod's graceful deletion: as an operator would,
  // the test removes it.
  std::this_thread::sleep_for(std::chrono::seconds(2));
  if (auto old = GetObject(ns_, "pod", "web"); old && ValueAt(*old, {"metadata", "uid"}) == uid) {
    ASSERT_FALSE(ForceDelete(ns_, "web"));
  }

  // The new pod is bound to the missing node and waits; so does the UpdatablePod, and says so.
  const json::object waiting = waitingUpdatablePod("web", "waiting for node " + node + " to run the target pod");
  EXPECT_EQ(Text(ValueAt(waiting, {"spec", "nodeName"})), node);
  EXPECT_EQ(ValueAt(waiting, {"status", "phase"}), "Pending");
  auto pod = GetObject(ns_, "pod", "web");
  ASSERT_TRUE(pod) << ctrl_->Output();
  EXPECT_EQ(Text(ValueAt(*pod, {"spec", "nodeName"})), node);
  EXPECT_EQ(EnvOf(*pod, "VERSION"), "2");
  EXPECT_NE(ctrl_->Output().find("waiting for node " + node), std::string::npos) << ctrl_->Output();
  expectNoSpinning("a pod bound to a missing node");
  // The intent is kept: the pin and the new spec.
  auto u = GetObject(ns_, "updatablepod", "web");
  ASSERT_TRUE(u);
  EXPECT_EQ(Text(ValueAt(*u, {"spec", "nodeName"})), node);
  EXPECT_EQ(EnvOf(*u, "VERSION"), "2");

  // The node comes back: the pod runs there, and the status no longer waits.
  ASSERT_FALSE(Apply(kwokNode(node)));
  const json::object rebuilt = rebuiltPod("web", uid, "2");
  EXPECT_EQ(Text(ValueAt(rebuilt, {"spec", "nodeName"})), node);
  EXPECT_TRUE(Eventually([&] {
    u = GetObject(ns_, "updatablepod", "web");
    return u && ValueAt(*u, {"status", "phase"}) == "Running" && Text(ValueAt(*u, {"status", "kelpreason"})).empty();
  })) << (u ? json::serialize(*u) : "")
      << ctrl_->Output();
}

// The scheduler stops: new UpdatablePods' pods stay Pending without a node, kelp-ctrl says they
// wait to be scheduled, follows a change of their spec meanwhile, does not spin, and once the
// scheduler runs again they run and are pinned.
TEST_F(SimulatedClusterE2E, StoppedSchedulerIsWaitedForAndEverythingRunsWhenItIsBack) {
  ASSERT_FALSE(Cluster().StopScheduler());
  struct Restart {
    ~Restart() { EXPECT_FALSE(Cluster().StartScheduler()); }
  } restart;
  // Each its own sequential-deletion group: a member that is not running holds its group's
  // rebuilds back, and the change below is to be rebuilt at once.
  const std::vector<std::string> names = {"unscheduled-0", "unscheduled-1"};
  auto tier = [](const std::string& n) { return "    tier: " + n + "\n"; };
  for (const auto& n : names) ASSERT_FALSE(Apply(updatablePod(ns_, n, tier(n), "nginx:1.25", "1")));
  for (const auto& n : names) {
    const json::object u = waitingUpdatablePod(n, "waiting for the target pod to be scheduled");
    EXPECT_EQ(ValueAt(u, {"status", "phase"}), "Pending");
    EXPECT_EQ(Text(ValueAt(u, {"spec", "nodeName"})), "");
  }
  // A change while nothing schedules: the unscheduled pod is replaced by one with the new spec.
  ASSERT_FALSE(Apply(updatablePod(ns_, names[0], tier(names[0]), "nginx:1.25", "2")));
  ASSERT_TRUE(Eventually([&] {
    auto pod = GetObject(ns_, "pod", names[0]);
    return pod && EnvOf(*pod, "VERSION") == "2" && !Deleting(*pod);
  })) << ctrl_->Output();
  waitingUpdatablePod(names[0], "waiting for the target pod to be scheduled");
  expectNoSpinning("pods waiting for the scheduler");
  for (const auto& n : names) {
    auto pod = GetObject(ns_, "pod", n);
    ASSERT_TRUE(pod);
    EXPECT_EQ(ValueAt(*pod, {"status", "phase"}), "Pending") << json::serialize(*pod);
    EXPECT_EQ(Text(ValueAt(*pod, {"spec", "nodeName"})), "") << json::serialize(*pod);
  }

  ASSERT_FALSE(Cluster().StartScheduler());
  EXPECT_EQ(EnvOf(runningPod(names[0]), "VERSION"), "2");
  runningPod(names[1]);
  for (const auto& n : names) {
    std::optional<json::object> u;
    EXPECT_TRUE(Eventually([&] {
      u = GetObject(ns_, "updatablepod", n);
      return u && !Text(ValueAt(*u, {"spec", "nodeName"})).empty() && ValueAt(*u, {"status", "phase"}) == "Running" &&
             Text(ValueAt(*u, {"status", "kelpreason"})).empty();
    })) << (u ? json::serialize(*u) : "")
        << ctrl_->Output();
  }
}

// Last: the garbage collector picks up a new resource at its discovery round (every 30 s);
// the earlier tests give it that time.
TEST_F(SimulatedClusterE2E, GarbageCollectorDeletesThePodOfADeletedUpdatablePod) {
  ASSERT_FALSE(Apply(updatablePod(ns_, "web", "", "nginx:1.25", "1")));
  runningPod("web");
  ASSERT_TRUE(Cluster().MustKubectl({"delete", "-n", ns_, "updatablepod", "web"}).ok());
  EXPECT_TRUE(Eventually([&] { return !GetObject(ns_, "pod", "web"); }, std::chrono::seconds(90)))
      << "the garbage collector left the pod of a deleted UpdatablePod\n"
      << ctrl_->Output();
  // And nobody brings it back.
  std::this_thread::sleep_for(kRequeue);
  EXPECT_FALSE(GetObject(ns_, "pod", "web"));
  EXPECT_FALSE(GetObject(ns_, "updatablepod", "web"));
}

}  // namespace
}  // namespace kelp::cmd::e2e

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::AddGlobalTestEnvironment(new kube::envtest::Environment({.nodes = 3}));
  return RUN_ALL_TESTS();
}
