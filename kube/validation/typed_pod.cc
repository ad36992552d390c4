#include "kube/validation/typed_pod.h"

#include "kube/api/json.h"
#include "kube/validation/pod.h"

namespace kube::validation {
namespace {

namespace corev1 = kube::api::corev1;

// Applies fn to the pod's JSON form and decodes the result back into pod.
template <typename Fn>
kelp::Error throughJSON(corev1::Pod& pod, Fn&& fn) {
  boost::json::value v = kube::api::EncodeValue(pod);
  if (kelp::Error err = fn(v)) return err;
  auto decoded = kube::api::DecodeValue<corev1::Pod>(v);
  if (!decoded) return kelp::Wrap(decoded.error(), "unable to decode pod");
  pod = std::move(*decoded);
  return {};
}

}  // namespace

kelp::Error ApplyPodDefaults(corev1::Pod& pod) {
  return throughJSON(pod, [](boost::json::value& v) {
    ApplyPodDefaults(v);
    return kelp::Error();
  });
}

kelp::Error ConvertPodToInternal(corev1::Pod& pod) {
  return throughJSON(pod, [](boost::json::value& v) { return ConvertPodToInternal(v); });
}

field::ErrorList ValidatePodCreate(const corev1::Pod& pod) { return ValidatePodCreate(kube::api::EncodeValue(pod)); }

field::ErrorList ValidateNewPod(const corev1::Pod& pod) {
  boost::json::value v = kube::api::EncodeValue(pod);
  return ValidateNewPodInPlace(v);
}

}  // namespace kube::validation
