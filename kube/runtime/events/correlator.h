// What becomes of each event before it is written, as client-go's event correlator decides:
//   - spam filter: each object (per reporting component) may emit a burst of 25 events, then one
//     per 5 minutes; events beyond that are dropped;
//   - aggregation: once more than 10 events with different messages but the same object, type
//     and reason arrive within 10 minutes, they are recorded as one event whose message starts
//     with "(combined from similar events): ";
//   - deduplication: an event identical to one written in the last 10 minutes (same object,
//     type, reason and message) increments that event's count instead of making a new one.
// Pure logic over a clock; not safe for concurrent use.
#pragma once

#include <chrono>
#include <cstdint>
#include <list>
#include <map>
#include <set>
#include <string>
#include <unordered_map>

#include "kube/runtime/events/event.h"

namespace kube::runtime::events {

class Correlator {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;

  static constexpr int kBurst = 25;
  static constexpr std::chrono::seconds kRefill{300};
  static constexpr int kMaxSimilar = 10;
  static constexpr std::chrono::minutes kWindow{10};
  static constexpr std::size_t kMaxKeys = 4096;

  enum class Action { kDrop, kCreate, kPatch };
  struct Decision {
    Action action = Action::kDrop;
    std::string name;     // the Event object's name
    std::string message;  // the message to record (combined when aggregated)
    int32_t count = 1;
    bool firstSeen = false;  // firstTimestamp is now
  };

  // Decides for event at now. name is used when a new Event object is made.
  Decision Observe(const Event& event, TimePoint now, const std::string& newName);
  // Forgets that an Event object of this name exists (its patch found it gone).
  void Forget(const std::string& name);

 private:
  struct Bucket {
    double tokens = kBurst;
    TimePoint last;
  };
  struct Seen {
    std::string name;
    int32_t count = 0;
    TimePoint last;
  };
  struct Similar {
    std::map<std::string, TimePoint> messages;
    TimePoint last;
  };

  bool allow(const std::string& objectKey, TimePoint now);
  template <typename M>
  static void prune(M& m, TimePoint now);

  std::unordered_map<std::string, Bucket> buckets_;
  std::unordered_map<std::string, Similar> similar_;
  std::unordered_map<std::string, Seen> seen_;
};

}  // namespace kube::runtime::events
