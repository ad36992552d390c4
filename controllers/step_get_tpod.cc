// Steps 1 and 2: find or create the target pod, and pin the UpdatablePod to its pod's node.
#include "api/v1/groupversion_info.h"
#include "controllers/updatablepod_controller.h"
#include "kube/api/status_error.h"
#include "kube/runtime/client/controller_reference.h"

namespace kelp::controllers {

kube::api::corev1::Pod NewTargetPod(const kelp::v1::UpdatablePod& kelp) {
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

namespace {

// Whether a new target pod may be made for kelp: not while it is being deleted, and only once a
// read from the API server confirms that it still exists as the cache has it. After a gap in the
// watches the pod cache may learn of the garbage collector's deletion before the UpdatablePod
// cache learns of the owner's; a pod made then would outlive its owner.
kelp::Error mayCreateTarget(kube::runtime::Client& reader, updatablePodStepData& data) {
  const auto& meta = data.kelp.metadata;
  if (meta.deletionTimestamp.has_value()) {
    data.log.Debug("updatablepod is being deleted, no new target");
    return errStopReconcile;
  }
  kelp::v1::UpdatablePod live;
  if (kelp::Error err = reader.Get({meta.namespace_, meta.name}, live)) {
    if (!kube::client::IsNotFound(err)) return kelp::Errorf("unable to fetch object: {}", err);
    data.log.Debug("updatablepod is gone, no new target");
    return errStopReconcile;
  }
  if (live.metadata.uid != meta.uid || live.metadata.deletionTimestamp.has_value()) {
    data.log.Debug("updatablepod was replaced or is being deleted, no new target");
    return errStopReconcile;
  }
  return {};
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

  if (kelp::Error err = mayCreateTarget(APIReader ? *APIReader : *Client, data)) return err;
  data.tPod = NewTargetPod(data.kelp);
  if (!Scheme) return errNoGroupVersionKindFound;
  if (kelp::Error err = kube::runtime::SetControllerReference(data.kelp, *data.tPod, *Scheme)) return err;
  kube::api::corev1::Pod created;
  if (kelp::Error err = Create(stop, *data.tPod, created)) {
    data.tPod.reset();
    // A pod the API server refuses shows in the UpdatablePod's status until its spec changes.
    if (!kube::client::IsInvalid(err) && !kube::client::IsForbidden(err)) return err;
    data.err = kelp::Errorf("{}: {}", errTargetRefused, err);
    RecordEvent(data, kube::runtime::events::kWarning, "TargetRefused", err.message());
    data.synced = SyncedCondition{false, "TargetRefused", err.message()};
    if (kelp::Error statusErr = stepUpdateKelp(stop, data); statusErr && !statusErr.Is(errTargetRefused)) {
      return statusErr;
    }
    return err;
  }
  RecordEvent(data, kube::runtime::events::kNormal, "Created", "created target pod");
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
