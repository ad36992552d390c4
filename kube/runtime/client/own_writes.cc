/*
 * Remembers the latest own write per key and tells whether a cached state still predates it. A
 * record holds what the write replaced: the old version for an update, the uid for a delete,
 * nothing for a create. One mutex guards the map.
 */
#include "kube/runtime/client/own_writes.h"

#include <utility>

namespace kube::runtime {

namespace {
// Above this many entries, expired ones are swept on the next write.
constexpr size_t kSweepAbove = 256;
}  // namespace

void OwnWrites::Wrote(const std::string& key, std::string before, const std::string& after) {
  // With equal versions nothing changed, and the cache would rightly go on showing before, which
  // Stale would take for lag.
  if (before.empty() || after.empty() || before == after) return;
  std::lock_guard lock(mu_);
  put(key, {Kind::kUpdated, std::move(before), std::chrono::steady_clock::now()});
}

void OwnWrites::Created(const std::string& key) {
  std::lock_guard lock(mu_);
  put(key, {Kind::kCreated, {}, std::chrono::steady_clock::now()});
}

void OwnWrites::Deleted(const std::string& key, std::string uid) {
  if (uid.empty()) return;
  std::lock_guard lock(mu_);
  put(key, {Kind::kDeleted, std::move(uid), std::chrono::steady_clock::now()});
}

bool OwnWrites::Stale(const std::string& key, const CachedState& cached) {
  std::lock_guard lock(mu_);
  auto it = writes_.find(key);
  if (it == writes_.end()) return false;
  const Write& w = it->second;
  bool stale = false;
  if (std::chrono::steady_clock::now() - w.at <= keep_) {
    switch (w.kind) {
      case Kind::kUpdated:
        // With "5" replaced by "6", a cached "5" is stale and "6" is not.
        stale = cached.exists && cached.version == w.replaced;
        break;
      case Kind::kCreated:
        stale = !cached.exists;
        break;
      case Kind::kDeleted:
        // Another uid under the same key is a recreated object, not the deleted one.
        stale = cached.exists && cached.uid == w.replaced;
        break;
    }
  }
  if (!stale) writes_.erase(it);
  return stale;
}

void OwnWrites::Forget(const std::string& key) {
  std::lock_guard lock(mu_);
  writes_.erase(key);
}

// The caller holds mu_.
void OwnWrites::put(const std::string& key, Write w) {
  if (writes_.size() > kSweepAbove) {
    for (auto it = writes_.begin(); it != writes_.end();) {
      it = w.at - it->second.at > keep_ ? writes_.erase(it) : std::next(it);
    }
  }
  writes_.insert_or_assign(key, std::move(w));
}

}  // namespace kube::runtime
