// Step 4: mirror the target pod's status into the UpdatablePod and report the deferred error.
#include "controllers/updatablepod_controller.h"

#include "kube/api/prune.h"
#include "kube/runtime/metrics/runtime_metrics.h"

namespace kelp::controllers {

namespace {

using kube::api::metav1::Time;

// The instant the custom resource's status shows for timestamps the pod leaves unset.
const Time unixEpoch = Time::FromUnix(0);

void fixUnset(Time& t) {
  if (t.IsZero()) t = unixEpoch;
}

void fixTerminated(kube::api::Ptr<kube::api::corev1::ContainerStateTerminated>& terminated) {
  if (!terminated) return;
  fixUnset(terminated->startedAt);
  fixUnset(terminated->finishedAt);
}

// Adds the controller's own condition after the pod's: the one this reconcile found, or else
// the one the UpdatablePod had. Its transition time moves only when its status changes.
void keepSyncedCondition(kube::api::List<kube::api::corev1::PodCondition>& conditions,
                         const kube::api::List<kube::api::corev1::PodCondition>& before,
                         const std::optional<SyncedCondition>& found, int64_t generation) {
  const kube::api::corev1::PodCondition* previous = FindSyncedCondition(before);
  if (!found) {
    if (previous) conditions.push_back(*previous);
    return;
  }
  kube::api::corev1::PodCondition c;
  c.type = kSyncedCondition;
  c.status = found->synced ? "True" : "False";
  c.reason = found->reason;
  c.message = found->message;
  c.lastProbeTime = unixEpoch;
  c.observedGeneration = generation;
  c.lastTransitionTime = previous && previous->status == c.status ? previous->lastTransitionTime : Time::Now();
  conditions.push_back(std::move(c));
}

// What kubectl's columns show: ready containers out of all, and their restarts.
void summarize(kelp::v1::UpdatablePodStatus& status) {
  int ready = 0;
  status.restarts = 0;
  for (const auto& c : status.containerStatuses) {
    ready += c.ready ? 1 : 0;
    status.restarts += c.restartCount;
  }
  const auto total = status.containerStatuses.size();
  status.readyContainers = total == 0 ? "" : std::to_string(ready) + "/" + std::to_string(total);
}

// What a target pod that is not running yet waits for, when its own status does not say: to be
// scheduled (with the scheduler's verdict once it gave one), or for the node it is bound to, or
// pinned to, to run it. Empty for a pod that waits for nothing the controller can name.
std::string waitingFor(const kube::api::corev1::Pod& pod) {
  if (pod.metadata.deletionTimestamp.has_value() || !pod.status.message.empty()) return "";
  if (!pod.status.phase.empty() && pod.status.phase != "Pending") return "";
  if (pod.spec.nodeName.empty()) {
    for (const auto& c : pod.status.conditions) {
      if (c.type == "PodScheduled" && c.status == "False" && !c.message.empty()) {
        return "waiting for the target pod to be scheduled: " + c.message;
      }
    }
    return "waiting for the target pod to be scheduled";
  }
  // Containers the kubelet reports as waiting tell more than this (an image pull, say).
  for (const auto& c : pod.status.containerStatuses) {
    if (c.state.waiting && !c.state.waiting->reason.empty()) return "";
  }
  return "waiting for node " + pod.spec.nodeName + " to run the target pod";
}

}  // namespace

kube::api::corev1::PodStatus fixStatusForCRD(kube::api::corev1::PodStatus status) {
  kube::api::PruneUnknown(status);
  for (auto& condition : status.conditions) fixUnset(condition.lastProbeTime);
  for (auto& container : status.containerStatuses) {
    if (container.state.running) fixUnset(container.state.running->startedAt);
    fixTerminated(container.state.terminated);
    fixTerminated(container.lastState.terminated);
  }
  return status;
}

kelp::Error UpdatablePodReconciler::stepUpdateKelp(std::stop_token stop, updatablePodStepData& data) {
  auto& status = data.kelp.status;
  static_cast<kube::api::corev1::PodStatus&>(status) =
      fixStatusForCRD(data.tPod ? data.tPod->status : kube::api::corev1::PodStatus{});
  status.kelpreason = status.message;
  if (data.err) {
    status.kelpreason = data.err.message();
  } else if (data.tPod) {
    if (std::string waiting = waitingFor(*data.tPod); !waiting.empty()) {
      if (waiting != data.kelpBefore.status.kelpreason)
        data.log.WithField("reason", waiting).Info("target pod is waiting");
      status.kelpreason = std::move(waiting);
    }
  }
  keepSyncedCondition(status.conditions, data.kelpBefore.status.conditions, data.synced, data.kelp.metadata.generation);
  if (data.synced) {
    kube::runtime::metrics::Runtime()
        .controllerRuntimeReconcileOutcomesTotal.WithLabelValues({"updatablepod", data.synced->reason})
        .Inc();
  }
  // The generation this reconcile acted on (the pod's own observed generation is not mirrored).
  status.observedGeneration = data.kelp.metadata.generation;
  summarize(status);
  if (kelp::Error err = UpdateStatus(stop, data.kelp, data.kelpBefore)) return err;
  return data.err;
}

}  // namespace kelp::controllers
