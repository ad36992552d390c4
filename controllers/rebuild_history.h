// What the reconciler remembers between reconciles about the rebuilds of each UpdatablePod:
//   - the difference its last rebuilds were for, and how many pods in a row were deleted for
//     it, so that a difference no rebuild resolves (a mutating webhook or another controller
//     that rewrites the pod after creation) stops deleting pods after a few attempts;
//   - a difference the API server was found to store that way anyway, so that the dry run that
//     found it is not repeated for every event of the same pod.
// Entries are keyed by namespace/name and hold the object's UID and generation: a new object or
// a new generation starts afresh. Safe for concurrent use.
#pragma once

#include <cstdint>
#include <mutex>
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

  // Whether diff of pod podUID is already known to be how the API server stores the pod.
  bool KnownUnresolvable(const Subject& subject, const std::string& podUID,
                         const std::vector<std::string>& diff) const;
  void RememberUnresolvable(const Subject& subject, const std::string& podUID, const std::vector<std::string>& diff);

  // Forgets the object (it is gone, or its pod matches it).
  void Forget(const std::string& key);

 private:
  struct Entry {
    std::string uid;
    int64_t generation = 0;
    std::vector<std::string> rebuildDiff;
    std::string lastDeletedPod;
    int repeats = 0;
    std::string unresolvablePod;
    std::vector<std::string> unresolvableDiff;
  };
  // The subject's entry, reset when it belonged to another object or generation.
  Entry& entryFor(const Subject& subject);  // needs mu_

  mutable std::mutex mu_;
  std::unordered_map<std::string, Entry> entries_;  // guarded by mu_
};

}  // namespace kelp::controllers
