// The controller's registration with the manager: the pod index and the watches.
#include "api/v1/groupversion_info.h"
#include "controllers/updatablepod_controller.h"
#include "kube/runtime/builder/builder.h"
#include "kube/runtime/client/controller_reference.h"

namespace kelp::controllers {

std::vector<std::string> ControllerIndexValues(const kube::api::corev1::Pod& pod) {
  const auto* owner = kube::runtime::GetControllerOf(pod.metadata);
  if (!owner) return {};
  // Group, version and kind must match too, so a pod controlled by a same-named object of another
  // type gets no index value.
  if (owner->apiVersion != kelp::v1::GroupVersion.String() || owner->kind != "UpdatablePod") return {};
  // The value carries no namespace, so same-named owners in two namespaces share it.
  return {owner->name};
}

kelp::Error UpdatablePodReconciler::SetupWithManager(std::shared_ptr<UpdatablePodReconciler> self,
                                                     kube::runtime::Manager& mgr) {
  if (kelp::Error err =
          mgr.GetFieldIndexer().IndexField<kube::api::corev1::Pod>(".metadata.controller", ControllerIndexValues)) {
    return err;
  }
  auto builder = kube::runtime::NewControllerManagedBy(mgr);
  builder.For<kelp::v1::UpdatablePod>().Owns<kube::api::corev1::Pod>();
  // With no such labels set, stepUpdateTPodSpec skips its sequential deletion gate, and this watch
  // is left out as well. The lambda must copy self here, before the last line moves it into
  // Complete.
  if (!self->Options.RebuildSequentialDeletionOnLabels.empty()) {
    builder.Watches<kube::api::corev1::Pod>(
        [self](kube::runtime::RequestQueue& queue) { return self->GroupWakeups(queue); });
  }
  return builder.Complete(std::move(self));
}

}  // namespace kelp::controllers
