#include "api/v1/updatablepod_validation.h"

namespace kelp::v1 {

std::atomic<bool> ValidationEnabled{false};
std::atomic<const UpdatablePodValidator*> RegisteredValidator{nullptr};
const kelp::Error errNoValidatorRegistered = kelp::Error::New("no validator registered");

namespace {

// Runs check on the registered validator under the switch.
template <typename Check>
kelp::Error judge(Check&& check) {
  if (!ValidationEnabled.load(std::memory_order_acquire)) return {};
  if (const UpdatablePodValidator* v = RegisteredValidator.load(std::memory_order_acquire)) return check(*v);
  return kelp::Errorf("validation is enabled but {}", errNoValidatorRegistered);
}

}  // namespace

kelp::Error ValidateCreate(const UpdatablePod& u) {
  return judge([&](const UpdatablePodValidator& v) { return v.Create(u); });
}

kelp::Error ValidateUpdate(const UpdatablePod& u, const UpdatablePod& old) {
  return judge([&](const UpdatablePodValidator& v) { return v.Update(u, old); });
}

kelp::Error ValidateDelete(const UpdatablePod& u) {
  return judge([&](const UpdatablePodValidator& v) { return v.Delete(u); });
}

}  // namespace kelp::v1
