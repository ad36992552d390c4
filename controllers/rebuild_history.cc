/*
 * Keeps one entry per key under a mutex, with two independent records: the run of deletions for
 * one difference, and the last dry-run finding. Writers go through entryFor, which resets an entry
 * of another UID or generation; the const readers only compare and treat a mismatch as no record.
 * Allow changes nothing, so the count moves only through Record.
 */
#include "controllers/rebuild_history.h"

namespace kelp::controllers {

RebuildHistory::Entry& RebuildHistory::entryFor(const Subject& subject) {
  Entry& e = entries_[subject.key];
  if (e.uid != subject.uid || e.generation != subject.generation) {
    e = Entry{};
    e.uid = subject.uid;
    e.generation = subject.generation;
  }
  return e;
}

bool RebuildHistory::Allow(const Subject& subject, const std::string& podUID,
                           const std::vector<std::string>& diff) const {
  std::lock_guard lock(mu_);
  auto it = entries_.find(subject.key);
  if (it == entries_.end()) return true;
  const Entry& e = it->second;
  if (e.uid != subject.uid || e.generation != subject.generation || e.rebuildDiff != diff) return true;
  // With the limit at 3, a fourth pod is refused, but the pod counted third may be deleted again,
  // since Record does not count it twice.
  return e.repeats < kMaxRepeats || e.lastDeletedPod == podUID;
}

void RebuildHistory::Record(const Subject& subject, const std::string& podUID, const std::vector<std::string>& diff) {
  std::lock_guard lock(mu_);
  Entry& e = entryFor(subject);
  // Another difference starts a new run. Clearing lastDeletedPod lets the same pod count for it,
  // so repeats goes from 0 to 1 below.
  if (e.rebuildDiff != diff) {
    e.rebuildDiff = diff;
    e.repeats = 0;
    e.lastDeletedPod.clear();
  }
  if (e.lastDeletedPod != podUID) {
    e.lastDeletedPod = podUID;
    ++e.repeats;
  }
}

std::optional<bool> RebuildHistory::CheckedChange(const Subject& subject, const std::string& podUID,
                                                  const std::vector<std::string>& diff) const {
  std::lock_guard lock(mu_);
  auto it = entries_.find(subject.key);
  if (it == entries_.end()) return std::nullopt;
  const Entry& e = it->second;
  if (e.uid != subject.uid || e.generation != subject.generation || e.checkedPod != podUID || e.checkedDiff != diff) {
    return std::nullopt;
  }
  return e.checkedChangesPod;
}

void RebuildHistory::RememberCheck(const Subject& subject, const std::string& podUID,
                                   const std::vector<std::string>& diff, bool changesPod) {
  std::lock_guard lock(mu_);
  Entry& e = entryFor(subject);
  e.checkedPod = podUID;
  e.checkedDiff = diff;
  e.checkedChangesPod = changesPod;
}

void RebuildHistory::Forget(const std::string& key) {
  std::lock_guard lock(mu_);
  entries_.erase(key);
}

}  // namespace kelp::controllers
