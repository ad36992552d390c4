// The UpdatablePods whose rebuild a sequential-deletion group holds back, by group, so that a
// member of the group coming back up wakes them at once instead of on their next timed requeue.
#pragma once

#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "kube/api/corev1.h"
#include "kube/runtime/cache/object_key.h"

namespace kelp::controllers {

// The group a pod belongs to for the given label keys: its namespace and, per key, its value or
// the label's absence.
std::string GroupKeyOf(const std::vector<std::string>& labelKeys, const kube::api::corev1::Pod& pod);

class GroupWaiters {
 public:
  using Key = kube::runtime::ObjectKey;

  // member waits in group (and in no other group).
  void Hold(const std::string& group, const Key& member);
  // member waits no longer.
  void Release(const Key& member);
  // The members waiting in group.
  std::vector<Key> Waiting(const std::string& group) const;

 private:
  mutable std::mutex mu_;
  std::map<std::string, std::set<Key>> byGroup_;  // guarded by mu_
  std::map<Key, std::string> groupOf_;            // guarded by mu_
};

}  // namespace kelp::controllers
