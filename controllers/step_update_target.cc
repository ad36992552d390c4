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
#include "kube/api/status_error.h"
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

// The fields a difference list names: "spec.containers.slice[0].image" of each line.
std::string fieldsOf(const std::vector<std::string>& diff) {
  std::vector<std::string_view> fields;
  for (const auto& line : diff) {
    std::string_view l(line);
    fields.push_back(l.substr(0, l.find(": ")));
  }
  return fmt::format("{}", fmt::join(fields, ", "));
}

std::vector<std::string> changableFieldsDiff(const Pod& pod, const Pod& snapshot) {
  return kube::api::Compare(kube::api::getPodChangableFields(pod.metadata, pod.spec),
                            kube::api::getPodChangableFields(snapshot.metadata, snapshot.spec));
}

// Whether the UpdatablePod's Synced condition says this hold-back already.
bool heldBackAlready(const kelp::v1::UpdatablePod& kelp, const std::string& waiting) {
  const auto* synced = FindSyncedCondition(kelp.status.conditions);
  return synced != nullptr && synced->reason == "SequentialDeletionRestricted" && synced->message == waiting;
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
          RecordEvent(data, kube::runtime::events::kWarning, "PatchRefused", err.message());
          return err;
        }
        RecordEvent(data, kube::runtime::events::kNormal, "Patched", "patched target pod in place: " + fieldsOf(diff));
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
  std::vector<std::string> fullDiff = kube::api::CompareAll(tPod.spec, snapshot.spec);
  std::vector<std::string> diff = kube::api::FirstDiffs(fullDiff);
  if (!forced.empty()) {
    diff.push_back(fmt::format("forced rebuild due to changes to: {}", fmt::join(forced, ",")));
    fullDiff.push_back(diff.back());
  }

  // Nothing left that needs a rebuild.
  const RebuildHistory::Subject subject = RebuildSubject(owner);
  if (diff.empty()) {
    rebuilds_.Forget(subject.key);
    data.synced = SyncedCondition{true, "Synced", "the target pod matches the UpdatablePod"};
    return {};
  }

  // A terminating pod is never deleted again; its successor takes the current spec.
  if (tPod.metadata.deletionTimestamp.has_value()) {
    data.log.WithField("diff", diff).Info("changes detected for immutable fields, target is already deleting");
    data.synced = SyncedCondition{false, "RebuildPending", "waiting for the old target pod to terminate"};
    return {};
  }

  // A difference the API server itself would bring back (a value it stores otherwise, a field
  // it drops) is no reason to rebuild; a forced rebuild is wanted whatever the pod holds.
  if (forced.empty()) {
    auto changes = RebuildChangesPod(data, fullDiff);
    if (!changes.ok()) {
      if (!changes.error().Is(errTargetRefused)) return changes.error();
      data.log.WithError(changes.error())
          .WithField("diff", diff)
          .Warn("changes detected for immutable fields, target kept: the API server refuses the new target");
      data.err = changes.error();
      RecordEvent(data, kube::runtime::events::kWarning, "TargetRefused", changes.error().message());
      data.synced = SyncedCondition{false, "TargetRefused", changes.error().message()};
      return {};
    }
    if (!*changes) {
      data.synced =
          SyncedCondition{true, "Synced", "the target pod matches the UpdatablePod as the API server stores it"};
      return {};
    }
  }

  // A difference that every rebuild brings back is not rebuilt for without end.
  if (!rebuilds_.Allow(subject, snapshot.metadata.uid, fullDiff)) {
    data.log.WithField("diff", diff)
        .Error("changes detected for immutable fields, target kept: rebuilds did not resolve them");
    data.err = kelp::Errorf(
        "{}: the target pod was rebuilt {} times in a row and still differs from the UpdatablePod ({}); change the UpdatablePod to try again",
        errRebuildStopped, RebuildHistory::kMaxRepeats, fmt::join(diff, "; "));
    RecordEvent(data, kube::runtime::events::kWarning, "RebuildStopped", data.err.message());
    data.synced = SyncedCondition{false, "RebuildStopped", data.err.message()};
    return {};
  }

  // Sequential deletion: a restriction lands in data.err and holds the deletion back.
  if (!Options.RebuildSequentialDeletionOnLabels.empty()) {
    if (auto err = SequentialDeletionGate(stop, data)) return err;
    if (kelp::Is(data.err, errSequentialDeletionRestriction)) {
      std::string waiting = fmt::format("waiting for {}: {}", data.waitingFor, data.err.message());
      // Told once per wait: the Synced condition keeps saying it while the wait lasts.
      if (!heldBackAlready(data.kelpBefore, waiting)) {
        RecordEvent(data, kube::runtime::events::kNormal, "RebuildHeldBack", "rebuild held back, " + waiting);
      }
      data.synced = SyncedCondition{false, "SequentialDeletionRestricted", std::move(waiting)};
      return {};
    }
  }

  // Rebuild: delete the pod that was judged, and no other; a later reconcile creates it anew.
  data.log.WithField("diff", diff).Info("changes detected for immutable fields, deleting target");
  kube::runtime::DeleteOptions precondition{.preconditionUid = snapshot.metadata.uid,
                                            .preconditionResourceVersion = snapshot.metadata.resourceVersion};
  if (auto err = Delete(stop, tPod, precondition)) {
    if (kube::client::IsConflict(err)) return kelp::Errorf("{}: {}", errTargetChanged, err);
    data.log.WithError(err).WithField("diff", diff).Error("unable to delete target");
    RecordEvent(data, kube::runtime::events::kWarning, "DeleteFailed", err.message());
    return err;
  }
  rebuilds_.Record(subject, snapshot.metadata.uid, fullDiff);
  data.synced =
      SyncedCondition{false, "RebuildPending", "target pod deleted for a rebuild, changed: " + fieldsOf(diff)};
  RecordEvent(data, kube::runtime::events::kNormal, "Rebuilding",
              forced.empty() ? "deleted target pod to rebuild it, changed: " + fieldsOf(diff)
                             : "deleted target pod to rebuild it, " + diff.back());

  return {};
}

}  // namespace kelp::controllers
