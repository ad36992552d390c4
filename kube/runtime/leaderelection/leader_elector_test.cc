/*
 * Checks the elector in two ways: by single TryAcquireOrRenew calls, with a fake clock moved by
 * hand, and by whole Start runs on a second thread. Electors in one test share a fake client, so
 * the ConfigMap and Lease held there are the only state that passes between them. Reactors on the
 * fake cluster stand in for stale reads and failing writes, and count the writes. Calls that
 * return a kelp::Error are true on failure, so EXPECT_FALSE around Get, Delete or AwaitReady means
 * that the call succeeded.
 */
#include "kube/runtime/leaderelection/leader_elector.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <utility>

#include "base/clock/fake_clock.h"
#include "kube/api/coordinationv1.h"
#include "kube/api/corev1.h"
#include "kube/api/status_error.h"
#include "kube/runtime/client/fake/fake_client.h"

namespace kube::runtime::leaderelection {
namespace {

using api::coordinationv1::Lease;
using api::corev1::ConfigMap;

// The same id and namespace make electors built from this compete for one lock. The durations keep
// their defaults (15 s lease, 10 s renew deadline, 2 s retry), on which the times in the tests
// below rest.
Options options(std::string identity, Clock* clock) {
  return Options{
      .id = "leaderelection-kelp-ctrl", .namespace_ = "system", .identity = std::move(identity), .clock = clock};
}

// Uses EXPECT because ASSERT cannot return from a function with a result. A record that does not
// decode fails the test and comes back blank, so the caller never dereferences an error.
LeaderElectionRecord configMapRecord(fake::FakeClient& c) {
  ConfigMap cm;
  EXPECT_FALSE(c.Get({"system", "leaderelection-kelp-ctrl"}, cm));
  auto r = DecodeRecord(cm.metadata.annotations[std::string(kLeaderAnnotation)]);
  EXPECT_TRUE(r.ok());
  return r.ok() ? *r : LeaderElectionRecord{};
}

TEST(LeaderElectionRecord, JsonFormRoundTrips) {
  LeaderElectionRecord r{"host_1", 15, "2024-05-01T10:00:00Z", "2024-05-01T10:00:02Z", 3};
  // Compared as text, so the order of the fields and the absence of spaces are part of the format.
  EXPECT_EQ(EncodeRecord(r),
            R"({"holderIdentity":"host_1","leaseDurationSeconds":15,"acquireTime":"2024-05-01T10:00:00Z",)"
            R"("renewTime":"2024-05-01T10:00:02Z","leaderTransitions":3})");
  auto back = DecodeRecord(EncodeRecord(r));
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(*back, r);
  EXPECT_FALSE(DecodeRecord("not json").ok());
}

// The fake times are: a acquires at 0 s and renews at 10 s; b is refused at 24 s, 14 s after that
// renewal, and succeeds at 26 s, 16 s after it and past the 15 s lease.
TEST(LeaderElector, BothLocksWrittenAndTakenOverOnlyAfterTheLease) {
  fake::FakeClient c;
  FakeClock clock;
  LeaderElector a(c, options("a", &clock));
  LeaderElector b(c, options("b", &clock));

  ASSERT_TRUE(a.TryAcquireOrRenew());
  LeaderElectionRecord held = configMapRecord(c);
  EXPECT_EQ(held.holderIdentity, "a");
  EXPECT_EQ(held.leaseDurationSeconds, 15);
  EXPECT_EQ(held.leaderTransitions, 0);
  Lease lease;
  ASSERT_FALSE(c.Get({"system", "leaderelection-kelp-ctrl"}, lease));
  EXPECT_EQ(lease.spec.holderIdentity, std::optional<std::string>("a"));
  EXPECT_EQ(lease.spec.leaseDurationSeconds, std::optional<int32_t>(15));

  EXPECT_FALSE(b.TryAcquireOrRenew()) << "a's lease is fresh";
  clock.Advance(std::chrono::seconds(10));
  ASSERT_TRUE(a.TryAcquireOrRenew()) << "the holder renews";
  // This attempt also lets b see the renewal at 10 s. b counts the lease from when it first saw
  // the record change, so without it the count would start only at 24 s and the takeover at 26 s
  // would fail.
  EXPECT_FALSE(b.TryAcquireOrRenew());
  clock.Advance(std::chrono::seconds(14));
  EXPECT_FALSE(b.TryAcquireOrRenew()) << "a renewed 14 s ago";
  clock.Advance(std::chrono::seconds(2));
  ASSERT_TRUE(b.TryAcquireOrRenew()) << "a has not renewed for the lease duration";
  LeaderElectionRecord taken = configMapRecord(c);
  EXPECT_EQ(taken.holderIdentity, "b");
  // The count goes from 0 to 1 because the holder changed; a's own renewal did not raise it.
  EXPECT_EQ(taken.leaderTransitions, 1);
  ASSERT_FALSE(c.Get({"system", "leaderelection-kelp-ctrl"}, lease));
  EXPECT_EQ(lease.spec.holderIdentity, std::optional<std::string>("b"));
  EXPECT_EQ(lease.spec.leaseTransitions, std::optional<int32_t>(1));
  EXPECT_FALSE(a.TryAcquireOrRenew()) << "a lost the lock";
}

TEST(LeaderElector, LosingTheRaceToCreateTheRecordDoesNotLead) {
  fake::FakeClient c;
  FakeClock clock;
  LeaderElector a(c, options("a", &clock));
  LeaderElector b(c, options("b", &clock));
  ASSERT_TRUE(b.TryAcquireOrRenew());
  // b has created the ConfigMap but not yet the Lease, and a read before b created anything:
  // its view of the ConfigMap is "not found".
  Lease pending;
  ASSERT_FALSE(c.Get({"system", "leaderelection-kelp-ctrl"}, pending));
  ASSERT_FALSE(c.Delete(pending));
  bool stale = true;
  c.Cluster().SetReactor([&](const kube::client::fake::FakeClient::Action& action) -> kelp::Error {
    // The exchange runs only for a ConfigMap read and yields true once, so just the first such
    // read is answered "not found"; later ones reach the real object.
    if (action.verb == "get" && action.resource == "configmaps" && std::exchange(stale, false)) {
      kube::client::StatusError notFound;
      notFound.reason = "NotFound";
      notFound.code = 404;
      return kube::client::NewStatusError(notFound);
    }
    // The empty error lets the request go on to the fake cluster, which a's create and the reads
    // below need.
    return {};
  });
  EXPECT_FALSE(a.TryAcquireOrRenew());
  // Shows that a did read the ConfigMap and got the false answer; otherwise the refusal above
  // could have another cause.
  EXPECT_FALSE(stale);
  EXPECT_EQ(configMapRecord(c).holderIdentity, "b");
  Lease lease;
  EXPECT_TRUE(c.Get({"system", "leaderelection-kelp-ctrl"}, lease)) << "a wrote no Lease";
}

// The second attempt is a renewal by the same holder, and it must create the Lease anew when there
// is none to update.
TEST(LeaderElector, MissingLeaseIsRecreatedFromTheConfigMap) {
  fake::FakeClient c;
  FakeClock clock;
  LeaderElector a(c, options("a", &clock));
  ASSERT_TRUE(a.TryAcquireOrRenew());
  Lease lease;
  ASSERT_FALSE(c.Get({"system", "leaderelection-kelp-ctrl"}, lease));
  ASSERT_FALSE(c.Delete(lease));
  ASSERT_TRUE(a.TryAcquireOrRenew());
  ASSERT_FALSE(c.Get({"system", "leaderelection-kelp-ctrl"}, lease));
  EXPECT_EQ(lease.spec.holderIdentity, std::optional<std::string>("a"));
}

TEST(LeaderElector, LeadsThenStopsWithAnErrorWhenRenewalsFail) {
  fake::FakeClient c;
  Options o = options("a", nullptr);
  // Real time is used here, so the durations are cut but keep their order: retry below renew
  // deadline below lease. About six retries of 50 ms fit into the 300 ms deadline.
  o.leaseDuration = std::chrono::milliseconds(600);
  o.renewDeadline = std::chrono::milliseconds(300);
  o.retryPeriod = std::chrono::milliseconds(50);
  LeaderElector a(c, o);
  kelp::Error result;
  // The result is declared before the thread, so it outlives it even when an ASSERT leaves the
  // test early: the jthread then requests stop and joins first.
  std::jthread run([&](std::stop_token stop) { result = a.Start(stop); });
  ASSERT_FALSE(a.AwaitReady(run.get_stop_token()));
  EXPECT_TRUE(a.IsLeader());
  // Set only after a leads, so that the acquisition is untouched. Reads still succeed; only
  // updates fail.
  c.Cluster().SetReactor([](const kube::client::fake::FakeClient::Action& action) -> kelp::Error {
    if (action.verb == "update") return kelp::Error::New("connection refused");
    return {};
  });
  // Nobody requests stop, so this returns only because Start gives up by itself.
  run.join();
  EXPECT_EQ(result.message(), "leader election lost");
  EXPECT_FALSE(a.IsLeader());
}

// The fence: the leader acts only while its last renewal started less than the renew deadline
// ago by its own clock. A process paused past that (here: the clock jumps while the elector
// sleeps) finds the fence closed the moment it runs again, before any renewal could happen,
// writes nothing more and does not take leadership up again.
TEST(LeaderElector, TheFenceClosesAtTheRenewDeadlineBeforeAnyRenewal) {
  fake::FakeClient c;
  FakeClock clock;
  LeaderElector a(c, options("a", &clock));  // 15 s lease, 10 s renew deadline, 2 s retry
  EXPECT_TRUE(kelp::Is(a.CheckLeading(), kErrNotLeading)) << "not leading yet";
  kelp::Error result = kelp::Error::New("not run");
  std::jthread run([&](std::stop_token stop) { result = a.Start(stop); });
  ASSERT_FALSE(a.AwaitReady(run.get_stop_token()));
  // Without this wait the clock could move before the elector sleeps, and its sleep would then
  // begin at the later time.
  ASSERT_TRUE(clock.AwaitSleepers(1));
  clock.Advance(std::chrono::milliseconds(1900));  // within the retry period: still asleep
  EXPECT_FALSE(a.CheckLeading());
  // Atomic because the reactor runs on the elector's thread. Counting starts after the
  // acquisition, whose writes are therefore left out.
  std::atomic<int> writes = 0;
  c.Cluster().SetReactor([&](const kube::client::fake::FakeClient::Action& action) -> kelp::Error {
    if (action.verb != "get" && action.verb != "list" && action.verb != "watch") ++writes;
    return {};
  });
  // Moves the time without waking the sleeper. With the 1.9 s from before, the last renewal is now
  // 21.9 s old, the figure the message below must show.
  clock.Jump(std::chrono::seconds(20));  // the pause: past the lease, and the elector still asleep
  kelp::Error fenced = a.CheckLeading();
  EXPECT_TRUE(kelp::Is(fenced, kErrNotLeading)) << "the fence is closed before the elector runs again";
  EXPECT_NE(fenced.message().find("the lease was last renewed 21.9s ago, the renew deadline is 10.0s"),
            std::string::npos)
      << fenced.message();
  // Adds no time but wakes the sleeper, whose retry period has long passed.
  clock.Advance({});  // the process runs again
  run.join();
  EXPECT_EQ(result.message(), "leader election lost");
  EXPECT_EQ(writes, 0) << "the deposed leader renewed or wrote after the pause";
  EXPECT_FALSE(a.IsLeader());
  EXPECT_TRUE(kelp::Is(a.CheckLeading(), kErrNotLeading));
}

TEST(LeaderElector, StopBeforeLeadingIsNotAnError) {
  fake::FakeClient c;
  FakeClock clock;
  LeaderElector holder(c, options("holder", &clock));
  ASSERT_TRUE(holder.TryAcquireOrRenew());
  // Runs on the real clock and times the holder's record by it, so the 50 ms below come nowhere
  // near the 15 s lease and it cannot take over.
  LeaderElector waiting(c, options("waiting", nullptr));
  std::stop_source stop;
  kelp::Error result = kelp::Error::New("not run");
  std::jthread run([&] { result = waiting.Start(stop.get_token()); });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  stop.request_stop();
  run.join();
  EXPECT_FALSE(result);
  EXPECT_FALSE(waiting.AwaitReady(stop.get_token()));
  EXPECT_FALSE(waiting.IsLeader());
}

// A leader that stops hands the lock over: both records name no holder, and the next process
// leads at its first attempt instead of waiting out the lease.
TEST(LeaderElector, StoppedLeaderReleasesTheLock) {
  fake::FakeClient c;
  FakeClock clock;
  LeaderElector a(c, options("a", &clock));
  std::stop_source stop;
  kelp::Error result = kelp::Error::New("not run");
  std::jthread run([&] { result = a.Start(stop.get_token()); });
  ASSERT_FALSE(a.AwaitReady(run.get_stop_token()));
  stop.request_stop();
  run.join();
  EXPECT_FALSE(result);
  EXPECT_FALSE(a.IsLeader());
  LeaderElectionRecord released = configMapRecord(c);
  EXPECT_EQ(released.holderIdentity, "");
  EXPECT_EQ(released.leaseDurationSeconds, 1);
  Lease lease;
  ASSERT_FALSE(c.Get({"system", "leaderelection-kelp-ctrl"}, lease));
  // Accepts a Lease whose holder is absent as well as one whose holder is empty.
  EXPECT_EQ(lease.spec.holderIdentity.value_or(""), "");

  LeaderElector b(c, options("b", &clock));
  // The fake clock has not moved since the release, so this success cannot come from an expired
  // lease.
  EXPECT_TRUE(b.TryAcquireOrRenew()) << "no lease to wait out";
  EXPECT_EQ(configMapRecord(c).holderIdentity, "b");
  EXPECT_EQ(configMapRecord(c).leaderTransitions, 1);
}

TEST(InClusterNamespace, MissingFileNamesTheProblem) {
  auto ns = InClusterNamespace("/nonexistent/namespace");
  ASSERT_FALSE(ns.ok());
  EXPECT_EQ(ns.error().message(),
            "unable to find leader election namespace: not running in-cluster, please specify LeaderElectionNamespace");
}

TEST(DefaultIdentity, HostNameAndUUID) {
  std::string id = DefaultIdentity();
  // Searches from the end because a UUID holds no underscore while the host name might.
  auto sep = id.rfind('_');
  ASSERT_NE(sep, std::string::npos);
  // A UUID in text form is 32 hex digits and 4 hyphens, 36 characters.
  EXPECT_EQ(id.size() - sep - 1, 36u);
  EXPECT_NE(DefaultIdentity(), id);
}

}  // namespace
}  // namespace kube::runtime::leaderelection
