/*
 * Decides for an event whether to drop it, create an Event object or patch one already made.
 * Observe spends a token from the object's bucket, picks a key by counting recent distinct
 * messages, then looks that key up among the Events it has already named. The three maps carry
 * this state between calls, and prune bounds their key counts.
 */
#include "kube/runtime/events/correlator.h"

#include <algorithm>

namespace kube::runtime::events {

std::string ObjectKey(const ObjectReference& o) { return o.kind + "/" + o.namespace_ + "/" + o.name + "/" + o.uid; }

template <typename M>
void Correlator::prune(M& m, TimePoint now) {
  if (m.size() < kMaxKeys) return;
  for (auto it = m.begin(); it != m.end();) {
    it = now - it->second.last > kWindow ? m.erase(it) : std::next(it);
  }
  // Still full of live keys: start over rather than grow without bound.
  if (m.size() >= kMaxKeys) m.clear();
}

bool Correlator::allow(const std::string& objectKey, TimePoint now) {
  prune(buckets_, now);
  auto [it, added] = buckets_.try_emplace(objectKey);
  Bucket& b = it->second;
  if (!added) {
    // Tokens refill in fractions: 150 s after the last call add 150 / 300 = 0.5. A dropped event
    // moves b.last too, but the fraction gained stays in b.tokens.
    const double refilled = std::chrono::duration<double>(now - b.last) / kRefill;
    b.tokens = std::min<double>(kBurst, b.tokens + refilled);
  }
  b.last = now;
  if (b.tokens < 1) return false;
  b.tokens -= 1;
  return true;
}

Correlator::Decision Correlator::Observe(const Event& event, TimePoint now, const std::string& newName) {
  Decision d;
  const std::string object = ObjectKey(event.object) + "/" + event.component;
  if (!allow(object, now)) return d;

  // Aggregation: many different messages for one reason become one combined event.
  const std::string similarKey = object + "/" + event.type + "/" + event.reason;
  prune(similar_, now);
  Similar& similar = similar_[similarKey];
  // Expired messages go first, so only those of the last 10 minutes count towards kMaxSimilar.
  std::erase_if(similar.messages, [&](const auto& m) { return now - m.second > kWindow; });
  similar.messages[event.message] = now;
  similar.last = now;
  std::string key = similarKey + "/" + event.message;
  d.message = event.message;
  if (similar.messages.size() > kMaxSimilar) {
    key = similarKey + "/(combined)";
    d.message = "(combined from similar events): " + event.message;
  }

  // Deduplication.
  prune(seen_, now);
  auto [it, added] = seen_.try_emplace(key);
  Seen& seen = it->second;
  // A stale entry is reset, and its empty name then leads to the create branch below.
  if (!added && now - seen.last > kWindow) seen = Seen{};
  seen.last = now;
  if (seen.name.empty()) {
    seen.name = newName;
    seen.count = 1;
    d.action = Action::kCreate;
    d.firstSeen = true;
  } else {
    ++seen.count;
    d.action = Action::kPatch;
  }
  d.name = seen.name;
  d.count = seen.count;
  return d;
}

void Correlator::Forget(const std::string& name) {
  std::erase_if(seen_, [&](const auto& entry) { return entry.second.name == name; });
}

}  // namespace kube::runtime::events
