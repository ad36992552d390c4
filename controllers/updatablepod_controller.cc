/*
 * Runs one reconcile of an UpdatablePod as a fixed sequence of steps that share a single step data
 * record. The object is fetched first, together with a second copy of it, and each step then works
 * on what earlier steps left in the record. The first step that does not let the run proceed ends
 * it, and its error decides whether the object is looked at again at once, after a set delay, or
 * by the controller's error handling. A run that passes all the steps is repeated after the
 * regular requeue interval.
 */
#include "controllers/updatablepod_controller.h"

#include <array>

#include "api/v1/groupversion_info.h"
#include "kube/api/status_error.h"

namespace kelp::controllers {

const kelp::Error errStopReconcile = kelp::Error::New("");
const kelp::Error errSequentialDeletionRestriction = kelp::Error::New("sequential deletion restriction");
const kelp::Error errTargetChanged = kelp::Error::New("target pod changed since it was read");
const kelp::Error errTargetRefused = kelp::Error::New("the API server refuses the target pod");
const kelp::Error errRebuildStopped = kelp::Error::New("rebuilds stopped");

namespace {

using Step = kelp::Error (UpdatablePodReconciler::*)(std::stop_token, updatablePodStepData&);

// The pipeline, in the order the steps run.
constexpr std::array<Step, 4> kSteps = {
    &UpdatablePodReconciler::stepGetTPod,
    &UpdatablePodReconciler::stepStableMinion,
    &UpdatablePodReconciler::stepUpdateTPodSpec,
    &UpdatablePodReconciler::stepUpdateKelp,
};

}  // namespace

// The result points into conditions, so it is valid only while that list lives unchanged.
const kube::api::corev1::PodCondition* FindSyncedCondition(
    const kube::api::List<kube::api::corev1::PodCondition>& conditions) {
  const kube::api::corev1::PodCondition* found = nullptr;
  for (const auto& c : conditions) {
    if (c.type == kSyncedCondition) found = &c;
  }
  return found;
}

void UpdatablePodReconciler::RecordEvent(const updatablePodStepData& data, const std::string& type,
                                         const std::string& reason, std::string message) const {
  if (!Recorder) return;
  const auto& meta = data.kelp.metadata;
  // Falls back to the group version constant because a fetched object may carry no apiVersion of
  // its own.
  Recorder->Event({.apiVersion = data.kelp.apiVersion.empty() ? kelp::v1::GroupVersion.String() : data.kelp.apiVersion,
                   .kind = "UpdatablePod",
                   .namespace_ = meta.namespace_,
                   .name = meta.name,
                   .uid = meta.uid,
                   .resourceVersion = meta.resourceVersion},
                  type, reason, std::move(message));
}

std::pair<kube::runtime::ReconcileResult, kelp::Error> UpdatablePodReconciler::Reconcile(
    std::stop_token stop, const kube::runtime::Request& request) {
  updatablePodStepData data;
  data.log = Log.WithField("UpdatablePod", request.key.namespace_ + "/" + request.key.name);

  if (kelp::Error err = GetWithCopy(stop, request.key, data.kelp, data.kelpBefore)) {
    // The object is gone, so its rebuild history and its place among the waiters are dropped;
    // without this they would outlive it. The empty result asks for no further run.
    if (kube::client::IsNotFound(err)) {
      rebuilds_.Forget(request.key.namespace_ + "/" + request.key.name);
      waiters_.Release(request.key);
      return {{}, {}};
    }
    return {{}, kelp::Errorf("unable to fetch object: {}", err)};
  }

  data.log.Trace("reconcile started");
  for (Step step : kSteps) {
    kelp::Error stepErr = (this->*step)(stop, data);
    // A pod that changed under a delete is read again, without fuss.
    if (stepErr.Is(errTargetChanged)) {
      data.log.WithError(stepErr).Debug("target changed since it was read, looking again");
      // Returns ahead of handleStep, so a changed target is not treated as a failure; the next run
      // starts with a fresh record.
      return {{.requeue = true}, {}};
    }
    // The loop goes on only when proceed is true and err is unset; any other pair ends the run
    // below, skipping the remaining steps.
    auto [proceed, err] = handleStep(stop, data.kelp, stepErr);
    if (proceed && !err) continue;
    if (err.Is(errSequentialDeletionRestriction)) {
      data.log.Trace("reconcile finished with sequential deletion restriction");
      // Returned as a delay without an error: with the default options the gate is tried again
      // after 5 seconds.
      return {{.requeueAfter = Options.RebuildSequentialDeletionRequeue}, {}};
    }
    if (err.Is(errRebuildStopped)) {
      data.log.Trace("reconcile finished with rebuilds stopped");
      // Waits the regular interval, since a quicker retry would meet the same difference again.
      return {{.requeueAfter = Requeue}, {}};
    }
    data.log.Trace("reconcile finished with error");
    return {{}, err};
  }
  data.log.Trace("reconcile finished successful");
  return {{.requeueAfter = Requeue}, {}};
}

}  // namespace kelp::controllers
