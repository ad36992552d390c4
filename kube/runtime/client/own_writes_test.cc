/*
 * Checks OwnWrites by itself against a table of writes and cached states, and then checks the
 * cached client that is expected to use it. For the second part a fake client sits behind
 * HeldWatches, which passes requests straight on but can hold back watch events, so the cache lags
 * behind a write for as long as a test wants. The fixture seeds one pod, starts the cache on its
 * own thread and waits until it is ready. Each client test then holds the events, writes, and
 * reads the same key back.
 */
#include "kube/runtime/client/own_writes.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "kube/api/corev1.h"
#include "kube/api/status_error.h"
#include "kube/client/fake/fake_client.h"
#include "kube/runtime/cache/cache.h"
#include "kube/runtime/client/client.h"

namespace kube::runtime {
namespace {

using api::corev1::Pod;
using std::chrono::milliseconds;

// The namespace is fixed to "ns", the one that the keys in the client tests look in.
Pod pod(std::string name) {
  Pod p;
  p.metadata.name = std::move(name);
  p.metadata.namespace_ = "ns";
  api::corev1::Container c;
  c.name = "main";
  c.image = "busybox";
  p.spec.containers.push_back(c);
  return p;
}

TEST(OwnWritesTest, AStateIsStaleOnlyUntilTheCacheCatchesUp) {
  struct Case {
    const char* name;
    // A plain function pointer is enough because the rows' lambdas capture nothing; each acts on
    // the OwnWrites it is handed.
    void (*write)(OwnWrites&);
    // The string views in it point at literals, so the table can keep them. An empty {} means that
    // the cache has no object under the key.
    OwnWrites::CachedState cached;
    bool stale;
  };
  // After an update from 4 to 5, a cache at 4 is stale, while 5 and 9 are not: 9 is neither
  // version of the write, so the cache has moved past it. For a delete the uid decides, not the
  // name: uid "v" under the same key is a new object and must be served.
  const std::vector<Case> cases = {
      {"update, cache still at the version replaced",
       [](OwnWrites& w) { w.Wrote("k", "4", "5"); },
       {true, "4", "u"},
       true},
      {"update, cache caught up", [](OwnWrites& w) { w.Wrote("k", "4", "5"); }, {true, "5", "u"}, false},
      {"update, someone else wrote after us", [](OwnWrites& w) { w.Wrote("k", "4", "5"); }, {true, "9", "u"}, false},
      {"update, object gone meanwhile", [](OwnWrites& w) { w.Wrote("k", "4", "5"); }, {}, false},
      {"a write that changed nothing", [](OwnWrites& w) { w.Wrote("k", "4", "4"); }, {true, "4", "u"}, false},
      {"versions unknown", [](OwnWrites& w) { w.Wrote("k", "", "5"); }, {true, "", "u"}, false},
      {"create, cache has nothing yet", [](OwnWrites& w) { w.Created("k"); }, {}, true},
      {"create, cache has it", [](OwnWrites& w) { w.Created("k"); }, {true, "1", "u"}, false},
      {"delete, cache still has it", [](OwnWrites& w) { w.Deleted("k", "u"); }, {true, "4", "u"}, true},
      {"delete, a successor of the same name", [](OwnWrites& w) { w.Deleted("k", "u"); }, {true, "7", "v"}, false},
      {"delete, cache dropped it", [](OwnWrites& w) { w.Deleted("k", "u"); }, {}, false},
      {"another key", [](OwnWrites& w) { w.Wrote("other", "4", "5"); }, {true, "4", "u"}, false},
  };
  for (const auto& c : cases) {
    // A fresh instance for each row, so that no write kept for one row can answer for the next.
    OwnWrites writes;
    c.write(writes);
    EXPECT_EQ(writes.Stale("k", c.cached), c.stale) << c.name;
    // Once a state is not stale the key is forgotten: the old state is never waited for again.
    if (!c.stale) {
      // Asks with version 4 and uid "u", the very state that the update from 4 to 5 and the delete
      // of "u" would call stale if the key were still kept.
      EXPECT_FALSE(writes.Stale("k", {true, "4", "u"})) << c.name;
    }
  }
  OwnWrites expiring(milliseconds(0));
  expiring.Wrote("k", "4", "5");
  // With a keep time of zero, the sleep makes sure that the clock has moved on from the moment of
  // the write before the entry is looked up.
  std::this_thread::sleep_for(milliseconds(1));
  EXPECT_FALSE(expiring.Stale("k", {true, "4", "u"})) << "kept past its time";
}

// A cluster client whose watch events can be held back, as a slow watch would deliver them.
class HeldWatches : public kube::client::Client {
 public:
  explicit HeldWatches(kube::client::Client& inner) : inner_(inner) {}
  // Holding acts on events that arrive at the gate from now on; one that has already passed it is
  // not called back. Several watches may wait on the same flag, hence notify_all.
  void Hold(bool hold) {
    std::lock_guard l(mu_);
    held_ = hold;
    cv_.notify_all();
  }

  // This and the other request methods ignore the hold. A write therefore reaches the inner client
  // at once while its watch event waits, which is the lag the tests need.
  kelp::Result<boost::json::value> Get(const client::ResourceInfo& r, std::string_view ns, std::string_view name,
                                       std::string_view sub) override {
    return inner_.Get(r, ns, name, sub);
  }
  kelp::Result<boost::json::value> List(const client::ResourceInfo& r, std::string_view ns,
                                        const client::ListOptions& o) override {
    return inner_.List(r, ns, o);
  }
  kelp::Result<boost::json::value> Create(const client::ResourceInfo& r, std::string_view ns,
                                          const boost::json::value& obj, const WriteOptions& o) override {
    return inner_.Create(r, ns, obj, o);
  }
  kelp::Result<boost::json::value> Update(const client::ResourceInfo& r, std::string_view ns, std::string_view name,
                                          const boost::json::value& obj, std::string_view sub,
                                          const WriteOptions& o) override {
    return inner_.Update(r, ns, name, obj, sub, o);
  }
  kelp::Result<boost::json::value> Patch(const client::ResourceInfo& r, std::string_view ns, std::string_view name,
                                         std::string_view type, std::string_view patch, std::string_view sub,
                                         const WriteOptions& o) override {
    return inner_.Patch(r, ns, name, type, patch, sub, o);
  }
  kelp::Result<boost::json::value> Delete(const client::ResourceInfo& r, std::string_view ns, std::string_view name,
                                          const DeleteOptions& o) override {
    return inner_.Delete(r, ns, name, o);
  }
  kelp::Error DeleteAllOf(const client::ResourceInfo& r, std::string_view ns, const client::ListOptions& lo,
                          const DeleteOptions& o) override {
    return inner_.DeleteAllOf(r, ns, lo, o);
  }
  kelp::Error Watch(const client::ResourceInfo& r, std::string_view ns, const client::ListOptions& o,
                    const client::WatchHandler& handler, std::stop_token stop) override {
    // Wraps the caller's handler so that each event first waits at the gate, on the thread that
    // delivers it. Later events of that watch queue up behind it and keep their order.
    return inner_.Watch(
        r, ns, o,
        [&](client::WatchEvent&& e) {
          std::unique_lock l(mu_);
          // A stop request ends the wait too, so shutting down while events are held does not
          // hang. The event is then handed on although the hold is still set.
          cv_.wait(l, stop, [&] { return !held_; });
          // The lock is released before the handler runs, so that Hold and other watches are not
          // blocked for as long as the handler takes.
          l.unlock();
          return handler(std::move(e));
        },
        stop);
  }

 private:
  kube::client::Client& inner_;
  std::mutex mu_;
  // The wait that takes a stop token exists on condition_variable_any, not on
  // std::condition_variable.
  std::condition_variable_any cv_;
  bool held_ = false;
};

class CachedClientOwnWritesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Pod seed = pod("web");
    // Seeded before the cache starts, so that "web" is already there when the informer first
    // looks.
    fake_.Seed(client::ResourceOf<Pod>(), boost::json::parse(api::Encode(seed)));
    cache_.GetInformer<Pod>();
    runner_ = std::jthread([this](std::stop_token stop) { (void)cache_.Start(stop); });
    ASSERT_FALSE(cache_.AwaitReady(runner_.get_stop_token()));
  }
  // Releases the held watch events a moment from now, on another thread.
  std::jthread releaseSoon() {
    // The caller has to keep the returned jthread: its destructor joins, so dropping it would
    // delay the caller until the events are released and the read would no longer meet a lagging
    // cache.
    return std::jthread([this] {
      std::this_thread::sleep_for(milliseconds(100));
      held_.Hold(false);
    });
  }

  // The order of these members matters. Each of the first four refers to ones above it, and
  // runner_ comes last so that it is destroyed first: its destructor requests stop and joins while
  // the cache still exists.
  client::fake::FakeClient fake_;
  HeldWatches held_{fake_};
  Cache cache_{held_, {}};
  // The wait of 5000 ms is fifty times the 100 ms after which releaseSoon lets events go, so a
  // slow machine does not run into the limit.
  std::unique_ptr<Client> client_ = NewCachedClient(cache_, held_, {.ownWriteWait = milliseconds(5000)});
  std::jthread runner_;
};

TEST_F(CachedClientOwnWritesTest, AReadAfterAnOwnWriteSeesThatWrite) {
  Pod web;
  // An error converts to true, so ASSERT_FALSE on a client call asserts that it succeeded.
  ASSERT_FALSE(client_->Get({"ns", "web"}, web));
  const std::string first = web.metadata.resourceVersion;

  held_.Hold(true);
  web.metadata.labels["tier"] = "web";
  ASSERT_FALSE(client_->Update(web));
  const std::string written = web.metadata.resourceVersion;
  // If both versions were equal, the comparison after the read could not tell the old state from
  // the new one.
  ASSERT_NE(written, first);
  {
    // Joined at the end of the block, so this release cannot come late and undo the next
    // Hold(true).
    auto release = releaseSoon();
    Pod again;
    ASSERT_FALSE(client_->Get({"ns", "web"}, again));
    EXPECT_EQ(again.metadata.resourceVersion, written) << "answered the state its own update replaced";
  }

  held_.Hold(true);
  Pod made = pod("new");
  ASSERT_FALSE(client_->Create(made));
  {
    auto release = releaseSoon();
    Pod again;
    EXPECT_FALSE(client_->Get({"ns", "new"}, again)) << "answered NotFound for its own create";
  }

  held_.Hold(true);
  ASSERT_FALSE(client_->Delete(made));
  {
    auto release = releaseSoon();
    Pod again;
    // Here NotFound is the right answer: the object is gone from the inner client while the event
    // that tells the cache so is still held.
    EXPECT_TRUE(client::IsNotFound(client_->Get({"ns", "new"}, again))) << "answered an object it deleted";
  }
}

TEST_F(CachedClientOwnWritesTest, ALateWatchDelaysAReadOnlyForTheBoundedWait) {
  // Nothing releases the events during the read, so this client has to give up by itself after 50
  // ms.
  auto quick = NewCachedClient(cache_, held_, {.ownWriteWait = milliseconds(50)});
  Pod web;
  ASSERT_FALSE(quick->Get({"ns", "web"}, web));
  const std::string first = web.metadata.resourceVersion;
  held_.Hold(true);
  web.metadata.labels["tier"] = "web";
  ASSERT_FALSE(quick->Update(web));
  Pod again;
  ASSERT_FALSE(quick->Get({"ns", "web"}, again));
  // Once the wait is over the read succeeds with the old version instead of failing, so a caller
  // must still expect a state older than its own write.
  EXPECT_EQ(again.metadata.resourceVersion, first) << "the cache's state, after the wait";
  held_.Hold(false);
}

}  // namespace
}  // namespace kube::runtime
