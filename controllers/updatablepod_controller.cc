#include "controllers/updatablepod_controller.h"

#include <array>

#include "kube/client/status_error.h"

namespace kelp::controllers {

const kelp::Error errStopReconcile = kelp::Error::New("");
const kelp::Error errSequentialDeletionRestriction = kelp::Error::New("sequential deletion restriction");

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

std::pair<kube::runtime::ReconcileResult, kelp::Error> UpdatablePodReconciler::Reconcile(
    std::stop_token stop, const kube::runtime::Request& request) {
  updatablePodStepData data;
  data.log = Log.WithField("UpdatablePod", request.key.namespace_ + "/" + request.key.name);

  if (kelp::Error err = GetWithCopy(stop, request.key, data.kelp, data.kelpBefore)) {
    if (kube::client::IsNotFound(err)) return {{}, {}};
    return {{}, kelp::Errorf("unable to fetch object: {}", err)};
  }

  data.log.Trace("reconcile started");
  for (Step step : kSteps) {
    kelp::Error stepErr = (this->*step)(stop, data);
    auto [proceed, err] = handleStep(stop, data.kelp, stepErr);
    if (proceed && !err) continue;
    if (err.Is(errSequentialDeletionRestriction)) {
      data.log.Trace("reconcile finished with sequential deletion restriction");
      return {{.requeueAfter = Options.RebuildSequentialDeletionRequeue}, {}};
    }
    data.log.Trace("reconcile finished with error");
    return {{}, err};
  }
  data.log.Trace("reconcile finished successful");
  return {{.requeueAfter = Requeue}, {}};
}

}  // namespace kelp::controllers
