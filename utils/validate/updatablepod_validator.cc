#include "utils/validate/updatablepod_validator.h"

#include "kube/api/corev1.h"
#include "kube/validation/field/error.h"
#include "kube/validation/typed_pod.h"

namespace kelp::validate {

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
