/*
 * Drives a string-keyed work queue with a fake clock, so delays, back-off and measured durations
 * change only when a test advances time. The tests act as both producer and worker: they add keys,
 * take them with Get, hand them back with Done, and read Len in between. Delayed adds surface
 * through a background loop, so those tests wait for the loop to sleep, advance the clock, and
 * then poll in real time until the effect shows.
 */
#include "kube/runtime/workqueue/work_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <map>
#include <string>
#include <thread>

#include "base/clock/fake_clock.h"

namespace kube::runtime {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using Queue = WorkQueue<std::string>;

// Waits (real time) until pred holds; false after the deadline.
template <typename Pred>
bool eventually(Pred pred, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
  // Measured on the real steady clock because the wait is for other threads to run; the fake clock
  // stands still here and would never reach a deadline.
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::yield();
  }
  return true;
}

class WorkQueueTest : public ::testing::Test {
 protected:
  // The queue gets a plain pointer to the fixture's clock. That holds because each queue is a
  // local of a test body and is destroyed before the fixture.
  Queue::Options opts() {
    Queue::Options o;
    o.clock = &clock_;
    return o;
  }
  FakeClock clock_;
};

TEST_F(WorkQueueTest, MergesWhileQueued) {
  Queue q(opts());
  q.Add("ns/a");
  q.Add("ns/b");
  q.Add("ns/a");
  // Three adds of two keys count as 2, and the repeated key keeps its first place in the order.
  EXPECT_EQ(q.Len(), 2);
  EXPECT_EQ(q.Get(), "ns/a");
  EXPECT_EQ(q.Get(), "ns/b");
  EXPECT_EQ(q.Len(), 0);
}

TEST_F(WorkQueueTest, ItemAddedWhileProcessingIsRequeuedAfterDone) {
  Queue q(opts());
  q.Add("ns/a");
  auto item = q.Get();
  ASSERT_EQ(item, "ns/a");
  // Both adds arrive while the key is held, so they collapse into one pending run: Len stays 0
  // until Done, then becomes 1 rather than 2.
  q.Add("ns/a");
  q.Add("ns/a");
  EXPECT_EQ(q.Len(), 0) << "must not be handed out while a worker holds it";
  q.Done("ns/a");
  EXPECT_EQ(q.Len(), 1);
  EXPECT_EQ(q.Get(), "ns/a");
  q.Done("ns/a");
  EXPECT_EQ(q.Len(), 0);
}

TEST_F(WorkQueueTest, NeverTwoWorkersOnOneKey) {
  Queue q(opts());
  std::map<std::string, std::atomic<int>> holders;
  const std::vector<std::string> keys = {"ns/a", "ns/b", "ns/c"};
  // All map entries are created before the workers start, so their lookups never insert and only
  // the atomic counters change concurrently.
  for (const auto& k : keys) holders[k] = 0;
  std::atomic<bool> overlap = false;
  std::atomic<int> processed = 0;
  std::vector<std::jthread> workers;
  workers.reserve(4);

  for (int w = 0; w < 4; ++w) {
    workers.emplace_back([&] {
      while (auto item = q.Get()) {
        // fetch_add returns the count before the increment, so anything but 0 means another worker
        // holds this key right now.
        if (holders[*item].fetch_add(1) != 0) overlap = true;
        std::this_thread::yield();
        // Lowered before Done, because Done allows the key to go to another worker; the reverse
        // order could report an overlap that never happened.
        holders[*item].fetch_sub(1);
        ++processed;
        q.Done(*item);
      }
    });
  }
  // Each key is added 1000 times, but adds merge, so the number processed varies with timing and
  // is only checked to be above 0.
  for (int i = 0; i < 3000; ++i) q.Add(keys[i % keys.size()]);
  ASSERT_TRUE(eventually([&] { return q.Len() == 0; }));
  q.ShutDownWithDrain();
  // Destroying the jthreads joins them, so overlap and processed are final when read below. The
  // worker loops end because Get returns nullopt after the shutdown.
  workers.clear();
  EXPECT_FALSE(overlap);
  EXPECT_GT(processed, 0);
}

TEST_F(WorkQueueTest, AddAfterHandsOutInReadyOrder) {
  Queue q(opts());
  q.AddAfter("ns/c", milliseconds(30));
  q.AddAfter("ns/a", milliseconds(10));
  q.AddAfter("ns/b", milliseconds(20));
  q.AddAfter("ns/now", milliseconds(0));
  EXPECT_EQ(q.Len(), 1);
  EXPECT_EQ(q.Get(), "ns/now");

  // The loop must already be sleeping on the fake clock before time moves.
  ASSERT_TRUE(clock_.AwaitSleepers(1));
  // At 15 ms only ns/a (10 ms) is due. The next step reaches 35 ms and releases ns/b (20 ms) and
  // ns/c (30 ms) together, so their order shows sorting by ready time, as ns/c was added first.
  clock_.Advance(milliseconds(15));
  ASSERT_TRUE(eventually([&] { return q.Len() == 1; }));
  clock_.Advance(milliseconds(20));
  ASSERT_TRUE(eventually([&] { return q.Len() == 3; }));
  EXPECT_EQ(q.Get(), "ns/a");
  EXPECT_EQ(q.Get(), "ns/b");
  EXPECT_EQ(q.Get(), "ns/c");
}

TEST_F(WorkQueueTest, AddAfterKeepsTheEarliestTime) {
  Queue q(opts());
  q.AddAfter("ns/x", seconds(50));
  q.AddAfter("ns/x", seconds(10));
  q.AddAfter("ns/x", seconds(30));  // later than the pending 10 s: ignored
  ASSERT_TRUE(clock_.AwaitSleepers(1));
  clock_.Advance(seconds(10));
  ASSERT_TRUE(eventually([&] { return q.Len() == 1; }));
  EXPECT_EQ(q.Get(), "ns/x");
  q.Done("ns/x");
  // Moves the clock to 70 s, past the 30 s and 50 s requests, so a leftover entry for either would
  // be due by now.
  clock_.Advance(seconds(60));
  ASSERT_TRUE(clock_.AwaitSleepers(1));
  EXPECT_EQ(q.Len(), 0) << "superseded entries must not fire again";
}

TEST_F(WorkQueueTest, AddRateLimitedBacksOffAndForgetResets) {
  Queue q(opts());
  q.AddRateLimited("ns/a");  // 5 ms
  EXPECT_EQ(q.NumRequeues("ns/a"), 1);
  ASSERT_TRUE(clock_.AwaitSleepers(1));
  // One millisecond short of the 5 ms delay, so nothing may be queued yet; the later 1 ms step
  // completes it.
  clock_.Advance(milliseconds(4));
  clock_.AwaitSleepers(1);
  EXPECT_EQ(q.Len(), 0);
  clock_.Advance(milliseconds(1));
  ASSERT_TRUE(eventually([&] { return q.Len() == 1; }));
  EXPECT_EQ(q.Get(), "ns/a");
  // The requeue count survives Get, so this second call for the same key raises it to 2 and
  // doubles the delay.
  q.AddRateLimited("ns/a");  // 10 ms
  EXPECT_EQ(q.NumRequeues("ns/a"), 2);
  q.Forget("ns/a");
  EXPECT_EQ(q.NumRequeues("ns/a"), 0);
  q.Done("ns/a");
}

TEST_F(WorkQueueTest, ShutDownWakesGettersAndDropsAdds) {
  Queue q(opts());
  std::vector<std::future<std::optional<std::string>>> getters;
  getters.reserve(3);

  // A getter may reach Get before or after ShutDown runs; in both cases it must return nullopt.
  for (int i = 0; i < 3; ++i) getters.push_back(std::async(std::launch::async, [&] { return q.Get(); }));
  q.ShutDown();
  for (auto& g : getters) {
    ASSERT_EQ(g.wait_for(seconds(10)), std::future_status::ready);
    EXPECT_EQ(g.get(), std::nullopt);
  }
  EXPECT_TRUE(q.ShuttingDown());
  q.Add("ns/a");
  q.AddAfter("ns/b", milliseconds(0));
  EXPECT_EQ(q.Len(), 0);
  EXPECT_EQ(q.Get(), std::nullopt);
}

TEST_F(WorkQueueTest, QueuedItemsStillHandedOutAfterShutDown) {
  Queue q(opts());
  q.Add("ns/a");
  q.ShutDown();
  // Shutting down stops new adds but not delivery: Get returns nullopt only once the queued key is
  // gone.
  EXPECT_EQ(q.Get(), "ns/a");
  EXPECT_EQ(q.Get(), std::nullopt);
}

TEST_F(WorkQueueTest, ShutDownWithDrainWaitsForDone) {
  Queue q(opts());
  q.Add("ns/a");
  ASSERT_EQ(q.Get(), "ns/a");
  // Runs on its own thread because the call blocks until the held key is done.
  auto drained = std::async(std::launch::async, [&] { q.ShutDownWithDrain(); });
  // Waiting for the flag first makes the 50 ms below measure the drain itself and not the thread's
  // start.
  ASSERT_TRUE(eventually([&] { return q.ShuttingDown(); }));
  EXPECT_EQ(drained.wait_for(milliseconds(50)), std::future_status::timeout);
  q.Done("ns/a");
  EXPECT_EQ(drained.wait_for(seconds(10)), std::future_status::ready);
}

// Keeps what the queue reports so a test can compare it. Callbacks can come from the queue's
// background loops as well as the test thread, so every access takes mu, including the test's
// reads. The gauges start at -1 to tell "never set" from a reported 0.
struct RecordingMetrics : QueueMetrics {
  std::mutex mu;
  int depth = 0, adds = 0, retries = 0;
  std::vector<double> queueDurations, workDurations;
  double unfinished = -1, longest = -1;
  void IncDepth() override {
    std::lock_guard l(mu);
    ++depth;
  }
  void DecDepth() override {
    std::lock_guard l(mu);
    --depth;
  }
  void IncAdds() override {
    std::lock_guard l(mu);
    ++adds;
  }
  void ObserveQueueDuration(double s) override {
    std::lock_guard l(mu);
    queueDurations.push_back(s);
  }
  void ObserveWorkDuration(double s) override {
    std::lock_guard l(mu);
    workDurations.push_back(s);
  }
  void IncRetries() override {
    std::lock_guard l(mu);
    ++retries;
  }
  void SetUnfinishedWorkSeconds(double s) override {
    std::lock_guard l(mu);
    unfinished = s;
  }
  void SetLongestRunningProcessorSeconds(double s) override {
    std::lock_guard l(mu);
    longest = s;
  }
};

TEST_F(WorkQueueTest, ReportsMetrics) {
  auto m = std::make_shared<RecordingMetrics>();
  Queue::Options o = opts();
  o.metrics = m;
  o.metricsUpdatePeriod = seconds(1);
  Queue q(std::move(o));
  q.Add("ns/a");
  q.Add("ns/a");
  q.Add("ns/b");
  clock_.Advance(seconds(2));
  ASSERT_EQ(q.Get(), "ns/a");
  clock_.Advance(seconds(3));
  // Counts as a retry at once, but not as an add: its delay has not elapsed on the stopped clock,
  // so adds stays at 2 for ns/a and ns/b.
  q.AddRateLimited("ns/c");
  {
    std::lock_guard l(m->mu);
    EXPECT_EQ(m->adds, 2);
    EXPECT_EQ(m->depth, 1);
    EXPECT_EQ(m->retries, 1);
    EXPECT_EQ(m->queueDurations, std::vector<double>{2.0});
  }
  // Both background loops sleep; one more second refreshes the unfinished-work gauges.
  ASSERT_TRUE(clock_.AwaitSleepers(2));
  // ns/a was taken at 2 s and the clock now reads 6 s, which gives the 4.0 expected for the gauges
  // and for the work duration.
  clock_.Advance(seconds(1));
  ASSERT_TRUE(eventually([&] {
    std::lock_guard l(m->mu);
    return m->longest == 4.0;
  }));
  q.Done("ns/a");
  // Locked only after Done, since the metrics callbacks take this same non-recursive mutex.
  std::lock_guard l(m->mu);
  EXPECT_EQ(m->unfinished, 4.0);
  EXPECT_EQ(m->workDurations, std::vector<double>{4.0});
}

}  // namespace
}  // namespace kube::runtime
