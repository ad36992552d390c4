/*
 * Answers the three admission checks through one shared helper, judge, which decides whether the
 * validator is consulted; each hook only supplies the validator call to make.
 */
#include "api/v1/updatablepod_validation.h"

namespace kelp::v1 {

const kelp::Error errNoValidatorRegistered = kelp::Error::New("no validator registered");

namespace {

// Runs check on the validator under the switch.
template <typename Check>
kelp::Error judge(const UpdatablePodAdmission& admission, Check&& check) {
  // The switch is tested first, so a missing validator matters only while validation is on.
  if (!admission.ValidationEnabled) return {};
  if (admission.RegisteredValidator) return check(*admission.RegisteredValidator);
  // Passing the error itself, not its text, lets kelp::Is still find errNoValidatorRegistered in
  // the result.
  return kelp::Errorf("validation is enabled but {}", errNoValidatorRegistered);
}

}  // namespace

kelp::Error UpdatablePodAdmission::ValidateCreate(const UpdatablePod& u) const {
  return judge(*this, [&](const UpdatablePodValidator& v) { return v.Create(u); });
}

kelp::Error UpdatablePodAdmission::ValidateUpdate(const UpdatablePod& u, const UpdatablePod& old) const {
  return judge(*this, [&](const UpdatablePodValidator& v) { return v.Update(u, old); });
}

kelp::Error UpdatablePodAdmission::ValidateDelete(const UpdatablePod& u) const {
  return judge(*this, [&](const UpdatablePodValidator& v) { return v.Delete(u); });
}

}  // namespace kelp::v1
