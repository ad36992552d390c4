/*
 * Checks the correlator with hand-picked time points, and the recorder against a fake API client.
 * The correlator tests pass the time to Observe directly, so windows and refills are crossed
 * without sleeping. Of the recorder tests, one runs Start on its own thread and polls the client
 * for the results, while the other starts no writer and looks only at the queue.
 */
#include "kube/runtime/events/recorder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <chrono>
#include <thread>

#include "base/clock/fake_clock.h"
#include "kube/client/fake/fake_client.h"

namespace kube::runtime::events {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

const ObjectReference kPod{
    .apiVersion = "example.com/v1", .kind = "UpdatablePod", .namespace_ = "team-a", .name = "web", .uid = "u1"};

Event event(std::string reason, std::string message) {
  return {kPod, kNormal, std::move(reason), std::move(message), "kelp-ctrl"};
}

TEST(Correlator, IdenticalEventsAreCountedOnOneEvent) {
  Correlator c;
  const auto t0 = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
  auto first = c.Observe(event("Rebuilt", "env changed"), t0, "web.1");
  EXPECT_EQ(first.action, Correlator::Action::kCreate);
  EXPECT_EQ(first.name, "web.1");
  auto second = c.Observe(event("Rebuilt", "env changed"), t0 + std::chrono::seconds(1), "web.2");
  EXPECT_EQ(second.action, Correlator::Action::kPatch);
  // The name offered with a repeat is ignored: the key keeps the one it was created with.
  EXPECT_EQ(second.name, "web.1");
  EXPECT_EQ(second.count, 2);
  // Another object's identical event is its own.
  Event other = event("Rebuilt", "env changed");
  other.object.name = "db";
  EXPECT_EQ(c.Observe(other, t0, "db.1").action, Correlator::Action::kCreate);
  // After the window, the same event starts a new Event.
  auto later = c.Observe(event("Rebuilt", "env changed"), t0 + std::chrono::minutes(11), "web.3");
  // The event was last seen at t0 + 1 s, so the gap is 10 min 59 s, just over kWindow. The window
  // runs from the latest repeat, not from the first event.
  EXPECT_EQ(later.action, Correlator::Action::kCreate);
  EXPECT_EQ(later.name, "web.3");
}

TEST(Correlator, ManyDifferentMessagesOfOneReasonAreCombined) {
  Correlator c;
  const auto t0 = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
  std::string combinedName;
  for (int i = 0; i < 15; ++i) {
    auto d = c.Observe(event("TargetRefused", "refused #" + std::to_string(i)), t0 + std::chrono::seconds(i),
                       "web." + std::to_string(i));
    // Events 0 to 9 bring the distinct messages to the limit of 10; event 10 is the eleventh and
    // the first to be combined. All 15 fit in the burst of 25, so the spam filter drops none.
    if (i < Correlator::kMaxSimilar) {
      EXPECT_EQ(d.action, Correlator::Action::kCreate) << i;
      continue;
    }
    EXPECT_THAT(d.message, StartsWith("(combined from similar events): refused #"));
    if (combinedName.empty()) combinedName = d.name;
    EXPECT_EQ(d.name, combinedName) << i;  // one Event, counted up
  }
}

TEST(Correlator, BurstPerObjectIsCappedThenRefilled) {
  Correlator c;
  const auto t0 = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
  int written = 0;
  for (int i = 0; i < 40; ++i) {
    // Each event has its own reason, so neither aggregation nor deduplication applies and the
    // bucket alone limits what is written.
    written += c.Observe(event("Reason" + std::to_string(i), "m"), t0, "n" + std::to_string(i)).action !=
               Correlator::Action::kDrop;
  }
  EXPECT_EQ(written, Correlator::kBurst);
  // One second refills only 1/300 of a token, too little to pass. That fraction is kept, and the
  // 299 s up to the next call make it a whole token.
  EXPECT_EQ(c.Observe(event("Late", "m"), t0 + std::chrono::seconds(1), "late").action, Correlator::Action::kDrop);
  EXPECT_EQ(c.Observe(event("Later", "m"), t0 + Correlator::kRefill, "later").action, Correlator::Action::kCreate);
}

// The recorder writes core/v1 Events through the client, counting repeats on one object.
TEST(EventRecorder, WritesAndCountsEvents) {
  kube::client::fake::FakeClient cluster;
  FakeClock clock;
  EventRecorder recorder(cluster, "kelp-ctrl", "replica-1", clock);
  std::stop_source stop;
  std::thread writer([&] { EXPECT_FALSE(recorder.Start(stop.get_token())); });
  for (int i = 0; i < 3; ++i) recorder.Event(kPod, kWarning, "TargetRefused", "spec.containers: Required value");
  recorder.Event(kPod, kNormal, "Created", "created target pod");

  const kube::client::ResourceInfo events{.version = "v1", .resource = "events", .kind = "Event"};
  boost::json::array items;
  for (int i = 0; i < 200; ++i) {
    auto list = cluster.List(events, "team-a");
    ASSERT_TRUE(list.ok());
    items = list->at("items").as_array();
    // The queue is first in, first out, so the three refusals are written before "Created". Two
    // items with different counts therefore mean that the refusals have reached 3 and the other
    // Event stands at 1. The loop gives up after 200 rounds of 10 ms sleeps, about 2 s.
    if (items.size() == 2 && items[0].at("count") != items[1].at("count")) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  stop.request_stop();
  writer.join();
  ASSERT_EQ(items.size(), 2u);
  bool sawRefused = false;
  for (const auto& e : items) {
    EXPECT_EQ(e.at("involvedObject").at("uid"), "u1");
    EXPECT_EQ(e.at("source").at("component"), "kelp-ctrl");
    EXPECT_EQ(e.at("reportingInstance"), "replica-1");
    EXPECT_THAT(std::string(e.at("metadata").at("name").as_string()), StartsWith("web."));
    if (e.at("reason") == "TargetRefused") {
      sawRefused = true;
      EXPECT_EQ(e.at("count"), 3);
      EXPECT_EQ(e.at("type"), "Warning");
    }
  }
  EXPECT_TRUE(sawRefused);
}

TEST(EventRecorder, FullQueueDropsInsteadOfBlocking) {
  kube::client::fake::FakeClient cluster;
  EventRecorder recorder(cluster, "kelp-ctrl", "replica-1");
  // No thread runs Start, so nothing leaves the queue: the first 1000 events fill it and the last
  // 5 are counted as dropped.
  for (std::size_t i = 0; i < EventRecorder::kQueueSize + 5; ++i) recorder.Event(kPod, kNormal, "R", "m");
  EXPECT_EQ(recorder.Dropped(), 5u);
}

}  // namespace
}  // namespace kube::runtime::events
