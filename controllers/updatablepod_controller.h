// The UpdatablePod reconciler: keeps one target pod per UpdatablePod, pins it to its node,
// updates it in place or deletes it for rebuild, and mirrors its status.
#pragma once

#include <array>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "api/v1/updatablepod_types.h"
#include "controllers/common_reconciler.h"
#include "controllers/group_waiters.h"
#include "controllers/rebuild_history.h"
#include "kube/api/corev1.h"
#include "kube/runtime/cache/informer.h"
#include "kube/runtime/controller/controller.h"
#include "kube/runtime/controller/reconciler.h"
#include "kube/runtime/events/recorder.h"
#include "kube/runtime/manager/manager.h"

namespace kelp::controllers {

// Returned by a step to end the pipeline at once without an error (text "").
extern const kelp::Error errStopReconcile;
// Wrapped by the sequential deletion gate's restrictions ("sequential deletion restriction").
extern const kelp::Error errSequentialDeletionRestriction;
// The target pod changed since it was read (a delete precondition failed): look again soon.
extern const kelp::Error errTargetChanged;
// The API server refuses the target pod the UpdatablePod describes.
extern const kelp::Error errTargetRefused;
// Rebuilds stopped: the same difference came back after every rebuild.
extern const kelp::Error errRebuildStopped;

struct UpdatablePodReconcilerOptions {
  std::vector<std::string> ForceRebuildOnAnnotations;
  std::vector<std::string> ForceRebuildOnLabels;
  std::vector<std::string> RebuildSequentialDeletionOnLabels;  // empty: no sequential deletion
  std::chrono::nanoseconds RebuildSequentialDeletionRequeue = std::chrono::seconds(5);
};

// The condition of type kSyncedCondition that the controller keeps in the UpdatablePod's status
// beside the mirrored pod conditions.
inline constexpr const char* kSyncedCondition = "Synced";
// The Synced condition among conditions (the last, should there be several), or nullptr.
const kube::api::corev1::PodCondition* FindSyncedCondition(
    const kube::api::List<kube::api::corev1::PodCondition>& conditions);
struct SyncedCondition {
  bool synced = false;
  std::string reason;  // "Synced", "RebuildPending", "SequentialDeletionRestricted", ...
  std::string message;
};

// One reconcile's record, handed to each step in turn.
struct updatablePodStepData {
  kelp::log::Entry log{kelp::log::Standard()};
  kelp::Error err;  // deferred: reported by stepUpdateKelp after the status is written
  kelp::v1::UpdatablePod kelp;
  kelp::v1::UpdatablePod kelpBefore;
  std::optional<kube::api::corev1::Pod> tPod;
  std::string waitingFor;  // what the sequential deletion gate waits for, for the event
  // The controller's own condition: whether the target pod matches the latest spec. Unset
  // when the step that would know did not run.
  std::optional<SyncedCondition> synced;
};

class UpdatablePodReconciler : public CommonReconciler, public kube::runtime::Reconciler {
 public:
  UpdatablePodReconcilerOptions Options;
  // Reads straight from the API server, for the one decision a lagging cache must not make:
  // whether another member of a sequential-deletion group is already being rebuilt (a member
  // deleted a moment ago may still look healthy in the cache). Null: Client.
  std::shared_ptr<kube::runtime::Client> APIReader;
  // Where Events about UpdatablePods go (what was done to the target pod, and why not). Null:
  // none are recorded.
  std::shared_ptr<kube::runtime::events::Recorder> Recorder;

  std::pair<kube::runtime::ReconcileResult, kelp::Error> Reconcile(std::stop_token stop,
                                                                   const kube::runtime::Request& request) override;

  // Registers the ".metadata.controller" index over Pods and the controller (primary
  // UpdatablePod, owned Pod) with mgr. self is this reconciler, shared with the controller.
  static kelp::Error SetupWithManager(std::shared_ptr<UpdatablePodReconciler> self, kube::runtime::Manager& mgr);

  // The pipeline's steps, in order.
  kelp::Error stepGetTPod(std::stop_token stop, updatablePodStepData& data);
  kelp::Error stepStableMinion(std::stop_token stop, updatablePodStepData& data);
  kelp::Error stepUpdateTPodSpec(std::stop_token stop, updatablePodStepData& data);
  kelp::Error stepUpdateKelp(std::stop_token stop, updatablePodStepData& data);

  // The sequential deletion gate: an error to return, or none with either a restriction
  // stored in data.err (hold the deletion back) or clearance (data.err left unset).
  kelp::Error SequentialDeletionGate(std::stop_token stop, updatablePodStepData& data);

  // Pod events that wake the members a sequential-deletion group holds back: a member of their
  // group became healthy, so one of them may go now rather than on its timed requeue.
  kube::runtime::EventHandler<kube::api::corev1::Pod> GroupWakeups(kube::runtime::RequestQueue& queue);

  // Whether a rebuild would change the pod: asks the API server (dry run) what it would store
  // for a new target pod and compares that, by the same merge, with the difference found on the
  // live pod. A difference the stored pod shows as well (a value the server rewrites or drops)
  // is not one a rebuild can resolve. Answers for the same object, generation, pod and
  // difference are remembered. Errors: the server's refusal wrapped in errTargetRefused, or the
  // request's failure.
  kelp::Result<bool> RebuildChangesPod(updatablePodStepData& data, const std::vector<std::string>& diff);

  // Records an Event about the step data's UpdatablePod.
  void RecordEvent(const updatablePodStepData& data, const std::string& type, const std::string& reason,
                   std::string message) const;

 private:
  RebuildHistory rebuilds_;
  GroupWaiters waiters_;
};

// The key under which the rebuild history keeps kelp.
RebuildHistory::Subject RebuildSubject(const kelp::v1::UpdatablePod& kelp);

// A new target pod for kelp, as step 1 creates it: its name, namespace, labels, annotations and
// whole pod spec (no owner reference yet).
kube::api::corev1::Pod NewTargetPod(const kelp::v1::UpdatablePod& kelp);

// The ".metadata.controller" index values of a pod: its controlling UpdatablePod's name.
std::vector<std::string> ControllerIndexValues(const kube::api::corev1::Pod& pod);

// A copy of status as the custom resource holds it: the unset timestamps it needs replaced by
// unixEpoch, and without the members the model does not know (a newer kubelet's), which its
// schema would prune: the status read back then equals the one written, and an unchanged pod
// status causes no write.
kube::api::corev1::PodStatus fixStatusForCRD(kube::api::corev1::PodStatus status);

}  // namespace kelp::controllers
