/*
 * Maps the error of a reconcile step to a pair: whether to continue, and the error to pass on.
 */
#include "controllers/common_reconciler.h"

#include <utility>

#include "controllers/updatablepod_controller.h"
#include "kube/api/status_error.h"

namespace kelp::controllers {

const kelp::Error errNoGroupVersionKindFound = kelp::Error::New("no GroupVersionKind found");
const kelp::Error errMultipleGroupVersionKindFound = kelp::Error::New("multiple GroupVersionKind found");

std::pair<bool, kelp::Error> CommonReconciler::handleStep(std::stop_token, kube::runtime::ObjectRef,
                                                          kelp::Error err) const {
  if (!err) return {true, {}};
  // This sentinel stops without an error, so it is tested before anything is logged.
  if (err.Is(errStopReconcile)) return {false, {}};
  if (isAPIError(err)) return {false, std::move(err)};
  Log.WithError(err).Error("reconciler error");
  return {false, std::move(err)};
}

bool CommonReconciler::isAPIError(const kelp::Error& err) const {
  // Invalid and conflict errors are logged here as warnings; handleStep then returns before its
  // own error-level entry.
  if (!kube::client::IsInvalid(err) && !kube::client::IsConflict(err)) return false;
  Log.WithError(err).Warn("temporary api error");
  return true;
}

}  // namespace kelp::controllers
