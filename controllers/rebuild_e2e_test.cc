// The spec update step against a real control plane, whose release is newer than the object
// model: an image change is patched in place (same pod, new image) without touching the fields
// the model does not know; an environment change deletes the pod, which comes back with the new
// environment on the pinned node; a container added on the UpdatablePod is refused in place
// until a forced change rebuilds the pod; the members of a sequential-deletion group changed at
// once are rebuilt one after another.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "api/v1/groupversion_info.h"
#include "api/v1/updatablepod_types.h"
#include "controllers/testing/manager_fixture.h"
#include "controllers/testing/recording_logger.h"
#include "controllers/updatablepod_controller.h"
#include "kube/api/corev1.h"
#include "kube/client/config_loader.h"
#include "kube/envtest/environment.h"
#include "kube/envtest/helpers.h"

namespace kelp::controllers {
namespace {

using kube::api::corev1::Pod;
using kube::api::corev1::PodList;
using kube::envtest::Cluster;
using namespace std::chrono_literals;

std::string envValue(const Pod& pod, const std::string& name) {
  for (const auto& e : pod.spec.containers.at(0).env) {
    if (e.name == name) return e.value;
  }
  return "<unset>";
}

class RebuildE2E : public testing::ManagerFixture {};

TEST_F(RebuildE2E, InPlaceImageChangeRebuildOnEnvChangeAndRefusedContainer) {
  ASSERT_NO_FATAL_FAILURE(prepare("rebuild"));
  reconciler_->Options.ForceRebuildOnAnnotations = {"rebuild"};
  ASSERT_NO_FATAL_FAILURE(start());
  auto& cluster = Cluster();

  ASSERT_FALSE(cluster.Apply("apiVersion: " + kelp::v1::GroupVersion.String() +
                             "\nkind: UpdatablePod\nmetadata:\n  name: web\n  namespace: " + ns_ +
                             "\nspec:\n  containers:\n  - name: main\n    image: busybox:1.36\n"
                             "    env:\n    - name: MODE\n      value: a\n"));
  kube::runtime::Client& reader = mgr_->GetAPIReader();
  Pod pod;
  ASSERT_TRUE(kube::envtest::Eventually([&] { return reader.Get({ns_, "web"}, pod).ok(); }));

  // Play the scheduler and the kubelet: bind the pod, then report it running.
  ASSERT_TRUE(cluster
                  .MustKubectl({"create", "-n", ns_, "-f", "-"},
                               "apiVersion: v1\nkind: Binding\nmetadata:\n  name: web\ntarget:\n"
                               "  apiVersion: v1\n  kind: Node\n  name: node-e2e\n")
                  .ok());
  ASSERT_TRUE(cluster
                  .MustKubectl({"patch", "pod", "web", "-n", ns_, "--subresource=status", "--type=merge", "-p",
                                R"({"status":{"phase":"Running","conditions":[{"type":"Ready","status":"True"}]}})"})
                  .ok());
  kelp::v1::UpdatablePod upod;
  ASSERT_TRUE(kube::envtest::Eventually([&] {
    return reader.Get({ns_, "web"}, upod).ok() && upod.spec.nodeName == "node-e2e";
  }));
  ASSERT_TRUE(kube::envtest::Eventually([&] {
    return reader.Get({ns_, "web"}, pod).ok() && pod.metadata.labels[kelp::v1::NodeNameLabelKey] == "node-e2e";
  }));
  const std::string firstUID = pod.metadata.uid;

  // An image change is applied in place: same pod, new image, fields the server defaulted kept.
  ASSERT_TRUE(cluster
                  .MustKubectl({"patch", "updatablepod", "web", "-n", ns_, "--type=json", "-p",
                                R"([{"op":"replace","path":"/spec/containers/0/image","value":"busybox:1.37"}])"})
                  .ok());
  ASSERT_TRUE(kube::envtest::Eventually([&] {
    return reader.Get({ns_, "web"}, pod).ok() && pod.spec.containers.at(0).image == "busybox:1.37";
  }));
  EXPECT_EQ(pod.metadata.uid, firstUID);
  EXPECT_FALSE(pod.metadata.deletionTimestamp.has_value());
  EXPECT_EQ(pod.spec.nodeName, "node-e2e");
  EXPECT_EQ(envValue(pod, "MODE"), "a");

  // An environment change deletes the pod; once it is gone (the test force-deletes it, as the
  // kubelet would), it comes back with the new environment on the pinned node.
  ASSERT_TRUE(cluster
                  .MustKubectl({"patch", "updatablepod", "web", "-n", ns_, "--type=json", "-p",
                                R"([{"op":"replace","path":"/spec/containers/0/env/0/value","value":"b"}])"})
                  .ok());
  ASSERT_TRUE(kube::envtest::Eventually([&] {
    return reader.Get({ns_, "web"}, pod).ok() && pod.metadata.deletionTimestamp;
  }));
  ASSERT_TRUE(cluster.MustKubectl({"delete", "pod", "web", "-n", ns_, "--force", "--grace-period=0"}).ok());
  ASSERT_TRUE(kube::envtest::Eventually([&] {
    return reader.Get({ns_, "web"}, pod).ok() && pod.metadata.uid != firstUID;
  }));
  EXPECT_EQ(envValue(pod, "MODE"), "b");
  EXPECT_EQ(pod.spec.containers.at(0).image, "busybox:1.37");
  EXPECT_EQ(pod.spec.nodeName, "node-e2e");
  const std::string secondUID = pod.metadata.uid;

  // A container added on the UpdatablePod cannot be added in place: the server refuses the patch
  // in every reconcile and the pod stays as it is ...
  ASSERT_TRUE(
      cluster
          .MustKubectl({"patch", "updatablepod", "web", "-n", ns_, "--type=json", "-p",
                        R"([{"op":"add","path":"/spec/containers/-","value":{"name":"side","image":"busybox:1.36"}}])"})
          .ok());
  ASSERT_TRUE(kube::envtest::Eventually(
      [&] { return std::ranges::count(log_.Messages(), "error unable to update target") >= 2; }));
  ASSERT_TRUE(reader.Get({ns_, "web"}, pod).ok());
  EXPECT_EQ(pod.metadata.uid, secondUID);
  EXPECT_EQ(pod.spec.containers.size(), 1u);
  EXPECT_FALSE(pod.metadata.deletionTimestamp.has_value());
  EXPECT_THAT(log_.Messages(), ::testing::Contains("warning temporary api error"));

  // ... until a forced change sends it down the rebuild path.
  ASSERT_TRUE(cluster.MustKubectl({"annotate", "updatablepod", "web", "-n", ns_, "rebuild=1"}).ok());
  ASSERT_TRUE(kube::envtest::Eventually([&] {
    return reader.Get({ns_, "web"}, pod).ok() && pod.metadata.deletionTimestamp;
  }));
  ASSERT_TRUE(cluster.MustKubectl({"delete", "pod", "web", "-n", ns_, "--force", "--grace-period=0"}).ok());
  ASSERT_TRUE(kube::envtest::Eventually([&] {
    return reader.Get({ns_, "web"}, pod).ok() && pod.metadata.uid != secondUID;
  }));
  EXPECT_EQ(pod.spec.containers.size(), 2u);
  EXPECT_EQ(pod.metadata.annotations["rebuild"], "1");
}

// Three members of one group changed at once. The test plays the kubelet (pods on the pinned
// node report Running and Ready; deleting pods are removed at once) and records the group at
// every tick: never two members missing or deleting at the same time, and the held-back members
// show the restriction in their status.
TEST_F(RebuildE2E, SequentialDeletionRebuildsOneMemberAtATime) {
  ASSERT_NO_FATAL_FAILURE(prepare("sequential"));
  reconciler_->APIReader = std::shared_ptr<kube::runtime::Client>(std::shared_ptr<void>(), &mgr_->GetAPIReader());
  reconciler_->Options.RebuildSequentialDeletionOnLabels = {"group"};
  reconciler_->Options.RebuildSequentialDeletionRequeue = 300ms;
  ASSERT_NO_FATAL_FAILURE(start());
  auto& cluster = Cluster();

  const std::vector<std::string> names = {"m1", "m2", "m3"};
  for (const auto& name : names) {
    ASSERT_FALSE(
        cluster.Apply("apiVersion: " + kelp::v1::GroupVersion.String() +
                      "\nkind: UpdatablePod\nmetadata:\n  name: " + name + "\n  namespace: " + ns_ +
                      "\n  labels:\n    group: g\nspec:\n  nodeName: node-e2e\n  containers:\n"
                      "  - name: main\n    image: busybox:1.36\n    env:\n    - name: MODE\n      value: a\n"));
  }

  kube::runtime::Client& api = mgr_->GetAPIReader();
  std::mutex mu;
  int worstUnavailable = 0;        // guarded by mu: most members missing or deleting at once
  std::set<std::string> heldBack;  // guarded by mu: members that showed the restriction
  std::jthread kubelet([&](std::stop_token stop) {
    // A new pod starts after a moment, as on a real node: long enough for the members held back
    // meanwhile to show it in their status, where the 20 ms poll below sees it.
    std::map<std::string, std::chrono::steady_clock::time_point> firstSeen;  // by pod UID
    while (!stop.stop_requested()) {
      PodList pods;
      kelp::v1::UpdatablePodList kelps;
      if (!api.List(pods, {.namespace_ = ns_}) && !api.List(kelps, {.namespace_ = ns_})) {
        int unavailable = static_cast<int>(names.size() - pods.items.size());
        for (auto& pod : pods.items) {
          if (pod.metadata.deletionTimestamp) {
            ++unavailable;
            (void)api.Delete(pod, {.gracePeriodSeconds = 0});
          } else if (pod.status.phase != "Running" &&
                     std::chrono::steady_clock::now() -
                             firstSeen.try_emplace(pod.metadata.uid, std::chrono::steady_clock::now()).first->second >=
                         300ms) {
            pod.status.phase = "Running";
            pod.status.conditions = {{.type = "Ready", .status = "True"}};
            (void)api.UpdateStatus(pod);
          }
        }
        std::lock_guard lock(mu);
        worstUnavailable = std::max(worstUnavailable, unavailable);
        for (const auto& k : kelps.items) {
          if (k.status.kelpreason.starts_with("sequential deletion restriction")) heldBack.insert(k.metadata.name);
        }
      }
      std::this_thread::sleep_for(20ms);
    }
  });

  auto podsOf = [&] {
    std::map<std::string, Pod> out;
    PodList pods;
    if (api.List(pods, {.namespace_ = ns_})) return out;
    for (auto& p : pods.items) out[p.metadata.name] = p;
    return out;
  };
  std::map<std::string, Pod> before;
  ASSERT_TRUE(kube::envtest::Eventually([&] {
    before = podsOf();
    if (before.size() != names.size()) return false;
    for (auto& [name, p] : before) {
      if (p.status.phase != "Running") return false;
    }
    return true;
  }));

  for (const auto& name : names) {
    ASSERT_TRUE(cluster
                    .MustKubectl({"patch", "updatablepod", name, "-n", ns_, "--type=json", "-p",
                                  R"([{"op":"replace","path":"/spec/containers/0/env/0/value","value":"b"}])"})
                    .ok());
  }
  std::map<std::string, Pod> after;
  ASSERT_TRUE(kube::envtest::Eventually(
      [&] {
        after = podsOf();
        if (after.size() != names.size()) return false;
        for (auto& [name, p] : after) {
          if (p.metadata.deletionTimestamp || p.status.phase != "Running" || envValue(p, "MODE") != "b") return false;
        }
        return true;
      },
      45s));
  for (const auto& name : names) {
    EXPECT_NE(after[name].metadata.uid, before[name].metadata.uid) << name;
    EXPECT_EQ(after[name].spec.nodeName, "node-e2e") << name;
  }
  kubelet.request_stop();
  kubelet.join();
  {
    std::lock_guard lock(mu);
    EXPECT_EQ(worstUnavailable, 1);
    EXPECT_FALSE(heldBack.empty());
  }
}

}  // namespace
}  // namespace kelp::controllers
