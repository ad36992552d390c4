// What the reconciler remembers between reconciles about the rebuilds of each UpdatablePod:
//   - the difference its last rebuilds were for, and how many pods in a row were deleted for
//     it, so that a difference no rebuild resolves (a mutating webhook or another controller
//     that rewrites the pod after creation) stops deleting pods after a few attempts;
//   - what the dry run found of a difference of a pod (a rebuild changes the pod, or the API
//     server stores the pod that way anyway), so that it is not repeated for every event of the
//     same pod, nor for every requeue of a rebuild held back.
// Entries are keyed by namespace/name and hold the object's UID and generation: a new object or
// a new generation starts afresh. Safe for concurrent use.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace kelp::controllers {

class RebuildHistory {
 public:
  // Pods deleted in a row for the same difference before rebuilds stop.
  static constexpr int kMaxRepeats = 3;

  // The UpdatablePod a record belongs to.
  struct Subject {
    std::string key;  // namespace/name
    std::string uid;
    int64_t generation = 0;
  };

  // Whether pod podUID may be deleted for diff: false once kMaxRepeats other pods of this
  // subject were deleted in a row for the same difference.
  bool Allow(const Subject& subject, const std::string& podUID, const std::vector<std::string>& diff) const;
  // Records the deletion of pod podUID for diff.
  void Record(const Subject& subject, const std::string& podUID, const std::vector<std::string>& diff);

  // What the dry run found of diff of pod podUID: whether a rebuild changes the pod; nullopt
  // when it was not checked.
  std::optional<bool> CheckedChange(const Subject& subject, const std::string& podUID,
                                    const std::vector<std::string>& diff) const;
  void RememberCheck(const Subject& subject, const std::string& podUID, const std::vector<std::string>& diff,
                     bool changesPod);

  // Forgets the object (it is gone, or its pod matches it).
  void Forget(const std::string& key);

 private:
  struct Entry {
    std::string uid;
    int64_t generation = 0;
    std::vector<std::string> rebuildDiff;
    std::string lastDeletedPod;
    int repeats = 0;
    std::string checkedPod;
    std::vector<std::string> checkedDiff;
    bool checkedChangesPod = false;
  };
  // The subject's entry, reset when it belonged to another object or generation.
  Entry& entryFor(const Subject& subject);  // needs mu_

  mutable std::mutex mu_;
  std::unordered_map<std::string, Entry> entries_;  // guarded by mu_
};

}  // namespace kelp::controllers
