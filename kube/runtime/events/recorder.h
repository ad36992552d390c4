// Kubernetes Events about the objects a controller acts on, written the way client-go's
// recorder writes them: core/v1 Events in the object's namespace, reported by a component,
// identical events counted on one Event, bursts per object capped (see correlator.h). Writing
// happens on the recorder's own thread: Event() never blocks a reconcile, and when the queue is
// full (the API server is slow or away) events are dropped, never retried for ever.
//
//   auto recorder = std::make_shared<EventRecorder>(rest, "kelp-ctrl");
//   mgr.Add(recorder, /*leaderGated=*/false);
//   recorder->Event(ref, kNormal, "Created", "created target pod");
#pragma once

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>

#include "base/clock/clock.h"
#include "base/runnable.h"
#include "kube/client/client.h"
#include "kube/runtime/events/correlator.h"
#include "kube/runtime/events/event.h"

namespace kube::runtime::events {

// The seam reconcilers record through; tests substitute a recording fake.
class Recorder {
 public:
  virtual ~Recorder() = default;
  // Records an event about object. type is kNormal or kWarning.
  virtual void Event(const ObjectReference& object, const std::string& type, const std::string& reason,
                     std::string message) = 0;
};

class EventRecorder final : public Recorder, public Runnable {
 public:
  static constexpr std::size_t kQueueSize = 1000;

  // component names the reporter (source.component and reportingComponent); instance is the
  // reporting instance (the host name when empty).
  EventRecorder(kube::client::Client& client, std::string component, std::string instance = "",
                Clock& clock = DefaultClock());

  void Event(const ObjectReference& object, const std::string& type, const std::string& reason,
             std::string message) override;

  // Writes queued events until stop; what is still queued then is dropped.
  kelp::Error Start(std::stop_token stop) override;

  // Events dropped so far (queue full, spam filter, or refused by the API server).
  std::size_t Dropped() const;

 private:
  void write(const events::Event& event);

  kube::client::Client& client_;
  const std::string component_;
  const std::string instance_;
  Clock& clock_;
  Correlator correlator_;  // used by the writer thread only

  mutable std::mutex mu_;
  std::condition_variable_any wake_;
  std::deque<events::Event> queue_;  // guarded by mu_
  std::size_t dropped_ = 0;          // guarded by mu_
};

// A recorder that records nothing.
class NullRecorder final : public Recorder {
 public:
  void Event(const ObjectReference&, const std::string&, const std::string&, std::string) override {}
};

}  // namespace kube::runtime::events
