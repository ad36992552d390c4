/*
 * Turns events reported by other threads into core/v1 Event objects in the API server. Event()
 * only appends to a bounded queue under mu_; Start pops one event at a time and hands it to write,
 * which asks the correlator whether to drop, create or patch. write is called from Start alone, so
 * correlator_ has no lock, while queue_ and dropped_ are shared and guarded.
 */
#include "kube/runtime/events/recorder.h"

#include <unistd.h>

#include <fmt/format.h>
#include <boost/json.hpp>
#include <random>

#include "kube/api/metav1/time.h"
#include "kube/api/status_error.h"
#include "kube/client/merge_patch.h"

namespace kube::runtime::events {
namespace {

namespace json = boost::json;

const kube::client::ResourceInfo& eventsResource() {
  static const kube::client::ResourceInfo r{.group = "", .version = "v1", .resource = "events", .kind = "Event"};
  return r;
}

// The buffer is zeroed and its last byte is not offered to gethostname, so the name ends in a zero
// even when it is cut short.
std::string hostName() {
  char buf[256] = {};
  if (gethostname(buf, sizeof(buf) - 1) != 0) return "";
  return buf;
}

// "<object name>.<16 hex digits>", as client-go names events.
std::string newEventName(const std::string& objectName) {
  // One generator per thread needs no lock and is seeded once, on the thread's first call.
  static thread_local std::mt19937_64 rng{std::random_device{}()};
  return fmt::format("{}.{:016x}", objectName, rng());
}

json::object involvedObject(const ObjectReference& o) {
  json::object ref{{"apiVersion", o.apiVersion}, {"kind", o.kind}, {"name", o.name}};
  if (!o.namespace_.empty()) ref["namespace"] = o.namespace_;
  if (!o.uid.empty()) ref["uid"] = o.uid;
  if (!o.resourceVersion.empty()) ref["resourceVersion"] = o.resourceVersion;
  return ref;
}

}  // namespace

EventRecorder::EventRecorder(kube::client::Client& client, std::string component, std::string instance, Clock& clock)
    : client_(client),
      component_(std::move(component)),
      instance_(instance.empty() ? hostName() : std::move(instance)),
      clock_(clock) {}

void EventRecorder::Event(const ObjectReference& object, const std::string& type, const std::string& reason,
                          std::string message) {
  std::lock_guard lock(mu_);
  if (queue_.size() >= kQueueSize) {
    ++dropped_;
    return;
  }
  queue_.push_back({object, type, reason, std::move(message), component_});
  wake_.notify_one();
}

std::size_t EventRecorder::Dropped() const {
  std::lock_guard lock(mu_);
  return dropped_;
}

kelp::Error EventRecorder::Start(std::stop_token stop) {
  while (true) {
    events::Event next;
    {
      // The lock covers only the pop. write makes API calls and locks mu_ itself to count drops,
      // so holding it across write would deadlock.
      std::unique_lock lock(mu_);
      // Once stop is requested, wait returns the predicate's value: events still queued are
      // written first, and the loop ends when the queue is empty.
      if (!wake_.wait(lock, stop, [&] { return !queue_.empty(); })) return {};
      next = std::move(queue_.front());
      queue_.pop_front();
    }
    write(next);
  }
}

void EventRecorder::write(const events::Event& event) {
  const auto decision = correlator_.Observe(event, clock_.Now(), newEventName(event.object.name));
  if (decision.action == Correlator::Action::kDrop) {
    std::lock_guard lock(mu_);
    ++dropped_;
    return;
  }
  const std::string now = kube::api::metav1::Time::Now().String();
  // An object without a namespace has its Event written to "default".
  const std::string& ns = event.object.namespace_.empty() ? std::string("default") : event.object.namespace_;
  if (decision.action == Correlator::Action::kPatch) {
    // A merge patch leaves the fields it does not name alone, so firstTimestamp keeps the time of
    // the first event.
    json::object patch{{"count", decision.count}, {"lastTimestamp", now}, {"message", decision.message}};
    auto answer = client_.Patch(eventsResource(), ns, decision.name, kube::client::kMergePatchContentType,
                                json::serialize(patch));
    if (answer.ok()) return;
    // Forgetting the name after any failed patch makes the next identical event create an Event
    // instead of patching this one again.
    correlator_.Forget(decision.name);
    if (!kube::client::IsNotFound(answer.error())) {
      std::lock_guard lock(mu_);
      ++dropped_;
      return;
    }
    // The Event expired meanwhile: record it anew.
  }
  // Reached for a create, or for a patch whose Event is gone. The latter needs a fresh name and
  // starts counting at 1 again.
  json::object body{
      {"apiVersion", "v1"},
      {"kind", "Event"},
      {"metadata",
       {{"name", decision.action == Correlator::Action::kPatch ? newEventName(event.object.name) : decision.name},
        {"namespace", ns}}},
      {"involvedObject", involvedObject(event.object)},
      {"reason", event.reason},
      {"message", decision.message},
      {"type", event.type},
      {"source", {{"component", event.component}}},
      {"firstTimestamp", now},
      {"lastTimestamp", now},
      {"count", decision.action == Correlator::Action::kPatch ? 1 : decision.count},
      {"reportingComponent", event.component},
      {"reportingInstance", instance_},
  };
  if (!client_.Create(eventsResource(), ns, body).ok()) {
    std::lock_guard lock(mu_);
    ++dropped_;
  }
}

}  // namespace kube::runtime::events
