// The sequential deletion gate: within a group of pods that share the values of the configured
// labels, a pod is deleted for rebuild only while every other member is up and healthy and every
// UpdatablePod of the group has its pod. One rebuild at a time per group.
#include <fmt/format.h>

#include <string>
#include <vector>

#include "api/v1/updatablepod_types.h"
#include "controllers/group_waiters.h"
#include "controllers/updatablepod_controller.h"
#include "kube/api/label_selector.h"

namespace kelp::controllers {
namespace {

namespace labels = kube::client::labels;
using kube::api::corev1::Pod;

// One requirement per configured key: the target pod's value, or the label's absence.
kelp::Result<labels::Selector> groupSelector(const std::vector<std::string>& keys, const Pod& pod) {
  labels::Selector selector;
  for (const auto& key : keys) {
    auto it = pod.metadata.labels.find(key);
    auto req = it != pod.metadata.labels.end() ? labels::Requirement::New(key, labels::Operator::kEquals, {it->second})
                                               : labels::Requirement::New(key, labels::Operator::kDoesNotExist, {});
    if (!req.ok()) return req.error();
    selector = selector.Add(*std::move(req));
  }
  return selector;
}

// A member that lets another member go: not terminating, running, and every one of its
// conditions (at least one) true.
bool memberHealthy(const Pod& pod) {
  if (pod.metadata.deletionTimestamp.has_value()) return false;
  if (pod.status.phase != "Running") return false;
  if (pod.status.conditions.empty()) return false;
  for (const auto& condition : pod.status.conditions) {
    if (condition.status != "True") return false;
  }
  return true;
}

// Whether the group as reader shows it lets the target go; when it does not, data says what
// it waits for.
kelp::Result<bool> groupLetsGo(kube::runtime::Client& reader, const kube::runtime::ClientListOptions& group,
                               updatablePodStepData& data) {
  kube::api::corev1::PodList pods;
  if (auto err = reader.List(pods, group)) {
    data.log.WithError(err).Error("unable to find sequential deletion matching pods");
    return err;
  }
  kelp::v1::UpdatablePodList kelps;
  if (auto err = reader.List(kelps, group)) {
    data.log.WithError(err).Error("unable to find sequential deletion matching kelps");
    return err;
  }

  // A member without its pod, or a pod without its UpdatablePod, holds the group back.
  if (pods.items.size() != kelps.items.size()) {
    data.waitingFor = fmt::format("every member to have its pod ({} pods for {} UpdatablePods)", pods.items.size(),
                                  kelps.items.size());
    data.err = kelp::Errorf("{}: pod member size does not match kelp member size", errSequentialDeletionRestriction);
    return false;
  }
  for (const Pod& pod : pods.items) {
    if (pod.metadata.name == data.kelp.metadata.name) continue;  // the target pod itself
    if (!memberHealthy(pod)) {
      data.waitingFor = "member " + pod.metadata.name;
      data.err = kelp::Errorf("{}: Another member pod is already deleting or is not ready or running yet",
                              errSequentialDeletionRestriction);
      return false;
    }
  }
  return true;
}

}  // namespace

kelp::Error UpdatablePodReconciler::SequentialDeletionGate(std::stop_token /*stop*/, updatablePodStepData& data) {
  if (!data.tPod) return kelp::Error::New("no target pod for sequential deletion");
  const Pod& tPod = *data.tPod;

  auto selector = groupSelector(Options.RebuildSequentialDeletionOnLabels, tPod);
  if (!selector.ok()) {
    data.log.WithError(selector.error()).Error("unable to add label requirement during sequential deletion");
    return selector.error();
  }
  const kube::runtime::ClientListOptions group{.namespace_ = tPod.metadata.namespace_, .selector = *selector};
  const kube::runtime::ObjectKey self{data.kelp.metadata.namespace_, data.kelp.metadata.name};

  // The cache answers first: a member it shows down holds the group back without a request (a
  // cache that is behind delays the rebuild by one requeue at most). A go-ahead is confirmed
  // with the API server, since the cache may not show the latest deletion in the group yet.
  auto letsGo = groupLetsGo(*Client, group, data);
  if (letsGo.ok() && *letsGo && APIReader) letsGo = groupLetsGo(*APIReader, group, data);
  if (!letsGo.ok()) return letsGo.error();
  if (*letsGo) {
    waiters_.Release(self);
  } else {
    waiters_.Hold(GroupKeyOf(Options.RebuildSequentialDeletionOnLabels, tPod), self);
  }
  return {};
}

kube::runtime::EventHandler<Pod> UpdatablePodReconciler::GroupWakeups(kube::runtime::RequestQueue& queue) {
  auto wake = [this, &queue](const Pod& pod) {
    for (auto& key : waiters_.Waiting(GroupKeyOf(Options.RebuildSequentialDeletionOnLabels, pod))) {
      queue.Add(kube::runtime::Request{std::move(key)});
    }
  };
  // Only a member becoming healthy can let a waiting member go; a deletion or a new pod cannot
  // (a rare exception, a member leaving the group for good, is left to the timed requeue).
  return {[wake](const Pod& pod) {
            if (memberHealthy(pod)) wake(pod);
          },
          [wake](const Pod& oldPod, const Pod& newPod) {
            if (!memberHealthy(oldPod) && memberHealthy(newPod)) wake(newPod);
          },
          nullptr};
}

}  // namespace kelp::controllers
