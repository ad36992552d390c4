/*
 * Elects one leader among processes that compete for a ConfigMap annotation, with a Lease kept in
 * step as a copy. Start repeats TryAcquireOrRenew until it succeeds, then renews at retryPeriod
 * intervals until it is stopped or the renew deadline passes. An attempt reads the lock with
 * getRecord and writes through createRecord or updateRecord, the ConfigMap before the Lease.
 * observed_ links these steps: its age decides whether a foreign lease has expired, and
 * updateRecord compares the stored record against it. Others learn the outcome through
 * CheckLeading or wait for it in AwaitReady.
 */
#include "kube/runtime/leaderelection/leader_elector.h"

#include <unistd.h>

#include <fmt/format.h>
#include <boost/json.hpp>

#include <array>
#include <fstream>
#include <random>
#include <sstream>

#include "kube/api/coordinationv1.h"
#include "kube/api/corev1.h"
#include "kube/api/status_error.h"
#include "kube/runtime/metrics/runtime_metrics.h"

namespace kube::runtime::leaderelection {
namespace {

using api::coordinationv1::Lease;
using api::corev1::ConfigMap;

std::string trim(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ' || s.back() == '\r' || s.back() == '\t')) s.pop_back();
  size_t i = 0;
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
  return s.substr(i);
}

// A random (version 4) UUID.
std::string randomUUID() {
  std::random_device rd;
  std::array<unsigned char, 16> b{};
  for (auto& byte : b) byte = static_cast<unsigned char>(rd() & 0xff);
  // The top four bits of this byte become the version, 4, and the top two of b[8] become binary
  // 10: 0xff turns into 0x4f here and 0xbf there.
  b[6] = static_cast<unsigned char>((b[6] & 0x0f) | 0x40);
  b[8] = static_cast<unsigned char>((b[8] & 0x3f) | 0x80);
  std::string out;
  for (size_t i = 0; i < b.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    out += fmt::format("{:02x}", b[i]);
  }
  return out;
}

api::metav1::MicroTime microTime(const std::string& rfc3339) {
  auto t = api::metav1::MicroTime::Parse(rfc3339);
  return t.ok() ? *t : api::metav1::MicroTime();
}

std::string timeText(const std::optional<api::metav1::MicroTime>& t) {
  if (!t) return "";
  return api::metav1::Time::FromUnix(t->UnixMicro() / 1000000).String();
}

// The Lease form of a record; renewed (when given) is the renewal's exact time.
void toLease(const LeaderElectionRecord& r, Lease& lease, std::optional<api::metav1::MicroTime> renewed = {}) {
  lease.spec.holderIdentity = r.holderIdentity;
  lease.spec.leaseDurationSeconds = r.leaseDurationSeconds;
  // The record holds whole seconds only. An acquireTime that agrees with it to the second is left
  // alone, so its microseconds survive; a different one is replaced.
  if (!lease.spec.acquireTime || timeText(lease.spec.acquireTime) != r.acquireTime) {
    lease.spec.acquireTime = microTime(r.acquireTime);
  }
  lease.spec.renewTime = renewed ? *renewed : microTime(r.renewTime);
  lease.spec.leaseTransitions = r.leaderTransitions;
}

}  // namespace

std::string EncodeRecord(const LeaderElectionRecord& r) {
  boost::json::object o;
  o["holderIdentity"] = r.holderIdentity;
  o["leaseDurationSeconds"] = r.leaseDurationSeconds;
  o["acquireTime"] = r.acquireTime;
  o["renewTime"] = r.renewTime;
  o["leaderTransitions"] = r.leaderTransitions;
  return boost::json::serialize(o);
}

// Only text that is not a JSON object is an error. A field that is missing or of the wrong type
// becomes an empty string or 0, so an absent holderIdentity reads as a free lock.
kelp::Result<LeaderElectionRecord> DecodeRecord(std::string_view json) {
  boost::system::error_code ec;
  boost::json::value v = boost::json::parse(json, ec);
  if (ec || !v.is_object()) return kelp::Errorf("unable to decode leader election record: {}", json);
  const auto& o = v.as_object();
  LeaderElectionRecord r;
  auto str = [&](std::string_view k) {
    auto* p = o.if_contains(k);
    return p && p->is_string() ? std::string(p->as_string()) : std::string();
  };
  auto num = [&](std::string_view k) {
    auto* p = o.if_contains(k);
    return p && p->is_int64() ? static_cast<int>(p->as_int64()) : 0;
  };
  r.holderIdentity = str("holderIdentity");
  r.leaseDurationSeconds = num("leaseDurationSeconds");
  r.acquireTime = str("acquireTime");
  r.renewTime = str("renewTime");
  r.leaderTransitions = num("leaderTransitions");
  return r;
}

kelp::Result<std::string> InClusterNamespace(const std::string& file) {
  std::ifstream in(file);
  if (!in) {
    return kelp::Error::New(
        "unable to find leader election namespace: not running in-cluster, please specify LeaderElectionNamespace");
  }
  std::stringstream ss;
  ss << in.rdbuf();
  std::string ns = trim(ss.str());
  if (ns.empty()) return kelp::Errorf("unable to find leader election namespace: {} is empty", file);
  return ns;
}

// The random part tells apart processes on the same host, and also successive runs of one process.
// If the host name cannot be read, the identity starts with "_".
std::string DefaultIdentity() {
  std::array<char, 256> host{};
  if (gethostname(host.data(), host.size() - 1) != 0) host[0] = '\0';
  return std::string(host.data()) + "_" + randomUUID();
}

LeaderElector::LeaderElector(Client& client, Options options)
    : client_(client), options_(std::move(options)), clock_(options_.clock ? *options_.clock : DefaultClock()) {
  if (options_.identity.empty()) options_.identity = DefaultIdentity();
  options_.log = options_.log.WithValues({{"lock", options_.namespace_ + "/" + options_.id}});
}

// Returns an empty optional when there is no ConfigMap, which tells the caller to create the lock.
// A ConfigMap without the annotation yields a blank record, whose empty holder counts as free.
kelp::Result<std::optional<LeaderElector::Observation>> LeaderElector::getRecord() {
  ConfigMap cm;
  kelp::Error err = client_.Get({options_.namespace_, options_.id}, cm);
  if (kube::client::IsNotFound(err)) return std::optional<Observation>();
  if (err) return err;
  LeaderElectionRecord record;
  if (auto it = cm.metadata.annotations.find(std::string(kLeaderAnnotation)); it != cm.metadata.annotations.end()) {
    auto decoded = DecodeRecord(it->second);
    if (!decoded.ok()) return decoded.error();
    record = *decoded;
  }
  // Keep the Lease in step: create it from the ConfigMap's record when it is missing.
  Lease lease;
  err = client_.Get({options_.namespace_, options_.id}, lease);
  if (kube::client::IsNotFound(err)) {
    lease = Lease{};
    lease.metadata.namespace_ = options_.namespace_;
    lease.metadata.name = options_.id;
    toLease(record, lease);
    // Another process may create the Lease between the Get and this call, which is no failure: the
    // ConfigMap decides who leads.
    if (kelp::Error created = client_.Create(lease); created && !kube::client::IsAlreadyExists(created)) return created;
  } else if (err) {
    return err;
  }
  // The ConfigMap's times have whole seconds; the Lease's renewal time tells renewals apart.
  std::string raw = EncodeRecord(record) + "|" + (lease.spec.renewTime ? lease.spec.renewTime->String() : "");
  return std::optional<Observation>(Observation{record, raw});
}

const kelp::Error kErrNotLeading = kelp::Error::New("not leading");

kelp::Error LeaderElector::createRecord(const LeaderElectionRecord& r, api::metav1::MicroTime now) {
  ConfigMap cm;
  cm.metadata.namespace_ = options_.namespace_;
  cm.metadata.name = options_.id;
  cm.metadata.annotations[std::string(kLeaderAnnotation)] = EncodeRecord(r);
  // The ConfigMap is the lock: when another process created it first, it won the race.
  if (kelp::Error err = client_.Create(cm)) return err;
  Lease lease;
  lease.metadata.namespace_ = options_.namespace_;
  lease.metadata.name = options_.id;
  toLease(r, lease, now);
  kelp::Error err = client_.Create(lease);
  // Success returns here as well; only an existing Lease goes on to be overwritten.
  if (!kube::client::IsAlreadyExists(err)) return err;
  // A Lease left over from an earlier holder (or made by a reader from no record) follows
  // the ConfigMap we now own.
  if (err = client_.Get({options_.namespace_, options_.id}, lease); err) return err;
  toLease(r, lease, now);
  return client_.Update(lease);
}

kelp::Error LeaderElector::updateRecord(const LeaderElectionRecord& r, api::metav1::MicroTime now) {
  ConfigMap cm;
  if (kelp::Error err = client_.Get({options_.namespace_, options_.id}, cm)) return err;
  // Only update what we observed: a record changed since is a conflict.
  if (auto it = cm.metadata.annotations.find(std::string(kLeaderAnnotation)); it != cm.metadata.annotations.end()) {
    auto current = DecodeRecord(it->second);
    // observed_ must hold the record the caller based its decision on. If another process has
    // written since, the stored record differs and the write is refused, instead of replacing the
    // new holder's record.
    if (!current.ok() || !observed_ || *current != observed_->record) {
      return kelp::Error::New("the leader election record changed since it was read");
    }
  }
  cm.metadata.annotations[std::string(kLeaderAnnotation)] = EncodeRecord(r);
  if (kelp::Error err = client_.Update(cm)) return err;
  Lease lease;
  kelp::Error err = client_.Get({options_.namespace_, options_.id}, lease);
  if (kube::client::IsNotFound(err)) {
    lease = Lease{};
    lease.metadata.namespace_ = options_.namespace_;
    lease.metadata.name = options_.id;
    toLease(r, lease, now);
    return client_.Create(lease);
  }
  if (err) return err;
  toLease(r, lease, now);
  return client_.Update(lease);
}

// Makes one attempt and returns whether it took or renewed the lock. False can mean a foreign
// holder or just a failed request, so Start treats it as a missed renewal and leaves the verdict
// to CheckLeading.
bool LeaderElector::TryAcquireOrRenew() {
  // Taken before the first request, so time spent in slow calls counts against the renew deadline.
  // Dating the renewal from its end would let this process believe in its lease for longer than it
  // should.
  const Clock::TimePoint started = clock_.Now();
  api::metav1::MicroTime nowMicro = api::metav1::MicroTime::Now();
  std::string now = api::metav1::Time::FromUnix(nowMicro.UnixMicro() / 1000000).String();
  LeaderElectionRecord record{
      options_.identity,
      static_cast<int>(std::chrono::duration_cast<std::chrono::seconds>(options_.leaseDuration).count()), now, now, 0};
  auto current = getRecord();
  if (!current.ok()) {
    options_.log.Error(current.error(), "error retrieving resource lock");
    return false;
  }
  if (!*current) {
    if (kelp::Error err = createRecord(record, nowMicro)) {
      options_.log.Error(err, "error initially creating leader election record");
      return false;
    }
    observed_ = Observation{record, ""};
    observedAt_ = clock_.Now();
    renewStarted_ = started.time_since_epoch().count();
    return true;
  }
  const LeaderElectionRecord old = (*current)->record;
  // Expiry runs on the local clock from the moment a change was first seen, not from the times in
  // the record, so the processes' clocks need not agree. With leaseDurationSeconds 15 and a change
  // seen at 100 s, the attempt is refused until 115 s; a renewal seen in between changes raw and
  // restarts the wait.
  if (!observed_ || observed_->raw != (*current)->raw) {
    observed_ = **current;
    observedAt_ = clock_.Now();
  }
  bool holding = old.holderIdentity == options_.identity;
  if (!old.holderIdentity.empty() && !holding &&
      observedAt_ + std::chrono::seconds(old.leaseDurationSeconds) > clock_.Now()) {
    return false;  // another process holds an unexpired lease
  }
  // A renewal keeps the acquire time and the transition count. A takeover, even of a released
  // lock, adds one: 4 becomes 5.
  if (holding) {
    record.acquireTime = old.acquireTime;
    record.leaderTransitions = old.leaderTransitions;
  } else {
    record.leaderTransitions = old.leaderTransitions + 1;
  }
  if (kelp::Error err = updateRecord(record, nowMicro)) {
    options_.log.Error(err, "Failed to update lock");
    return false;
  }
  // The empty raw differs from whatever the next getRecord returns, so that read refreshes
  // observed_.
  observed_ = Observation{record, ""};
  observedAt_ = clock_.Now();
  renewStarted_ = started.time_since_epoch().count();
  return true;
}

// Measures the age of the last renewal on each call, so it starts to fail at the deadline even
// while Start is stuck in a request. With a deadline of 10 s, 9.9 s still passes and exactly 10 s
// fails.
kelp::Error LeaderElector::CheckLeading() const {
  if (!leading_.load()) return kErrNotLeading;
  const Clock::TimePoint renewed{Clock::Duration(renewStarted_.load())};
  const Clock::Duration since = clock_.Now() - renewed;
  if (since < options_.renewDeadline) return {};
  return kelp::Errorf("{}: the lease was last renewed {:.1f}s ago, the renew deadline is {:.1f}s", kErrNotLeading,
                      std::chrono::duration<double>(since).count(),
                      std::chrono::duration<double>(options_.renewDeadline).count());
}

// The flag changes before mu_ is taken. AwaitReady tests it while holding mu_, so a waiter either
// sees the new value or is already waiting when notify_all runs.
void LeaderElector::setLeading(bool leading) {
  leading_ = leading;
  metrics::Runtime().leaderElectionMasterStatus.WithLabelValues({options_.id}).Set(leading ? 1 : 0);
  std::lock_guard lock(mu_);
  cv_.notify_all();
}

kelp::Error LeaderElector::Start(std::stop_token stop) {
  std::minstd_rand rng(std::random_device{}());
  auto jittered = [&] {
    // The factor lies between 1.0 and 2.2, so a retryPeriod of 2 s gives waits of 2 to 4.4 s. This
    // keeps competing processes from retrying in step.
    std::uniform_real_distribution<double> spread(0, 1.2);
    return std::chrono::duration_cast<Clock::Duration>(options_.retryPeriod * (1.0 + spread(rng)));
  };
  options_.log.Info("attempting to acquire leader lease...");
  while (!TryAcquireOrRenew()) {
    if (!clock_.Sleep(jittered(), stop)) return {};
  }
  options_.log.Info("successfully acquired lease");
  setLeading(true);
  auto lost = [this] {
    setLeading(false);
    options_.log.Info("failed to renew lease", {{"error", "timed out waiting for the condition"}});
    return kelp::Error::New("leader election lost");
  };
  while (clock_.Sleep(options_.retryPeriod, stop)) {
    // Woken past the deadline (the process was paused): the lease may be someone else's by
    // now; the fence is closed already, and leadership is not taken up again.
    if (CheckLeading()) return lost();
    // A failed renewal does not end leadership by itself. With a period of 2 s and a deadline of
    // 10 s, several attempts fit in before the check below gives up.
    if (TryAcquireOrRenew()) continue;
    if (CheckLeading()) return lost();
  }
  // Stopped while leading (the controllers have stopped before the election does): hand the
  // lock over at once.
  release();
  return {};
}

void LeaderElector::release() {
  if (CheckLeading()) return;  // not ours to give any more
  // Leadership ends locally before the record is written, so CheckLeading already fails here when
  // a successor can first take the lock.
  setLeading(false);
  const std::string now = api::metav1::Time::FromUnix(api::metav1::MicroTime::Now().UnixMicro() / 1000000).String();
  // The empty holder lets a successor in at its next attempt, without waiting for expiry. The
  // transition count is carried over so that the takeover continues from it.
  const LeaderElectionRecord released{"", 1, now, now, observed_ ? observed_->record.leaderTransitions : 0};
  if (kelp::Error err = updateRecord(released, api::metav1::MicroTime::Now())) {
    options_.log.Error(err, "unable to release the leader lease; a successor waits for it to expire");
    return;
  }
  observed_ = Observation{released, ""};
  options_.log.Info("released leader lease");
}

// The result is the same whether leadership was gained or stop came first, so it does not tell the
// caller which happened.
kelp::Error LeaderElector::AwaitReady(std::stop_token stop) {
  std::unique_lock lock(mu_);
  // Stopped first: not an error, the manager is stopping anyway.
  cv_.wait(lock, stop, [this] { return leading_.load(); });
  return {};
}

}  // namespace kube::runtime::leaderelection
