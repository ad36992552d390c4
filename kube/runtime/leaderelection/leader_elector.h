// Leader election: of the processes sharing one lock, one leads. The lock is kept both in a
// ConfigMap (the record as JSON in the annotation control-plane.alpha.kubernetes.io/leader)
// and in a Lease of the same name, both written on every change, so that processes using
// either kind of lock agree. The leader renews the record every retry period; a process takes
// over once the record has not changed for the lease duration, or at once when the record names
// no holder: a leader that stops gracefully releases the lock (an empty holder with a one-second
// lease, as client-go's ReleaseOnCancel), so a successor takes over within a retry period.
//
//   auto elector = NewLeaderElector(client, {.id = "leaderelection-kelp-ctrl"});
//   // as a Runnable: Start(stop) runs until stop or until the lease is lost (an error);
//   // AwaitReady(stop) returns once this process leads.
//   // before acting as the leader (each write, each request handed to a reconciler):
//   if (kelp::Error err = elector.CheckLeading()) return err;
//
// The fence: a process knows it leads only while its last successful renewal *started* less
// than the renew deadline ago by its own monotonic clock (the renew deadline is shorter than
// the lease, the margin covers clock rate differences and the time a request takes). A process
// paused past that (SIGSTOP, a stalled VM) finds the fence closed the moment it runs again,
// before it could renew: it writes nothing, and its elector gives up leadership for good.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>

#include "base/clock/clock.h"
#include "base/error/result.h"
#include "base/log/logger.h"
#include "base/runnable.h"
#include "kube/api/metav1.h"
#include "kube/runtime/client/client.h"

namespace kube::runtime::leaderelection {

inline constexpr std::string_view kLeaderAnnotation = "control-plane.alpha.kubernetes.io/leader";
inline constexpr std::string_view kServiceAccountNamespaceFile =
    "/var/run/secrets/kubernetes.io/serviceaccount/namespace";

// The fence's error: this process does not know that it still leads.
extern const kelp::Error kErrNotLeading;

// What the lock holds.
struct LeaderElectionRecord {
  std::string holderIdentity;
  int leaseDurationSeconds = 0;
  std::string acquireTime;  // RFC 3339
  std::string renewTime;    // RFC 3339
  int leaderTransitions = 0;
  friend bool operator==(const LeaderElectionRecord&, const LeaderElectionRecord&) = default;
};

// The annotation's JSON form, as client-go writes it.
std::string EncodeRecord(const LeaderElectionRecord& r);
kelp::Result<LeaderElectionRecord> DecodeRecord(std::string_view json);

struct Options {
  std::string id;          // the lock's name
  std::string namespace_;  // the lock's namespace
  std::string identity;    // empty: host name, "_" and a random UUID
  std::chrono::milliseconds leaseDuration = std::chrono::seconds(15);
  std::chrono::milliseconds renewDeadline = std::chrono::seconds(10);
  std::chrono::milliseconds retryPeriod = std::chrono::seconds(2);
  log::Logger log;
  Clock* clock = nullptr;  // nullptr: the real clock
};

// The namespace of the pod's service account, read from file. Fails outside a cluster.
kelp::Result<std::string> InClusterNamespace(const std::string& file = std::string(kServiceAccountNamespaceFile));

// The identity of this process: host name, "_" and a random UUID.
std::string DefaultIdentity();

class LeaderElector final : public Runnable {
 public:
  // client must read the cluster directly (not through a cache).
  LeaderElector(Client& client, Options options);

  // Acquires the lock, then renews it until stop (releases it and returns the empty error) or
  // until a renewal has not succeeded within the renew deadline (returns "leader election
  // lost").
  kelp::Error Start(std::stop_token stop) override;
  // Returns once this process leads, or when stop is requested.
  kelp::Error AwaitReady(std::stop_token stop) override;

  bool IsLeader() const { return leading_.load(); }
  // The fence: the empty error while this process leads and its last renewal started less than
  // the renew deadline ago (by the elector's clock); else an error that is ErrNotLeading. Once
  // it has failed while leading, it fails for good. Cheap; safe from any thread.
  kelp::Error CheckLeading() const;
  const std::string& Identity() const { return options_.identity; }

  // One attempt to acquire or renew (exposed for tests). True when this process holds the lock.
  bool TryAcquireOrRenew();

 private:
  // A record as read, and its raw form (which also tells renewals within one second apart).
  struct Observation {
    LeaderElectionRecord record;
    std::string raw;
  };
  kelp::Result<std::optional<Observation>> getRecord();
  kelp::Error createRecord(const LeaderElectionRecord& r, api::metav1::MicroTime now);
  kelp::Error updateRecord(const LeaderElectionRecord& r, api::metav1::MicroTime now);
  void setLeading(bool leading);
  // Writes a record with no holder, when this process still leads.
  void release();

  Client& client_;
  Options options_;
  Clock& clock_;
  // The last record seen and when (by the local clock); used by the Start thread only.
  std::optional<Observation> observed_;
  Clock::TimePoint observedAt_{};
  std::atomic<bool> leading_{false};
  // The start of the last successful acquisition or renewal, as clock ticks.
  std::atomic<Clock::Duration::rep> renewStarted_{0};
  std::mutex mu_;
  std::condition_variable_any cv_;
};

}  // namespace kube::runtime::leaderelection
