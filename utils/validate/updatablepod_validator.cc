#include "utils/validate/updatablepod_validator.h"

#include "kube/api/corev1.h"
#include "kube/validation/field/error.h"
#include "kube/validation/typed_pod.h"

namespace kelp::validate {
namespace {

namespace corev1 = kube::api::corev1;

// A map that exists even when source has no entries.
kube::api::Map<std::string> copyOf(const kube::api::Map<std::string>& source) {
  return source.IsNull() ? kube::api::Map<std::string>::Empty() : source;
}

corev1::Pod asPod(const kelp::v1::UpdatablePod& u) {
  corev1::Pod p;
  p.metadata.name = u.metadata.name;
  p.metadata.namespace_ = u.metadata.namespace_;
  p.metadata.labels = copyOf(u.metadata.labels);
  p.metadata.annotations = copyOf(u.metadata.annotations);
  p.spec = static_cast<const corev1::PodSpec&>(u.spec);
  return p;
}

// Fills the validator slot before the program's main runs. The validator is never destroyed:
// admission requests may still be served while the process exits.
[[maybe_unused]] const bool registered = [] {
  kelp::v1::RegisteredValidator.store(new UpdatablePodValidator(), std::memory_order_release);
  return true;
}();

}  // namespace

kelp::Error validateAsPod(const kelp::v1::UpdatablePod& u) {
  corev1::Pod pod = asPod(u);
  (void)kube::validation::ApplyPodDefaults(pod);
  if (kelp::Error err = kube::validation::ConvertPodToInternal(pod)) return err;
  return kube::validation::field::ToAggregate(kube::validation::ValidatePodCreate(pod));
}

kelp::Error UpdatablePodValidator::Create(const kelp::v1::UpdatablePod& u) const { return validateAsPod(u); }

kelp::Error UpdatablePodValidator::Update(const kelp::v1::UpdatablePod& u, const kelp::v1::UpdatablePod&) const {
  return validateAsPod(u);
}

kelp::Error UpdatablePodValidator::Delete(const kelp::v1::UpdatablePod&) const { return {}; }

}  // namespace kelp::validate
