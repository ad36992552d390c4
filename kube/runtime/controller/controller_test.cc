/*
 * Drives a Controller through its queue and checks what it does with each kind of answer, with a
 * closed fence, with sources that don't sync and with a reconcile that hangs. Most tests call
 * ProcessNext directly with a scripted reconciler, so one call handles one request, and the
 * fixture's fake clock makes back-off and delays pass without waiting. Tests of blocking behaviour
 * use a second thread. The last test covers the owner lookup and the event handler that enqueues
 * owners, without a controller.
 */
#include "kube/runtime/controller/controller.h"

#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <stdexcept>
#include <thread>

#include "base/clock/fake_clock.h"
#include "base/trace/trace.h"
#include "kube/runtime/controller/handler.h"

namespace kube::runtime {
namespace {

using namespace std::chrono_literals;

// Answers each call with the next scripted outcome; an empty script means success.
class ScriptedReconciler : public Reconciler {
 public:
  struct Answer {
    ReconcileResult result;
    kelp::Error err;
    // Takes precedence over result and err, which are then not returned.
    bool throws = false;
  };
  std::deque<Answer> script;
  std::vector<std::string> calls;

  std::pair<ReconcileResult, kelp::Error> Reconcile(std::stop_token, const Request& r) override {
    calls.push_back(r.key.String());
    if (script.empty()) return {};
    Answer a = script.front();
    // Removed before a possible throw, so that the retry after an exception gets the next answer
    // and not the same one.
    script.pop_front();
    if (a.throws) throw std::runtime_error("boom");
    return {a.result, a.err};
  }
};

class ControllerTest : public ::testing::Test {
 protected:
  ControllerTest() {
    ControllerOptions o;
    // The controller keeps this pointer, so clock_ is declared before controller_ and outlives it.
    o.clock = &clock_;
    o.metrics = false;
    reconciler_ = std::make_shared<ScriptedReconciler>();
    controller_ = std::make_unique<Controller>("thing", reconciler_, o);
  }
  RequestQueue& q() { return controller_->queue(); }
  const Request req_{{"ns", "a"}};

  FakeClock clock_;
  std::shared_ptr<ScriptedReconciler> reconciler_;
  std::unique_ptr<Controller> controller_;
};

TEST_F(ControllerTest, AnswersDecideRequeueAndBackoff) {
  // The failure count after each of the five answers is 1, 2, 0, 1, 0.
  reconciler_->script = {
      {{}, kelp::Error::New("failed"), false},  // error: back-off 5ms
      {{}, {}, true},                           // exception: treated as an error, back-off 10ms
      {{false, 30s}, {}, false},                // requeue after: history cleared
      {{true, 0s}, {}, false},                  // requeue: back-off again
      {},                                       // success: history cleared, nothing queued
  };
  q().Add(req_);
  ASSERT_TRUE(controller_->ProcessNext({}));
  EXPECT_EQ(q().NumRequeues(req_), 1);
  // Exactly the first back-off. If the request were not due by now, the next ProcessNext would
  // block in Get instead of failing.
  clock_.Advance(5ms);
  ASSERT_TRUE(controller_->ProcessNext({}));
  EXPECT_EQ(q().NumRequeues(req_), 2);
  // The second failure in a row doubles the delay from 5 ms to 10 ms.
  clock_.Advance(10ms);
  ASSERT_TRUE(controller_->ProcessNext({}));
  EXPECT_EQ(q().NumRequeues(req_), 0);
  EXPECT_EQ(q().Len(), 0);
  // Together with the next step this brackets the 30 s delay: nothing is queued at 29 s, and at 30
  // s the request is there.
  clock_.Advance(29s);
  EXPECT_EQ(q().Len(), 0);
  clock_.Advance(1s);
  ASSERT_TRUE(controller_->ProcessNext({}));
  // One and not three: the delayed requeue cleared the two earlier failures, so the back-off
  // starts again at 5 ms.
  EXPECT_EQ(q().NumRequeues(req_), 1);
  clock_.Advance(5ms);
  ASSERT_TRUE(controller_->ProcessNext({}));
  EXPECT_EQ(q().NumRequeues(req_), 0);
  EXPECT_EQ(reconciler_->calls.size(), 5u);
  // An hour is far beyond the delays used here, so an add still pending after the success would
  // show up in the queue.
  clock_.Advance(1h);
  EXPECT_EQ(q().Len(), 0);
}

TEST_F(ControllerTest, EachReconcileIsATraceSpan) {
  // Tracing has to be on before the request is processed, because the controller fills in the
  // span's object name just while a trace is recorded.
  ASSERT_FALSE(kube::trace::StartTrace());
  q().Add(req_);
  ASSERT_TRUE(controller_->ProcessNext({}));
  std::string trace = kube::trace::StopTrace();
  EXPECT_NE(trace.find(R"("name":"reconcile")"), std::string::npos) << trace;
  EXPECT_NE(trace.find(R"("object":"ns/a")"), std::string::npos) << trace;
  EXPECT_NE(trace.find(R"("controller":"thing")"), std::string::npos) << trace;
}

// Once the fence closes (leadership lost) no request reaches the reconciler; the worker waits
// for the stop with the request still queued.
TEST_F(ControllerTest, AClosedFenceHandsNothingToTheReconciler) {
  std::atomic<bool> open = true;
  ControllerOptions o;
  o.metrics = false;
  o.fence = [&open] { return open ? kelp::Error() : kelp::Error::New("not leading"); };
  Controller fenced("fenced", reconciler_, o);
  fenced.queue().Add(req_);
  // With the fence open the request goes through as usual, so the count of 1 below is the baseline
  // for the closed case.
  ASSERT_TRUE(fenced.ProcessNext({}));
  EXPECT_EQ(reconciler_->calls.size(), 1u);
  open = false;
  fenced.queue().Add(Request{{"ns", "b"}});
  std::stop_source stop;
  std::atomic<bool> returned = false;
  // On its own thread because ProcessNext blocks at a closed fence until stop is requested.
  std::jthread worker([&] {
    EXPECT_FALSE(fenced.ProcessNext(stop.get_token()));
    returned = true;
  });
  // Gives the worker time to return or to call the reconciler if it were going to.
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(returned) << "the worker went on while the fence was closed";
  stop.request_stop();
  worker.join();
  EXPECT_EQ(reconciler_->calls.size(), 1u);
  // The request for ns/b was taken off the queue and put back, so it is not lost.
  EXPECT_EQ(fenced.queue().Len(), 1);
}

TEST_F(ControllerTest, StartFailsWhenSourcesDoNotSyncAndStopsCleanly) {
  // Returning false at once stands for a timeout without waiting for one. The empty stop token
  // below can't have been stopped, so Start has to take the error path.
  controller_->WaitFor([](auto, std::stop_token) { return false; });
  kelp::Error err = controller_->Start({});
  ASSERT_TRUE(err);
  EXPECT_NE(err.message().find("caches to sync"), std::string::npos);

  ControllerOptions o;
  o.metrics = false;
  // A second controller is needed because the failed Start has shut the first one's queue down.
  Controller running("other", reconciler_, o);
  std::stop_source stop;
  // Start returns no error when it ends because of a stop. The thread is declared after the
  // controller and the stop source, so it joins before they go away.
  std::jthread t([&] { EXPECT_FALSE(running.Start(stop.get_token())); });
  running.queue().Add(req_);
  // Waits up to 500 times 2 ms, about a second, for a worker to pick the request up.
  for (int i = 0; i < 500 && reconciler_->calls.empty(); ++i) std::this_thread::sleep_for(2ms);
  EXPECT_EQ(reconciler_->calls, std::vector<std::string>{"ns/a"});
  stop.request_stop();
}

// A reconcile that never returns makes the liveness check fail once it has run for longer than
// the wedge timeout; it passes again when the reconcile ends.
TEST_F(ControllerTest, ReconcileStuckPastTheWedgeTimeoutFailsLiveness) {
  // Ignores its stop token on purpose; release is the one thing that ends it.
  class Blocking : public Reconciler {
   public:
    std::atomic<bool> entered{false}, release{false};
    std::pair<ReconcileResult, kelp::Error> Reconcile(std::stop_token, const Request&) override {
      entered = true;
      while (!release) std::this_thread::sleep_for(1ms);
      return {};
    }
  };
  auto blocking = std::make_shared<Blocking>();
  ControllerOptions o;
  o.clock = &clock_;
  o.metrics = false;
  o.wedgeTimeout = 10min;
  Controller c("stuck", blocking, o);
  c.queue().Add(req_);
  std::jthread worker([&] { c.ProcessNext({}); });
  while (!blocking->entered) std::this_thread::sleep_for(1ms);
  // The start time is recorded before Reconcile is entered, so waiting for entered makes sure that
  // these 9 minutes count. They stay below the limit of 10.
  clock_.Advance(9min);
  EXPECT_FALSE(c.Healthy());
  // Now 9 + 2 = 11 minutes have passed, which is the 660s in the message.
  clock_.Advance(2min);
  kelp::Error err = c.Healthy();
  ASSERT_TRUE(err);
  EXPECT_NE(err.message().find("reconcile of ns/a has been running for 660s"), std::string::npos) << err.message();
  blocking->release = true;
  // The entry is erased after Reconcile returns, so the check below has to wait for the whole
  // ProcessNext call.
  worker.join();
  EXPECT_FALSE(c.Healthy());
}

// These three structs have just the fields that the owner templates read; the templates accept any
// type shaped like this.
struct OwnerRef {
  std::string apiVersion, kind, name;
  // Unset and false are treated alike: the reference is not the controlling one.
  std::optional<bool> controller;
};
struct Meta {
  std::string name, namespace_;
  std::vector<OwnerRef> ownerReferences;
};
struct Owned {
  Meta metadata;
};

TEST(EnqueueRequestForOwner, OnlyTheControllingOwnerOfTheRightGroupAndKind) {
  struct Case {
    const char* what;
    std::vector<OwnerRef> refs;
    std::optional<std::string> want;
  };
  // "kelp.io/v2" splits into group kelp.io and version v2, and the group and kind must match while
  // the version need only be served. In the row with two controllers the ReplicaSet ends the
  // search, so the matching second reference is never reached.
  const std::vector<Case> cases = {
      {"controller of the kind, other version", {{"kelp.io/v2", "UpdatablePod", "web", true}}, "web"},
      {"not a controller", {{"kelp.io/v1", "UpdatablePod", "web", std::nullopt}}, std::nullopt},
      {"controller false", {{"kelp.io/v1", "UpdatablePod", "web", false}}, std::nullopt},
      {"other group", {{"other.io/v1", "UpdatablePod", "web", true}}, std::nullopt},
      {"other kind", {{"kelp.io/v1", "ReplicaSet", "web", true}}, std::nullopt},
      {"first controller decides",
       {{"apps/v1", "ReplicaSet", "rs", true}, {"kelp.io/v1", "UpdatablePod", "web", true}},
       std::nullopt},
      {"unserved version", {{"kelp.io/v9", "UpdatablePod", "web", true}}, std::nullopt},
      {"no references", {}, std::nullopt},
  };
  // Accepts v1 and v2, which is why the reference with v9 yields no owner.
  auto served = [](std::string_view v) { return v == "v1" || v == "v2"; };
  for (const auto& c : cases) {
    Owned o{{"pod", "ns", c.refs}};
    EXPECT_EQ(ControllingOwnerName(o, "kelp.io", "UpdatablePod", served), c.want) << c.what;
  }

  RequestQueue q;
  // No version check is passed, so any version of the group counts. The handler keeps a reference
  // to q, which must outlive it.
  auto h = EnqueueRequestForOwner<Owned>(q, "kelp.io", "UpdatablePod");
  h.onUpdate(Owned{{"pod", "ns", {{"kelp.io/v1", "UpdatablePod", "old", true}}}},
             Owned{{"pod", "ns", {{"kelp.io/v1", "UpdatablePod", "new", true}}}});
  h.onDelete(Owned{{"pod", "ns", {{"kelp.io/v1", "UpdatablePod", "new", true}}}});
  // Three adds but two requests: the update enqueues ns/old and then ns/new, and the delete's
  // ns/new merges with the one already waiting.
  EXPECT_EQ(q.Len(), 2);
  EXPECT_EQ(q.Get()->key.String(), "ns/old");
  EXPECT_EQ(q.Get()->key.String(), "ns/new");
}

}  // namespace
}  // namespace kube::runtime
