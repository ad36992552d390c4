// Leader election: of the processes sharing one lock, one leads. The lock is kept both in a
// ConfigMap (the record as JSON in the annotation control-plane.alpha.kubernetes.io/leader)
// and in a Lease of the same name, both written on every change, so that processes using
// either kind of lock agree. The leader renews the record every retry period; a process takes
// over once the record has not changed for the lease duration. Leadership is not released on
// stop: a successor waits out the lease.
//
//   auto elector = NewLeaderElector(client, {.id = "leaderelection-kelp-ctrl"});
//   // as a Runnable: Start(stop) runs until stop or until the lease is lost (an error);
//   // AwaitReady(stop) returns once this process leads.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>

#include "kube/api/metav1.h"
#include "kube/runtime/client/client.h"
#include "kube/runtime/clock/clock.h"
#include "kube/runtime/log/logger.h"
#include "kube/runtime/runnable.h"
#include "utils/error/result.h"

namespace kube::runtime::leaderelection {

inline constexpr std::string_view kLeaderAnnotation = "control-plane.alpha.kubernetes.io/leader";
inline constexpr std::string_view kServiceAccountNamespaceFile =
    "/var/run/secrets/kubernetes.io/serviceaccount/namespace";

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

  // Acquires the lock, then renews it until stop (returns the empty error) or until a renewal
  // has not succeeded within the renew deadline (returns "leader election lost").
  kelp::Error Start(std::stop_token stop) override;
  // Returns once this process leads, or when stop is requested.
  kelp::Error AwaitReady(std::stop_token stop) override;

  bool IsLeader() const { return leading_.load(); }
  const std::string& identity() const { return options_.identity; }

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

  Client& client_;
  Options options_;
  Clock& clock_;
  // The last record seen and when (by the local clock); used by the Start thread only.
  std::optional<Observation> observed_;
  Clock::TimePoint observedAt_{};
  std::atomic<bool> leading_{false};
  std::mutex mu_;
  std::condition_variable_any cv_;
};

}  // namespace kube::runtime::leaderelection
