// Step 3 of the reconcile: update the target pod in place where Kubernetes allows it, and delete
// it for rebuild when anything else changed or a force-rebuild label or annotation changed.
//
// Changes are found by merging the UpdatablePod onto a copy of the live pod and comparing the
// result with the pod as read: a field the UpdatablePod leaves unset or zero, a default the API
// server filled in, or a removal never counts as a change.
#include <fmt/format.h>
#include <fmt/ranges.h>

#include <string>
#include <string_view>
#include <vector>

#include "controllers/updatablepod_controller.h"
#include "kube/api/compare.h"
#include "kube/api/merge.h"
#include "kube/api/pod_fields.h"
#include "kube/runtime/client/controller_reference.h"

namespace kelp::controllers {
namespace {

using kube::api::corev1::Pod;
using kube::api::corev1::PodSpec;

// The merge configuration of the change detection, built once at start.
const kube::api::MergeOptions podMergeOptions = kube::api::PodMergeOptions();

// The only owner kind whose pods this controller takes over.
constexpr std::string_view kAdoptableOwnerKind = "ClusterMember";

// The value of key in m; a missing entry reads as the empty text.
std::string_view valueOf(const kube::api::Map<std::string>& m, const std::string& key) {
  auto it = m.find(key);
  return it == m.end() ? std::string_view() : std::string_view(it->second);
}

// "annotation <key>" / "label <key>" for every configured key whose value differs between the
// UpdatablePod and the pod, annotations first, each in configured order.
std::vector<std::string> forcedChanges(const UpdatablePodReconcilerOptions& options,
                                       const kube::api::metav1::ObjectMeta& wanted,
                                       const kube::api::metav1::ObjectMeta& pod) {
  std::vector<std::string> forced;
  for (const auto& key : options.ForceRebuildOnAnnotations) {
    if (valueOf(wanted.annotations, key) != valueOf(pod.annotations, key)) {
      forced.push_back(fmt::format("annotation {}", key));
    }
  }
  for (const auto& key : options.ForceRebuildOnLabels) {
    if (valueOf(wanted.labels, key) != valueOf(pod.labels, key)) {
      forced.push_back(fmt::format("label {}", key));
    }
  }
  return forced;
}

bool onlyOwnerIsClusterMember(const Pod& pod) {
  const auto& refs = pod.metadata.ownerReferences;
  return refs.size() == 1 && refs.front().kind == kAdoptableOwnerKind;
}

std::vector<std::string> changableFieldsDiff(const Pod& pod, const Pod& snapshot) {
  return kube::api::Compare(kube::api::getPodChangableFields(pod.metadata, pod.spec),
                            kube::api::getPodChangableFields(snapshot.metadata, snapshot.spec));
}

}  // namespace

kelp::Error UpdatablePodReconciler::stepUpdateTPodSpec(std::stop_token stop, updatablePodStepData& data) {
  if (!data.tPod) return kelp::Error::New("no target pod to update");
  Pod& tPod = *data.tPod;
  const kelp::v1::UpdatablePod& owner = data.kelp;

  // The pod as read; the patch and the change detection compare against it.
  Pod snapshot = tPod;

  // A pod whose only owner is a cluster member becomes this UpdatablePod's; the new owner
  // references reach the API server with the in-place patch below.
  if (onlyOwnerIsClusterMember(tPod)) {
    if (!Scheme) return kelp::Error::New("no type scheme to adopt the target pod");
    tPod.metadata.ownerReferences.clear();
    if (auto err = kube::runtime::SetControllerReference(owner, tPod, *Scheme)) return err;
  }

  // Force-rebuild labels and annotations.
  const std::vector<std::string> forced = forcedChanges(Options, owner.metadata, tPod.metadata);

  // In-place update of the changeable fields, unless the pod is rebuilt anyway.
  if (forced.empty()) {
    const Pod view = kube::api::getPodChangableFields(owner.metadata, owner.spec);
    if (auto err = kube::api::Merge(tPod, view, podMergeOptions)) {
      data.log.WithError(err).Error("unable to merge updatable fields");
      return err;
    }
    if (auto diff = changableFieldsDiff(tPod, snapshot); !diff.empty()) {
      data.log.WithField("diff", diff).Info("changes detected for updatable fields");
      // Dry run sends nothing; the rest of the step then sees the pod as if the patch had been
      // applied, so that it does not mistake the in-place change for a reason to rebuild.
      if (!DryRun) {
        if (auto err = Client->Patch(tPod, kube::runtime::MergeFrom(snapshot))) {
          data.log.WithError(err).Error("unable to update target");
          return err;
        }
      }
      snapshot = tPod;
    }
  }

  // The UpdatablePod's spec merged onto the pod's, in memory only.
  if (auto err = kube::api::Merge(tPod.spec, static_cast<const PodSpec&>(owner.spec), podMergeOptions)) {
    data.log.WithError(err).Error("unable to merge spec");
    return err;
  }

  // What a rebuild would change.
  std::vector<std::string> diff = kube::api::Compare(tPod.spec, snapshot.spec);
  if (!forced.empty()) {
    diff.push_back(fmt::format("forced rebuild due to changes to: {}", fmt::join(forced, ",")));
  }

  // Nothing left that needs a rebuild.
  if (diff.empty()) return {};

  // A terminating pod is never deleted again; its successor takes the current spec.
  if (tPod.metadata.deletionTimestamp.has_value()) {
    data.log.WithField("diff", diff).Info("changes detected for immutable fields, target is already deleting");
    return {};
  }

  // Sequential deletion: a restriction lands in data.err and holds the deletion back.
  if (!Options.RebuildSequentialDeletionOnLabels.empty()) {
    if (auto err = sequentialDeletionGate(stop, data)) return err;
    if (kelp::Is(data.err, errSequentialDeletionRestriction)) return {};
  }

  // Rebuild: delete the pod; a later reconcile creates it anew.
  data.log.WithField("diff", diff).Info("changes detected for immutable fields, deleting target");
  if (auto err = Delete(stop, tPod)) {
    data.log.WithError(err).WithField("diff", diff).Error("unable to delete target");
    return err;
  }

  return {};
}

}  // namespace kelp::controllers
