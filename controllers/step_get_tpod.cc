// Steps 1 and 2: find or create the target pod, and pin the UpdatablePod to its pod's node.
#include "api/v1/groupversion_info.h"
#include "controllers/updatablepod_controller.h"
#include "kube/client/status_error.h"
#include "kube/runtime/client/controller_reference.h"

namespace kelp::controllers {

namespace {

// A new target pod for kelp: its name, namespace, labels, annotations and whole pod spec.
kube::api::corev1::Pod newTargetPod(const kelp::v1::UpdatablePod& kelp) {
  kube::api::corev1::Pod pod;
  pod.metadata.name = kelp.metadata.name;
  pod.metadata.namespace_ = kelp.metadata.namespace_;
  pod.metadata.labels = kube::api::Map<std::string>::Empty();
  pod.metadata.annotations = kube::api::Map<std::string>::Empty();
  pod.spec = kelp.spec;
  for (const auto& [key, value] : kelp.metadata.annotations) pod.metadata.annotations[key] = value;
  for (const auto& [key, value] : kelp.metadata.labels) pod.metadata.labels[key] = value;
  return pod;
}

}  // namespace

kelp::Error UpdatablePodReconciler::stepGetTPod(std::stop_token stop, updatablePodStepData& data) {
  if (!data.tPod) {
    kube::api::corev1::Pod pod;
    kelp::Error err = Client->Get({data.kelp.metadata.namespace_, data.kelp.metadata.name}, pod);
    if (!err) {
      data.tPod = std::move(pod);
    } else if (!kube::client::IsNotFound(err)) {
      return kelp::Errorf("unable to fetch pod: {}", err);
    }
  }
  if (data.tPod) return {};

  data.tPod = newTargetPod(data.kelp);
  if (!Scheme) return errNoGroupVersionKindFound;
  if (kelp::Error err = kube::runtime::SetControllerReference(data.kelp, *data.tPod, *Scheme)) return err;
  kube::api::corev1::Pod created;
  if (kelp::Error err = Create(stop, *data.tPod, created)) return err;
  return errStopReconcile;
}

kelp::Error UpdatablePodReconciler::stepStableMinion(std::stop_token stop, updatablePodStepData& data) {
  auto& nodeName = data.kelp.spec.nodeName;
  if (nodeName.empty() && data.tPod && data.tPod->status.phase == "Running") nodeName = data.tPod->spec.nodeName;
  data.kelp.metadata.labels.MakeNonNull();
  data.kelp.metadata.labels[kelp::v1::NodeNameLabelKey] = nodeName;
  return Update(stop, data.kelp, data.kelpBefore);
}

}  // namespace kelp::controllers
