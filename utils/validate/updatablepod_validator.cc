#include "utils/validate/updatablepod_validator.h"

#include "kube/api/corev1.h"
#include "kube/validation/field/error.h"
#include "kube/validation/typed_pod.h"

namespace kelp::validate {
namespace {

// Fills the validator slot before the program's main runs. The validator is never destroyed:
// admission requests may still be served while the process exits.
[[maybe_unused]] const bool registered = [] {
  kelp::v1::RegisteredValidator.store(new UpdatablePodValidator(), std::memory_order_release);
  return true;
}();

}  // namespace

// The metadata and spec are judged in place, as the Pod they would make.
kelp::Error validateAsPod(const kelp::v1::UpdatablePod& u) {
  return kube::validation::field::ToAggregate(kube::validation::ValidateNewPod(u.metadata, u.spec));
}

kelp::Error UpdatablePodValidator::Create(const kelp::v1::UpdatablePod& u) const { return validateAsPod(u); }

kelp::Error UpdatablePodValidator::Update(const kelp::v1::UpdatablePod& u, const kelp::v1::UpdatablePod&) const {
  return validateAsPod(u);
}

kelp::Error UpdatablePodValidator::Delete(const kelp::v1::UpdatablePod&) const { return {}; }

}  // namespace kelp::validate
