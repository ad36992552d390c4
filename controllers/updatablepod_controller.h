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
#include "kube/api/corev1.h"
#include "kube/runtime/controller/reconciler.h"
#include "kube/runtime/manager/manager.h"

namespace kelp::controllers {

// Returned by a step to end the pipeline at once without an error (text "").
extern const kelp::Error errStopReconcile;
// Wrapped by the sequential deletion gate's restrictions ("sequential deletion restriction").
extern const kelp::Error errSequentialDeletionRestriction;

struct UpdatablePodReconcilerOptions {
  std::vector<std::string> ForceRebuildOnAnnotations;
  std::vector<std::string> ForceRebuildOnLabels;
  std::vector<std::string> RebuildSequentialDeletionOnLabels;  // empty: no sequential deletion
  std::chrono::nanoseconds RebuildSequentialDeletionRequeue = std::chrono::seconds(5);
};

// One reconcile's record, handed to each step in turn.
struct updatablePodStepData {
  kelp::log::Entry log{kelp::log::Standard()};
  kelp::Error err;  // deferred: reported by stepUpdateKelp after the status is written
  kelp::v1::UpdatablePod kelp;
  kelp::v1::UpdatablePod kelpBefore;
  std::optional<kube::api::corev1::Pod> tPod;
};

class UpdatablePodReconciler : public CommonReconciler, public kube::runtime::Reconciler {
 public:
  UpdatablePodReconcilerOptions Options;
  // Reads straight from the API server, for the one decision a lagging cache must not make:
  // whether another member of a sequential-deletion group is already being rebuilt (a member
  // deleted a moment ago may still look healthy in the cache). Null: Client.
  std::shared_ptr<kube::runtime::Client> APIReader;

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
  kelp::Error sequentialDeletionGate(std::stop_token stop, updatablePodStepData& data);
};

// The ".metadata.controller" index values of a pod: its controlling UpdatablePod's name.
std::vector<std::string> controllerIndexValues(const kube::api::corev1::Pod& pod);

// A copy of status as the custom resource holds it: the unset timestamps it needs replaced by
// unixEpoch, and without the members the model does not know (a newer kubelet's), which its
// schema would prune: the status read back then equals the one written, and an unchanged pod
// status causes no write.
kube::api::corev1::PodStatus fixStatusForCRD(kube::api::corev1::PodStatus status);

}  // namespace kelp::controllers
