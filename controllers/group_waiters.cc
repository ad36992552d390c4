/*
 * Builds group keys from a pod's namespace and labels, and keeps two maps, group to members and
 * member to group, that change together under one mutex.
 */
#include "controllers/group_waiters.h"

namespace kelp::controllers {

std::string GroupKeyOf(const std::vector<std::string>& labelKeys, const kube::api::corev1::Pod& pod) {
  // A NUL separates the parts: no namespace, label key or value contains one.
  std::string key = pod.metadata.namespace_;
  for (const auto& label : labelKeys) {
    key += '\0';
    auto it = pod.metadata.labels.find(label);
    // The "=" keeps an empty value apart from a missing label: with key "group", a pod in team-a
    // labelled g gives "team-a", NUL, "=g".
    key += it == pod.metadata.labels.end() ? std::string("\x01") : "=" + it->second;
  }
  return key;
}

void GroupWaiters::Hold(const std::string& group, const Key& member) {
  std::lock_guard lock(mu_);
  auto [it, fresh] = groupOf_.try_emplace(member, group);
  // A member that changes group leaves its old set first, and a set left empty is dropped.
  if (!fresh && it->second != group) {
    if (auto old = byGroup_.find(it->second); old != byGroup_.end()) {
      old->second.erase(member);
      if (old->second.empty()) byGroup_.erase(old);
    }
    it->second = group;
  }
  byGroup_[group].insert(member);
}

void GroupWaiters::Release(const Key& member) {
  std::lock_guard lock(mu_);
  auto it = groupOf_.find(member);
  if (it == groupOf_.end()) return;
  if (auto group = byGroup_.find(it->second); group != byGroup_.end()) {
    group->second.erase(member);
    if (group->second.empty()) byGroup_.erase(group);
  }
  groupOf_.erase(it);
}

std::vector<GroupWaiters::Key> GroupWaiters::Waiting(const std::string& group) const {
  std::lock_guard lock(mu_);
  auto it = byGroup_.find(group);
  if (it == byGroup_.end()) return {};
  return {it->second.begin(), it->second.end()};
}

}  // namespace kelp::controllers
