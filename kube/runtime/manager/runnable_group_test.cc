/*
 * Tests start order, readiness, failure and shutdown of RunnableGroups with small fake parts.
 * Where a stop must arrive while Run is blocked, Run goes to a std::async thread and the test
 * steers it through a stop source. The parts log to a shared journal, which the tests poll to
 * learn how far Run has come and then compare with the expected events. The grace period is tested
 * on a fake clock, so it takes no real 30 seconds.
 */
#include "kube/runtime/manager/runnable_group.h"

#include <gtest/gtest.h>

#include <future>
#include <latch>

#include "base/clock/fake_clock.h"

namespace kube::runtime {
namespace {

using namespace std::chrono_literals;

// Parts log from their own threads while the test reads, hence the mutex. Events returns a copy,
// which stays unchanged while logging goes on.
class Journal {
 public:
  void Log(std::string e) {
    std::lock_guard l(mu_);
    events_.push_back(std::move(e));
  }
  std::vector<std::string> Events() const {
    std::lock_guard l(mu_);
    return events_;
  }

 private:
  mutable std::mutex mu_;
  std::vector<std::string> events_;
};

// Logs its start and stop; serves until stopped.
std::shared_ptr<Runnable> part(Journal& j, const std::string& name) {
  // The journal is held by reference and must outlive the part's thread; the name is copied.
  return std::make_shared<RunnableFunc>([&j, name](std::stop_token stop) {
    j.Log("start " + name);
    std::mutex mu;
    std::condition_variable_any cv;
    std::unique_lock lock(mu);
    cv.wait(lock, stop, [] { return false; });
    j.Log("stop " + name);
    return kelp::Error();
  });
}

// Ready only once the test opens the gate.
class Gated final : public Runnable {
 public:
  explicit Gated(Journal& j) : j_(j) {}
  kelp::Error Start(std::stop_token stop) override {
    std::mutex mu;
    std::condition_variable_any cv;
    std::unique_lock lock(mu);
    cv.wait(lock, stop, [] { return false; });
    return {};
  }
  // Logs first, so a test can tell that Run has reached the readiness wait.
  kelp::Error AwaitReady(std::stop_token stop) override {
    j_.Log("awaiting");
    std::mutex mu;
    std::condition_variable_any cv;
    std::unique_lock lock(mu);
    std::stop_callback wake(gate_.get_token(), [&] { cv.notify_all(); });
    cv.wait(lock, stop, [&] { return gate_.stop_requested(); });
    // An opened gate and a requested stop both give the empty error, so an interrupted wait does
    // not count as a failure.
    return {};
  }
  void Open() { gate_.request_stop(); }

 private:
  Journal& j_;
  std::stop_source gate_;
};

// Polls pred for up to 10 seconds of real time and returns false if it never held. The predicate
// is tried at least once.
template <typename Pred>
bool eventually(Pred pred) {
  auto deadline = std::chrono::steady_clock::now() + 10s;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::yield();
  }
  return true;
}

TEST(RunnableGroupsTest, StartsInOrderAndStopsInReverse) {
  Journal j;
  RunnableGroups groups;
  // Added out of order on purpose: the group number decides, not the order of the calls.
  groups.Add(2, part(j, "controller"));
  groups.Add(0, part(j, "server"));
  groups.Add(1, part(j, "cache"));
  std::stop_source stop;
  auto done = std::async(std::launch::async, [&] { return groups.Run(stop.get_token()); });
  // Three events mean that every part has started, so the stop cannot cut the starting short.
  ASSERT_TRUE(eventually([&] { return j.Events().size() == 3; }));
  stop.request_stop();
  ASSERT_EQ(done.wait_for(10s), std::future_status::ready);
  EXPECT_FALSE(done.get());
  auto e = j.Events();
  ASSERT_EQ(e.size(), 6u);
  // Starting is asynchronous within a group, but groups follow each other only when ready,
  // and each group is stopped (and waited for) before the one before it.
  EXPECT_EQ(std::vector<std::string>(e.begin() + 3, e.end()),
            (std::vector<std::string>{"stop controller", "stop cache", "stop server"}));
}

TEST(RunnableGroupsTest, LaterGroupsWaitForReadiness) {
  Journal j;
  RunnableGroups groups;
  auto gated = std::make_shared<Gated>(j);
  groups.Add(0, gated);
  groups.Add(1, part(j, "controller"));
  std::stop_source stop;
  auto done = std::async(std::launch::async, [&] { return groups.Run(stop.get_token()); });
  ASSERT_TRUE(eventually([&] { return !j.Events().empty(); }));
  // The closed gate holds group 0 back, so the controller in group 1 must not have logged
  // anything.
  EXPECT_EQ(j.Events(), std::vector<std::string>{"awaiting"});
  gated->Open();
  ASSERT_TRUE(eventually([&] { return j.Events().size() == 2; }));
  EXPECT_EQ(j.Events()[1], "start controller");
  stop.request_stop();
  EXPECT_FALSE(done.get());
}

TEST(RunnableGroupsTest, StopWhileAwaitingReadiness) {
  Journal j;
  RunnableGroups groups;
  groups.Add(0, std::make_shared<Gated>(j));
  groups.Add(1, part(j, "never"));
  std::stop_source stop;
  auto done = std::async(std::launch::async, [&] { return groups.Run(stop.get_token()); });
  ASSERT_TRUE(eventually([&] { return !j.Events().empty(); }));
  stop.request_stop();
  EXPECT_FALSE(done.get());
  // No "start never": Run checks for a halt before each group, so group 1 is skipped once the wait
  // is interrupted.
  EXPECT_EQ(j.Events(), std::vector<std::string>{"awaiting"});
}

TEST(RunnableGroupsTest, AFailingPartStopsTheRest) {
  Journal j;
  RunnableGroups groups;
  groups.Add(0, part(j, "server"));
  kelp::Error boom = kelp::Error::New("unable to load certificate");
  groups.Add(1, std::make_shared<RunnableFunc>([&](std::stop_token) { return boom; }));
  groups.Add(2, part(j, "controller"));
  // A default stop_token can never be stopped, so only the failing part can end this Run.
  kelp::Error err = groups.Run(std::stop_token());
  EXPECT_TRUE(err.Is(boom));
  auto e = j.Events();
  // Only the server is checked, because the controller may or may not have been started by the
  // time the failure is noticed.
  EXPECT_NE(std::find(e.begin(), e.end(), "stop server"), e.end());
}

TEST(RunnableGroupsTest, GivesUpAfterTheGracePeriod) {
  FakeClock clock;
  RunnableGroups groups({.gracefulShutdownTimeout = 30s, .clock = &clock});
  // Shared with the part's thread, which outlives Run here.
  auto started = std::make_shared<std::latch>(1), release = std::make_shared<std::latch>(1);
  groups.Add(0, std::make_shared<RunnableFunc>([started, release](std::stop_token) {
               started->count_down();
               release->wait();  // ignores the stop
               return kelp::Error();
             }));
  std::stop_source stop;
  auto done = std::async(std::launch::async, [&] { return groups.Run(stop.get_token()); });
  // Without this, the stop could come before group 0 is started, and Run would then return with no
  // part to wait for.
  started->wait();
  stop.request_stop();
  // Time may move only after stopAll has taken its deadline. Advancing 29s before that would put
  // the deadline at 59s, and the later 1s would not reach it.
  ASSERT_TRUE(clock.AwaitSleepers(1));
  clock.Advance(29s);
  // 29s of the 30s have passed, so Run must still be waiting; the next second reaches the
  // deadline.
  EXPECT_EQ(done.wait_for(50ms), std::future_status::timeout);
  clock.Advance(1s);
  ASSERT_EQ(done.wait_for(10s), std::future_status::ready);
  kelp::Error err = done.get();
  EXPECT_EQ(err.message(),
            "failed waiting for all runnables to end within grace period of 30s: context "
            "deadline exceeded");
  // Lets the detached thread finish. It shares ownership of both latches, so it may do so after
  // the test has returned.
  release->count_down();
}

}  // namespace
}  // namespace kube::runtime
