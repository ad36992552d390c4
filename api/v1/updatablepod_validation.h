// The admission hooks of UpdatablePod: the process-wide validation switch, the validator slot
// and the three checks the validating webhook runs.
//
//   kelp::v1::ValidationEnabled = true;                  // set once at start
//   kelp::Error err = kelp::v1::ValidateCreate(u);      // none: admitted
//
// ValidationEnabled and RegisteredValidator are written during start-up, before the webhook
// serves, and only read afterwards.
#pragma once

#include <atomic>

#include "api/v1/updatablepod_types.h"
#include "utils/error/error.h"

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

// Whether the hooks judge at all; false until the program sets it.
extern std::atomic<bool> ValidationEnabled;

// The validator the hooks call; empty until the validation package fills it at start-up. The
// validator it points to must live until the process ends.
extern std::atomic<const UpdatablePodValidator*> RegisteredValidator;

// "no validator registered": validation is on and the slot is empty.
extern const kelp::Error errNoValidatorRegistered;

// Each hook admits everything while ValidationEnabled is false, else returns the registered
// validator's answer unchanged, else "validation is enabled but no validator registered"
// (wrapping errNoValidatorRegistered).
kelp::Error ValidateCreate(const UpdatablePod& u);
kelp::Error ValidateUpdate(const UpdatablePod& u, const UpdatablePod& old);
kelp::Error ValidateDelete(const UpdatablePod& u);

}  // namespace kelp::v1
