#include "kube/validation/typed_pod.h"

#include "kube/validation/internal/node.h"
#include "kube/validation/pod.h"
#include "kube/validation/pod/rules.h"

namespace kube::validation {
namespace {

namespace corev1 = kube::api::corev1;

void defaultContainer(corev1::Container& c) {
  if (c.imagePullPolicy.empty()) c.imagePullPolicy = ImageIsLatest(c.image) ? "Always" : "IfNotPresent";
  if (c.terminationMessagePath.empty()) c.terminationMessagePath = "/dev/termination-log";
  if (c.terminationMessagePolicy.empty()) c.terminationMessagePolicy = "File";
}

}  // namespace

// The same defaults as ApplyPodDefaults(boost::json::value&), on the typed form.
kelp::Error ApplyPodDefaults(corev1::Pod& pod) {
  corev1::PodSpec& spec = pod.spec;
  if (spec.dnsPolicy.empty()) spec.dnsPolicy = "ClusterFirst";
  if (spec.restartPolicy.empty()) spec.restartPolicy = "Always";
  if (spec.hostNetwork) {
    for (auto* list : {&spec.containers, &spec.initContainers}) {
      for (auto& c : *list) {
        for (auto& port : c.ports) {
          if (port.hostPort == 0) port.hostPort = port.containerPort;
        }
      }
    }
  }
  if (!spec.securityContext.has_value()) spec.securityContext.emplace();
  if (!spec.terminationGracePeriodSeconds.has_value()) spec.terminationGracePeriodSeconds = 30;
  if (spec.schedulerName.empty()) spec.schedulerName = "default-scheduler";
  for (auto* list : {&spec.containers, &spec.initContainers}) {
    for (auto& c : *list) defaultContainer(c);
  }
  return {};
}

kelp::Error ConvertPodToInternal(corev1::Pod& pod) {
  for (const char* key : {"pod.beta.kubernetes.io/init-containers", "pod.alpha.kubernetes.io/init-containers",
                          "pod.beta.kubernetes.io/init-container-statuses",
                          "pod.alpha.kubernetes.io/init-container-statuses"}) {
    pod.metadata.annotations.erase(key);
  }
  if (pod.spec.serviceAccountName.empty() && !pod.spec.serviceAccount.empty()) {
    pod.spec.serviceAccountName = pod.spec.serviceAccount;
  }
  return {};
}

field::ErrorList ValidatePodCreate(const corev1::Pod& pod) {
  internal::Scratch scratch;
  return pod::validatePod(internal::Node::Of(pod, scratch));
}

field::ErrorList ValidateNewPod(const corev1::Pod& pod) {
  // The creation rules do not read the status: it is not copied.
  corev1::Pod p;
  p.apiVersion = pod.apiVersion;
  p.kind = pod.kind;
  p.metadata = pod.metadata;
  p.spec = pod.spec;
  return ValidateNewPodInPlace(p);
}

field::ErrorList ValidateNewPodInPlace(corev1::Pod& pod) {
  (void)ApplyPodDefaults(pod);
  (void)ConvertPodToInternal(pod);
  return ValidatePodCreate(pod);
}

}  // namespace kube::validation
