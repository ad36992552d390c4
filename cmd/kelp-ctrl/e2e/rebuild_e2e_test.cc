// The real kelp-ctrl binary against the local control plane: an image change is patched into
// the running pod (same pod, new image); an environment change deletes the pod, which comes
// back with the new environment on its pinned node; and the members of a sequential-deletion
// group changed at once are rebuilt one after another, the held-back ones saying why.
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "cmd/kelp-ctrl/e2e/cluster_objects.h"
#include "cmd/kelp-ctrl/testing/ctrl_process.h"
#include "kube/envtest/environment.h"
#include "version/build_info.h"

namespace kelp::cmd::e2e {
namespace {

using kube::envtest::Cluster;
using testing::CtrlProcess;

const std::string kGroup = KELP_API_GROUP;
const std::string kRestriction = "sequential deletion restriction: ";

std::string updatablePod(const std::string& ns, const std::string& name, const std::string& extraMeta,
                         const std::string& nodeName, const std::string& image, const std::string& env) {
  return "apiVersion: " + kGroup + "/v1\nkind: UpdatablePod\nmetadata:\n  name: " + name + "\n  namespace: " + ns +
         "\n" + extraMeta + "spec:\n" + (nodeName.empty() ? "" : "  nodeName: " + nodeName + "\n") +
         "  containers:\n  - name: main\n    image: " + image + "\n    env:\n    - name: VERSION\n      value: \"" +
         env + "\"\n";
}

// Whether the process logged msg in an entry whose JSON form contains fragment.
bool hasEntry(const CtrlProcess& ctrl, std::string_view msg, std::string_view fragment) {
  for (const auto& e : ctrl.LogEntries()) {
    if (Text(e.at("msg")) == msg && json::serialize(e).find(fragment) != std::string::npos) return true;
  }
  return false;
}

class KelpCtrlRebuildE2E : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    kelp::Error err = Cluster().ApplyFile(kube::envtest::SourceDir() + "/config/crd/" + kGroup + "_updatablepods.yaml");
    ASSERT_FALSE(err) << err.message();
  }

  void SetUp() override {
    auto ns = Cluster().CreateNamespace("rebuild");
    ASSERT_TRUE(ns.ok()) << ns.error().message();
    ns_ = *ns;
  }

  // kelp-ctrl without webhook, metrics and health servers, with a long regular requeue so that
  // only events and the sequential-deletion requeue drive it.
  std::unique_ptr<CtrlProcess> start(std::vector<std::string> extra = {}) {
    std::vector<std::string> args = {"--kubeconfig",
                                     Cluster().kubeconfig(),
                                     "--webhooks-enabled=false",
                                     "--metrics-address",
                                     "0",
                                     "--health-address",
                                     "0",
                                     "--requeue",
                                     "10m"};
    args.insert(args.end(), extra.begin(), extra.end());
    auto p = CtrlProcess::Start(KELP_CTRL_BINARY, args);
    EXPECT_TRUE(p.ok()) << p.error().message();
    if (!p.ok()) return nullptr;
    EXPECT_TRUE((*p)->WaitForOutput("starting manager")) << (*p)->Output();
    return std::move(*p);
  }

  void stop(CtrlProcess& ctrl) {
    ctrl.Signal(SIGTERM);
    EXPECT_EQ(ctrl.Wait(), 0) << ctrl.Output();
  }

  std::string ns_;
};

TEST_F(KelpCtrlRebuildE2E, ImageChangeIsPatchedInPlaceEnvironmentChangeRebuildsOnThePinnedNode) {
  auto ctrl = start();
  ASSERT_TRUE(ctrl);
  ASSERT_FALSE(Apply(updatablePod(ns_, "web", "", "", "busybox:1.36", "1")));
  std::optional<json::object> pod;
  ASSERT_TRUE(kube::envtest::Eventually([&] { return (pod = GetObject(ns_, "pod", "web")).has_value(); }))
      << ctrl->Output();

  // Scheduler and kubelet: bind the pod to node-a and report it running; the UpdatablePod
  // pins the node.
  ASSERT_TRUE(Cluster()
                  .MustKubectl({"create", "-n", ns_, "-f", "-"},
                               "apiVersion: v1\nkind: Binding\nmetadata:\n  name: web\n"
                               "target:\n  apiVersion: v1\n  kind: Node\n  name: node-a\n")
                  .ok());
  ASSERT_FALSE(MarkRunning(ns_, "web"));
  std::optional<json::object> upod;
  ASSERT_TRUE(kube::envtest::Eventually([&] {
    upod = GetObject(ns_, "updatablepod", "web");
    return upod && ValueAt(*upod, {"spec", "nodeName"}) == "node-a" && ValueAt(*upod, {"status", "phase"}) == "Running";
  })) << ctrl->Output();
  pod = GetObject(ns_, "pod", "web");
  ASSERT_TRUE(pod);
  const json::value uid = ValueAt(*pod, {"metadata", "uid"});

  // A new image: the same pod, patched.
  ASSERT_TRUE(Cluster()
                  .MustKubectl({"patch", "-n", ns_, "updatablepod", "web", "--type=json", "-p",
                                R"([{"op":"replace","path":"/spec/containers/0/image",)"
                                R"("value":"busybox:1.37"}])"})
                  .ok());
  ASSERT_TRUE(kube::envtest::Eventually([&] {
    pod = GetObject(ns_, "pod", "web");
    return pod && ImageOf(*pod) == "busybox:1.37";
  })) << ctrl->Output();
  EXPECT_EQ(ValueAt(*pod, {"metadata", "uid"}), uid);
  EXPECT_FALSE(Deleting(*pod));
  EXPECT_EQ(ValueAt(*pod, {"spec", "nodeName"}), "node-a");
  EXPECT_TRUE(hasEntry(*ctrl, "changes detected for updatable fields", "busybox:1.37")) << ctrl->Log();
  // Nothing else happens to the pod in the meantime.
  std::this_thread::sleep_for(std::chrono::seconds(1));
  pod = GetObject(ns_, "pod", "web");
  ASSERT_TRUE(pod);
  EXPECT_EQ(ValueAt(*pod, {"metadata", "uid"}), uid);
  EXPECT_FALSE(Deleting(*pod));
  EXPECT_FALSE(ctrl->FindEntry("changes detected for immutable fields, deleting target")) << ctrl->Log();

  // A new environment: the pod is deleted (it stays, terminating, until the kubelet is done).
  ASSERT_TRUE(Cluster()
                  .MustKubectl({"patch", "-n", ns_, "updatablepod", "web", "--type=json", "-p",
                                R"([{"op":"replace","path":"/spec/containers/0/env/0/value",)"
                                R"("value":"2"}])"})
                  .ok());
  ASSERT_TRUE(kube::envtest::Eventually([&] {
    pod = GetObject(ns_, "pod", "web");
    return pod && Deleting(*pod);
  })) << ctrl->Output();
  EXPECT_EQ(ValueAt(*pod, {"metadata", "uid"}), uid);
  EXPECT_EQ(EnvOf(*pod, "VERSION"), "1");
  auto deleted = ctrl->FindEntry("changes detected for immutable fields, deleting target");
  ASSERT_TRUE(deleted) << ctrl->Log();
  // The comparison names the field by its path: the first container's first variable.
  EXPECT_NE(json::serialize(deleted->at("diff")).find("env.slice[0].value: 2 != 1"), std::string::npos)
      << json::serialize(*deleted);

  ASSERT_FALSE(ForceDelete(ns_, "web"));
  ASSERT_TRUE(kube::envtest::Eventually([&] {
    pod = GetObject(ns_, "pod", "web");
    return pod && ValueAt(*pod, {"metadata", "uid"}) != uid;
  })) << ctrl->Output();
  EXPECT_EQ(EnvOf(*pod, "VERSION"), "2");
  EXPECT_EQ(ImageOf(*pod), "busybox:1.37");
  EXPECT_EQ(ValueAt(*pod, {"spec", "nodeName"}), "node-a");
  EXPECT_FALSE(Deleting(*pod));

  // What an operator sees: the condition kubectl waits for, and Events of each step.
  auto waited = Cluster().Kubectl({"wait", "-n", ns_, "updatablepod/web", "--for=condition=Synced", "--timeout=30s"});
  ASSERT_TRUE(waited.ok());
  EXPECT_EQ(waited->exitCode, 0) << waited->out << waited->err << ctrl->Log();
  std::set<std::string> reasons;
  ASSERT_TRUE(kube::envtest::Eventually([&] {
    auto events =
        KubectlJSON({"get", "events", "-n", ns_, "--field-selector", "involvedObject.name=web", "-o", "json"});
    if (!events) return false;
    for (const auto& e : events->at("items").as_array()) {
      reasons.insert(Text(e.at("reason")));
      EXPECT_EQ(ValueAt(e.as_object(), {"source", "component"}), "kelp-ctrl");
    }
    return reasons.contains("Created") && reasons.contains("Patched") && reasons.contains("Rebuilding");
  })) << ctrl->Log();
  // What an operator reads after the rebuild.
  auto described = Cluster().Kubectl({"describe", "-n", ns_, "updatablepod", "web"});
  ASSERT_TRUE(described.ok());
  std::printf("kubectl describe updatablepod web:\n%s\n", described->out.c_str());
  EXPECT_NE(described->out.find("Rebuilding"), std::string::npos) << described->out;

  stop(*ctrl);
}

// Manifests whose lists have no usable merge key, or whose values the API server stores
// otherwise, are left alone however often they are looked at; a real change of such a list
// still rebuilds, once.
TEST_F(KelpCtrlRebuildE2E, UnchangedManifestsKeepTheirPods) {
  auto ctrl = start({"--requeue", "1s"});
  ASSERT_TRUE(ctrl);
  auto manifest = [&](const std::string& name, const std::string& spec) {
    return "apiVersion: " + kGroup + "/v1\nkind: UpdatablePod\nmetadata:\n  name: " + name + "\n  namespace: " + ns_ +
           "\nspec:\n" + spec;
  };
  const std::string container = "  containers:\n  - name: main\n    image: busybox:1.36\n";
  auto portsSpec = [&](const std::string& second) {
    return container + "    ports:\n    - containerPort: 80\n    - containerPort: " + second + "\n";
  };
  const std::map<std::string, std::string> specs = {
      {"ports", portsSpec("443")},
      {"tolerations", container + "  tolerations:\n  - key: gpu\n    operator: Exists\n    effect: NoSchedule\n"
                                  "  - key: gpu\n    operator: Exists\n    effect: NoExecute\n"},
      {"terms",
       container +
           "  affinity:\n    nodeAffinity:\n      requiredDuringSchedulingIgnoredDuringExecution:\n"
           "        nodeSelectorTerms:\n        - matchExpressions:\n          - {key: zone, operator: In, values: [a]}\n"
           "        - matchExpressions:\n          - {key: disk, operator: In, values: [ssd]}\n"},
      {"grace", container + "  terminationGracePeriodSeconds: -1\n"},
      // A field the API server drops (its feature is off).
      {"dropped",
       container + "  initContainers:\n  - name: init\n    image: busybox:1.36\n    restartPolicy: Sometimes\n"},
      // A native sidecar: kept in the UpdatablePod and in its pod.
      {"sidecar",
       container + "  initContainers:\n  - name: proxy\n    image: busybox:1.36\n    restartPolicy: Always\n"},
  };
  std::string yaml;
  for (const auto& [name, spec] : specs) yaml += (yaml.empty() ? "" : "---\n") + manifest(name, spec);
  ASSERT_FALSE(Apply(yaml));

  std::map<std::string, json::value> uids;
  ASSERT_TRUE(kube::envtest::Eventually([&] {
    for (const auto& [name, spec] : specs) {
      auto pod = GetObject(ns_, "pod", name);
      if (!pod) return false;
      uids[name] = ValueAt(*pod, {"metadata", "uid"});
    }
    return true;
  })) << ctrl->Output();

  // Several requeue periods, and watch events: a label on every UpdatablePod, patched into its
  // pod in place.
  ASSERT_TRUE(Cluster().MustKubectl({"label", "-n", ns_, "updatablepods", "--all", "touched=yes"}).ok());
  for (int round = 0; round < 6; ++round) {
    std::this_thread::sleep_for(std::chrono::seconds(1));
    for (const auto& [name, uid] : uids) {
      auto pod = GetObject(ns_, "pod", name);
      ASSERT_TRUE(pod) << name << " was deleted\n" << ctrl->Log();
      EXPECT_EQ(ValueAt(*pod, {"metadata", "uid"}), uid) << name << "\n" << ctrl->Log();
    }
  }
  auto sidecar = GetObject(ns_, "pod", "sidecar");
  auto sidecarUpod = GetObject(ns_, "updatablepod", "sidecar");
  ASSERT_TRUE(sidecar && sidecarUpod);
  EXPECT_EQ(ValueAt(*sidecar, {"spec", "initContainers"}).as_array().at(0).at("restartPolicy"), "Always");
  EXPECT_EQ(ValueAt(*sidecarUpod, {"spec", "initContainers"}).as_array().at(0).at("restartPolicy"), "Always");
  auto labelled = GetObject(ns_, "pod", "ports");
  ASSERT_TRUE(labelled);
  EXPECT_EQ(ValueAt(*labelled, {"metadata", "labels", "touched"}), "yes");
  EXPECT_FALSE(ctrl->FindEntry("changes detected for immutable fields, deleting target")) << ctrl->Log();
  EXPECT_TRUE(hasEntry(*ctrl,
                       "changes detected for immutable fields are how the API server stores the pod, not rebuilding",
                       "terminationGracePeriodSeconds"))
      << ctrl->Log();

  // A real change of the unnamed ports: one rebuild, then quiet again.
  ASSERT_FALSE(Apply(manifest("ports", portsSpec("8443"))));
  std::optional<json::object> pod;
  ASSERT_TRUE(kube::envtest::Eventually([&] {
    pod = GetObject(ns_, "pod", "ports");
    return pod && ValueAt(*pod, {"metadata", "uid"}) != uids["ports"];
  })) << ctrl->Log();
  const json::value rebuilt = ValueAt(*pod, {"metadata", "uid"});
  std::this_thread::sleep_for(std::chrono::seconds(3));
  pod = GetObject(ns_, "pod", "ports");
  ASSERT_TRUE(pod);
  EXPECT_EQ(ValueAt(*pod, {"metadata", "uid"}), rebuilt) << ctrl->Log();
  int deletions = 0;
  for (const auto& e : ctrl->LogEntries()) {
    deletions += Text(e.at("msg")) == "changes detected for immutable fields, deleting target" ? 1 : 0;
  }
  EXPECT_EQ(deletions, 1) << ctrl->Log();

  stop(*ctrl);
}

// A pod the API server refuses (a sidecar's startup probe with a success threshold other than 1,
// a rule newer than the webhook's) shows in the UpdatablePod's status, condition and events.
TEST_F(KelpCtrlRebuildE2E, RefusedTargetShowsInTheStatus) {
  auto ctrl = start();
  ASSERT_TRUE(ctrl);
  ASSERT_FALSE(Apply("apiVersion: " + kGroup +
                     "/v1\nkind: UpdatablePod\nmetadata:\n  name: sidecar\n  namespace: " + ns_ +
                     "\nspec:\n  initContainers:\n  - name: proxy\n    image: busybox:1.36\n"
                     "    restartPolicy: Always\n    startupProbe: {exec: {command: [\"true\"]}, successThreshold: 2}\n"
                     "  containers:\n  - name: main\n    image: busybox:1.36\n"));
  std::optional<json::object> upod;
  ASSERT_TRUE(kube::envtest::Eventually([&] {
    upod = GetObject(ns_, "updatablepod", "sidecar");
    return upod && Text(ValueAt(*upod, {"status", "kelpreason"})).find("successThreshold") != std::string::npos;
  })) << ctrl->Log();
  bool refused = false;
  const json::value conditions = ValueAt(*upod, {"status", "conditions"});
  for (const auto& c : conditions.as_array()) {
    refused |= c.at("type") == "Synced" && c.at("status") == "False" && c.at("reason") == "TargetRefused";
  }
  EXPECT_TRUE(refused) << json::serialize(*upod);
  EXPECT_FALSE(GetObject(ns_, "pod", "sidecar"));
  // Every retry is refused alike: one Event, counted up, not one per reconcile.
  std::optional<json::object> events;
  EXPECT_TRUE(kube::envtest::Eventually([&] {
    events = KubectlJSON({"get", "events", "-n", ns_, "--field-selector", "reason=TargetRefused", "-o", "json"});
    return events && events->at("items").as_array().size() == 1 &&
           events->at("items").as_array()[0].at("count").to_number<int64_t>() >= 3;
  })) << (events ? json::serialize(*events) : "no events")
      << ctrl->Log();
  stop(*ctrl);
}

// What one look at the group found.
struct Sample {
  int missingOrDeleting = 0;
  int unhealthy = 0;  // missing, deleting, or not running and ready
  std::string summary;
};

TEST_F(KelpCtrlRebuildE2E, SequentialDeletionGroupIsRebuiltOneAtATime) {
  auto ctrl = start({"--rebuild-sequentialdeletion-labels", "tier", "--rebuild-sequentialdeletion-requeue", "1s"});
  ASSERT_TRUE(ctrl);
  const std::vector<std::string> members = {"m0", "m1", "m2"};
  auto group = [&](const std::string& env) {
    std::string yaml;
    for (const auto& m : members) {
      if (!yaml.empty()) yaml += "---\n";
      yaml += updatablePod(ns_, m, "  labels:\n    tier: web\n", "node-a", "busybox:1.36", env);
    }
    return yaml;
  };
  ASSERT_FALSE(Apply(group("1")));

  // The kubelet: every pod that is deleting is force-deleted, every new pod reported running
  // and ready. Each round first looks at the group, then acts, so every state it ends was
  // seen at least once.
  std::atomic<bool> watching{false}, done{false};
  std::mutex mu;
  std::vector<Sample> samples;
  std::set<std::string> restrictions;
  std::vector<std::string> kubeletErrors;
  std::thread kubelet([&] {
    while (!done) {
      auto pods = ListObjects(ns_, "pods");
      auto upods = watching ? ListObjects(ns_, "updatablepods") : std::nullopt;
      if (pods) {
        Sample s;
        for (const auto& m : members) {
          auto it = pods->find(m);
          std::string state = it == pods->end()             ? "missing"
                              : Deleting(it->second)        ? "deleting"
                              : RunningAndReady(it->second) ? "ready:" + EnvOf(it->second, "VERSION")
                                                            : "pending";
          if (state == "missing" || state == "deleting") ++s.missingOrDeleting;
          if (!state.starts_with("ready")) ++s.unhealthy;
          s.summary += m + "=" + state + " ";
        }
        std::lock_guard lock(mu);
        if (watching) samples.push_back(s);
        if (upods) {
          for (const auto& [name, u] : *upods) {
            const std::string reason = Text(ValueAt(u, {"status", "kelpreason"}));
            if (reason.starts_with(kRestriction)) restrictions.insert(name + ": " + reason);
          }
        }
        for (const auto& [name, pod] : *pods) {
          kelp::Error err = Deleting(pod)           ? ForceDelete(ns_, name)
                            : !RunningAndReady(pod) ? MarkRunning(ns_, name)
                                                    : kelp::Error();
          if (err) kubeletErrors.push_back(name + ": " + err.message());
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(150));
    }
  });
  struct Join {
    std::atomic<bool>& done;
    std::thread& t;
    ~Join() {
      done = true;
      if (t.joinable()) t.join();
    }
  } join{done, kubelet};

  auto allReady = [&](const std::string& env) {
    auto pods = ListObjects(ns_, "pods");
    if (!pods) return false;
    for (const auto& m : members) {
      auto it = pods->find(m);
      if (it == pods->end() || !RunningAndReady(it->second) || EnvOf(it->second, "VERSION") != env) {
        return false;
      }
    }
    return true;
  };
  ASSERT_TRUE(kube::envtest::Eventually([&] { return allReady("1"); })) << ctrl->Output();

  // Every member changed at once.
  watching = true;
  ASSERT_FALSE(Apply(group("2")));
  EXPECT_TRUE(kube::envtest::Eventually([&] { return allReady("2"); }, std::chrono::seconds(60))) << ctrl->Output();
  // One more look after the last rebuild.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  done = true;
  kubelet.join();

  std::lock_guard lock(mu);
  ASSERT_FALSE(samples.empty());
  int worst = 0, worstUnhealthy = 0;
  std::string history;
  for (const auto& s : samples) {
    worst = std::max(worst, s.missingOrDeleting);
    worstUnhealthy = std::max(worstUnhealthy, s.unhealthy);
    if (history.empty() || !history.ends_with(s.summary + "\n")) history += s.summary + "\n";
  }
  // Also when the next member is reconciled right after the previous one was deleted, before
  // the deletion has come back through the watch.
  EXPECT_LE(worst, 1) << "two members were missing or deleting at once:\n" << history;
  // The gate lets a member go only while every other one runs and is ready.
  EXPECT_LE(worstUnhealthy, 1) << history;
  // Each member was seen deleting or missing in turn.
  for (const auto& m : members) {
    EXPECT_NE(history.find(m + "=deleting"), std::string::npos) << m << "\n" << history;
  }
  // The held-back members said why.
  EXPECT_FALSE(restrictions.empty()) << history;
  for (const auto& r : restrictions) {
    EXPECT_TRUE(r.ends_with("Another member pod is already deleting or is not ready or running yet") ||
                r.ends_with("pod member size does not match kelp member size"))
        << r;
  }
  EXPECT_TRUE(kubeletErrors.empty()) << kubeletErrors.front();
  EXPECT_EQ(ctrl->Output().find("forbidden"), std::string::npos);

  // Once all are rebuilt, no restriction is left in the status.
  EXPECT_TRUE(kube::envtest::Eventually([&] {
    auto upods = ListObjects(ns_, "updatablepods");
    if (!upods || upods->size() != members.size()) return false;
    for (const auto& [name, u] : *upods) {
      if (Text(ValueAt(u, {"status", "kelpreason"})).starts_with(kRestriction)) return false;
    }
    return true;
  })) << ctrl->Output();

  stop(*ctrl);
}

}  // namespace
}  // namespace kelp::cmd::e2e
