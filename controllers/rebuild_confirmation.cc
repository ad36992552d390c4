// Before a pod is deleted for a rebuild: would the rebuilt pod differ from the live one?
//
// The change detection merges the UpdatablePod's spec onto the live pod. Where the API server
// stores a value otherwise than the UpdatablePod says (a negative grace period stored as 1, a
// field it drops), that merge shows a difference that every rebuilt pod shows again, and the pod
// would be deleted without end. So the server is asked, by a dry-run create, what it would
// store for a new target pod, and the same merge is done onto that answer: a difference that
// shows there too is the server's own doing. Only a difference the answer does not show is one
// that a rebuild resolves.
#include <algorithm>
#include <string>
#include <unordered_set>
#include <vector>

#include "controllers/updatablepod_controller.h"
#include "kube/api/compare.h"
#include "kube/api/merge.h"
#include "kube/api/pod_fields.h"
#include "kube/api/status_error.h"
#include "kube/runtime/client/controller_reference.h"

namespace kelp::controllers {
namespace {

// Whether live holds a line that stored does not.
bool hasOwnLine(const std::vector<std::string>& live, const std::vector<std::string>& stored) {
  const std::unordered_set<std::string> serverMade(stored.begin(), stored.end());
  return std::any_of(live.begin(), live.end(), [&](const std::string& line) { return !serverMade.contains(line); });
}

}  // namespace

RebuildHistory::Subject RebuildSubject(const kelp::v1::UpdatablePod& kelp) {
  return {.key = kelp.metadata.namespace_ + "/" + kelp.metadata.name,
          .uid = kelp.metadata.uid,
          .generation = kelp.metadata.generation};
}

kelp::Result<bool> UpdatablePodReconciler::RebuildChangesPod(updatablePodStepData& data,
                                                             const std::vector<std::string>& diff) {
  const kelp::v1::UpdatablePod& owner = data.kelp;
  const RebuildHistory::Subject subject = RebuildSubject(owner);
  const std::string& podUID = data.tPod->metadata.uid;
  if (auto checked = rebuilds_.CheckedChange(subject, podUID, diff)) return *checked;

  // The pod a rebuild would create, under a generated name: the live pod holds the real one.
  kube::api::corev1::Pod stored = NewTargetPod(owner);
  stored.metadata.generateName = stored.metadata.name + "-";
  stored.metadata.name.clear();
  if (!Scheme) return errNoGroupVersionKindFound;
  if (kelp::Error err = kube::runtime::SetControllerReference(owner, stored, *Scheme)) return err;
  if (kelp::Error err = Client->Create(stored, {.dryRun = true})) {
    if (kube::client::IsInvalid(err) || kube::client::IsForbidden(err)) {
      return kelp::Errorf("{}: {}", errTargetRefused, err);
    }
    return kelp::Errorf("unable to check the new target with the API server: {}", err);
  }

  kube::api::corev1::Pod merged = stored;
  if (kelp::Error err = kube::api::Merge(merged.spec, static_cast<const kube::api::corev1::PodSpec&>(owner.spec),
                                         kube::api::PodMergeOptions())) {
    return err;
  }
  if (hasOwnLine(diff, kube::api::CompareAll(merged.spec, stored.spec))) {
    rebuilds_.RememberCheck(subject, podUID, diff, true);
    return true;
  }

  data.log.WithField("diff", kube::api::FirstDiffs(diff))
      .Info("changes detected for immutable fields are how the API server stores the pod, not rebuilding");
  rebuilds_.RememberCheck(subject, podUID, diff, false);
  return false;
}

}  // namespace kelp::controllers
