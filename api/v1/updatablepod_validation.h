// The admission hooks of UpdatablePod: the validation switch, the validator the hooks call and
// the three checks the validating webhook runs. The program builds one at start-up and hands it
// to SetupWebhookWithManager; nothing here is process-wide.
//
//   kelp::v1::UpdatablePodAdmission admission{
//       .ValidationEnabled = true, .RegisteredValidator = std::make_shared<MyValidator>()};
//   kelp::Error err = admission.ValidateCreate(u);  // none: admitted
#pragma once

#include <memory>

#include "api/v1/updatablepod_types.h"
#include "base/error/error.h"

namespace kelp::v1 {

// Judges UpdatablePod objects for the admission hooks. Each operation returns no error to
// admit the object.
class UpdatablePodValidator {
 public:
  virtual ~UpdatablePodValidator() = default;
  virtual kelp::Error Create(const UpdatablePod& u) const = 0;
  // old is the object's previous state.
  virtual kelp::Error Update(const UpdatablePod& u, const UpdatablePod& old) const = 0;
  virtual kelp::Error Delete(const UpdatablePod& u) const = 0;
};

// "no validator registered": validation is on and there is no validator.
extern const kelp::Error errNoValidatorRegistered;

// The switch and the validator the hooks consult. Each hook admits everything while
// ValidationEnabled is false, else returns the validator's answer unchanged, else (no
// validator) "validation is enabled but no validator registered" (wrapping
// errNoValidatorRegistered).
struct UpdatablePodAdmission {
  bool ValidationEnabled = false;
  std::shared_ptr<const UpdatablePodValidator> RegisteredValidator;

  kelp::Error ValidateCreate(const UpdatablePod& u) const;
  kelp::Error ValidateUpdate(const UpdatablePod& u, const UpdatablePod& old) const;
  kelp::Error ValidateDelete(const UpdatablePod& u) const;
};

}  // namespace kelp::v1
