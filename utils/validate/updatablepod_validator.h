// The validator of UpdatablePod objects: an UpdatablePod is admitted when Kubernetes would
// accept its pod definition as a new Pod. The program hands one to the webhook's setup as
// kelp::v1::UpdatablePodAdmission::RegisteredValidator.
#pragma once

#include "api/v1/updatablepod_validation.h"
#include "base/error/error.h"

namespace kelp::validate {

class UpdatablePodValidator final : public kelp::v1::UpdatablePodValidator {
 public:
  // validateAsPod(u).
  kelp::Error Create(const kelp::v1::UpdatablePod& u) const override;
  // validateAsPod(u); an update is judged on the new object alone, old is not looked at.
  kelp::Error Update(const kelp::v1::UpdatablePod& u, const kelp::v1::UpdatablePod& old) const override;
  // Deletions are always admitted.
  kelp::Error Delete(const kelp::v1::UpdatablePod& u) const override;
};

// Judges u as a new Pod: a v1 Pod with u's name, namespace, labels, annotations and pod spec
// (nothing else), the pod spec and container defaults applied, converted to the internal form
// (a conversion error is returned unchanged) and checked by the Pod creation rules. The field
// errors come back as one aggregate error (Kubernetes' texts, repeated texts once, brackets
// only around two or more).
kelp::Error validateAsPod(const kelp::v1::UpdatablePod& u);

}  // namespace kelp::validate
