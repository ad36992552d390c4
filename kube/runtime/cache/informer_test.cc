#include "kube/runtime/cache/informer.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <map>
#include <thread>

#include "base/clock/fake_clock.h"

namespace kube::runtime {
namespace {

struct Meta {
  std::string name, namespace_, resourceVersion;
  std::string owner;
};
struct Obj {
  Meta metadata;
  std::string data;
};

kelp::Error gone(std::string reason) {
  client::StatusError status;
  status.status = "Failure";
  status.reason = std::move(reason);
  status.code = 410;
  status.message = "too old resource version";
  return client::NewStatusError(std::move(status));
}

// What the API server answers a watch from a version whose next change's previous state etcd
// has compacted away.
kelp::Error internalError() {
  client::StatusError status;
  status.status = "Failure";
  status.reason = "InternalError";
  status.code = 500;
  status.message = "Internal error occurred: etcd event received with PrevKv=nil";
  return client::NewStatusError(std::move(status));
}

Obj make(std::string ns, std::string name, std::string data = "", std::string owner = "") {
  return Obj{Meta{std::move(name), std::move(ns), "", std::move(owner)}, std::move(data)};
}

// An in-memory API server for one resource type: objects, a change log with resource versions,
// and watches that replay the log. Versions before compactedBelow answer 410 Gone.
class FakeServer {
 public:
  void Put(Obj o) {
    std::lock_guard l(mu_);
    o.metadata.resourceVersion = std::to_string(++rv_);
    auto key = KeyOf(o);
    auto type = objects_.contains(key) ? WatchEventType::kModified : WatchEventType::kAdded;
    objects_[key] = o;
    log_.push_back({type, o});
    cv_.notify_all();
  }
  void Remove(const std::string& ns, const std::string& name) {
    std::lock_guard l(mu_);
    auto it = objects_.find(ObjectKey{ns, name});
    Obj o = it->second;
    objects_.erase(it);
    o.metadata.resourceVersion = std::to_string(++rv_);
    log_.push_back({WatchEventType::kDeleted, o});
    cv_.notify_all();
  }
  // Forgets history: watches from versions up to now get 410 Gone.
  void Compact() {
    std::lock_guard l(mu_);
    compactedBelow_ = rv_ + 1;
    gone_ = true;
    cv_.notify_all();
  }
  // Watches from versions up to now fail with an internal error, until the next list.
  void FailWatchesUpToNow() {
    std::lock_guard l(mu_);
    failingUpTo_ = rv_;
    ++breakGeneration_;
    cv_.notify_all();
  }
  // Breaks every open watch with a transport error.
  void BreakWatches() {
    std::lock_guard l(mu_);
    ++breakGeneration_;
    cv_.notify_all();
  }
  int Lists() const {
    std::lock_guard l(mu_);
    return lists_;
  }
  int Watches() const {
    std::lock_guard l(mu_);
    return watches_;
  }
  std::vector<ListOptions> WatchOptions() const {
    std::lock_guard l(mu_);
    return watchOptions_;
  }

  class Source : public ListerWatcher<Obj> {
   public:
    explicit Source(FakeServer* s) : s_(s) {}
    kelp::Result<ObjectList<Obj>> List(const ListOptions&) override {
      std::lock_guard l(s_->mu_);
      ++s_->lists_;
      s_->gone_ = false;  // a fresh list is always served
      s_->failingUpTo_ = -1;
      ObjectList<Obj> out;
      for (auto& [k, o] : s_->objects_) out.items.push_back(o);
      out.resourceVersion = std::to_string(s_->rv_);
      return out;
    }
    // Replays the change log from the requested version, then waits for more.
    kelp::Error Watch(const ListOptions& o, const WatchHandler<Obj>& handler, std::stop_token stop) override {
      std::unique_lock l(s_->mu_);
      ++s_->watches_;
      s_->watchOptions_.push_back(o);
      int64_t next = std::stoll(o.resourceVersion) + 1;
      if (next < s_->compactedBelow_) return gone("Expired");
      if (next <= s_->failingUpTo_ + 1) return internalError();
      int generation = s_->breakGeneration_;
      while (!stop.stop_requested()) {
        if (s_->breakGeneration_ != generation) return kelp::Error::New("connection reset");
        if (s_->gone_ && next < s_->compactedBelow_) return gone("Gone");
        if (next <= static_cast<int64_t>(s_->log_.size())) {
          WatchEvent<Obj> e = s_->log_[static_cast<size_t>(next - 1)];
          ++next;
          l.unlock();
          bool more = handler(std::move(e));
          l.lock();
          if (!more) return {};
          continue;
        }
        s_->cv_.wait_for(l, std::chrono::milliseconds(5));  // polls stop
      }
      return {};
    }
    FakeServer* s_;
  };

 private:
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::map<ObjectKey, Obj> objects_;
  std::vector<WatchEvent<Obj>> log_;
  int64_t rv_ = 0;
  int64_t compactedBelow_ = 0;
  int64_t failingUpTo_ = -1;
  bool gone_ = false;
  int breakGeneration_ = 0;
  int lists_ = 0, watches_ = 0;
  std::vector<ListOptions> watchOptions_;
};

// Records handler calls as "add ns/name=data", "update ns/name old->new", "delete ns/name".
class Recorder {
 public:
  EventHandler<Obj> handler() {
    return {
        [this](const Obj& o) { push("add " + KeyOf(o).String() + "=" + o.data); },
        [this](const Obj& a, const Obj& b) { push("update " + KeyOf(b).String() + " " + a.data + "->" + b.data); },
        [this](const Obj& o) { push("delete " + KeyOf(o).String()); },
    };
  }
  // Waits until n events were recorded and returns them all.
  std::vector<std::string> Await(size_t n) {
    std::unique_lock l(mu_);
    cv_.wait_for(l, std::chrono::seconds(10), [&] { return events_.size() >= n; });
    return events_;
  }
  std::vector<std::string> Take() {
    std::lock_guard l(mu_);
    return std::exchange(events_, {});
  }

 private:
  void push(std::string e) {
    std::lock_guard l(mu_);
    events_.push_back(std::move(e));
    cv_.notify_all();
  }
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::string> events_;
};

class InformerTest : public ::testing::Test {
 protected:
  void start() {
    InformerOptions opts;
    opts.clock = &clock_;
    informer_ = std::make_unique<Informer<Obj>>(std::make_unique<FakeServer::Source>(&server_), opts);
    ASSERT_FALSE(informer_->store().AddIndex("owner", [](const Obj& o) {
      return o.metadata.owner.empty() ? std::vector<std::string>{} : std::vector<std::string>{o.metadata.owner};
    }));
    informer_->AddEventHandler(recorder_.handler());
    thread_ = std::jthread([this](std::stop_token st) { (void)informer_->Run(st); });
    ASSERT_TRUE(informer_->WaitForSync(std::chrono::seconds(10), {}));
  }
  void TearDown() override {
    if (thread_.joinable()) {
      thread_.request_stop();
      thread_.join();
    }
  }
  void awaitWatches(int n) {
    for (int i = 0; i < 1000 && server_.Watches() < n; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }

  FakeClock clock_;
  FakeServer server_;
  Recorder recorder_;
  std::unique_ptr<Informer<Obj>> informer_;
  std::jthread thread_;
};

TEST_F(InformerTest, ListsThenWatchesEveryChange) {
  server_.Put(make("a", "one", "1"));
  start();
  EXPECT_EQ(recorder_.Await(1), (std::vector<std::string>{"add a/one=1"}));
  recorder_.Take();
  server_.Put(make("a", "two", "2", "boss"));
  server_.Put(make("a", "one", "1b"));
  server_.Remove("a", "one");
  EXPECT_EQ(recorder_.Await(3), (std::vector<std::string>{"add a/two=2", "update a/one 1->1b", "delete a/one"}));
  ASSERT_EQ(informer_->store().Size(), 1u);
  std::vector<std::shared_ptr<const Obj>> owned;
  ASSERT_FALSE(informer_->store().ByIndex("owner", "boss", owned));
  ASSERT_EQ(owned.size(), 1u);
  EXPECT_EQ(owned[0]->metadata.name, "two");
  EXPECT_TRUE(informer_->store().ByIndex("nope", "x", owned));
}

TEST_F(InformerTest, RelistsAfterGoneAndReportsOnlyTheDifference) {
  server_.Put(make("a", "keep", "k"));
  server_.Put(make("a", "change", "c1"));
  server_.Put(make("a", "drop", "d"));
  start();
  recorder_.Await(3);
  recorder_.Take();
  awaitWatches(1);
  // While the informer cannot see history, the world moves on.
  server_.BreakWatches();
  server_.Put(make("a", "change", "c2"));
  server_.Remove("a", "drop");
  server_.Put(make("b", "new", "n"));
  server_.Compact();
  for (int i = 0; i < 1000 && server_.Lists() < 2; ++i) {
    clock_.Advance(std::chrono::minutes(1));  // let the back-off pass
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  auto events = recorder_.Await(3);
  std::sort(events.begin(), events.end());
  EXPECT_EQ(events, (std::vector<std::string>{"add b/new=n", "delete a/drop", "update a/change c1->c2"}));
  EXPECT_GE(server_.Lists(), 2);
  EXPECT_EQ(informer_->store().Size(), 3u);
  ASSERT_NE(informer_->store().Get({"a", "change"}), nullptr);
  EXPECT_EQ(informer_->store().Get({"a", "change"})->data, "c2");
}

TEST_F(InformerTest, BrokenWatchResumesWithoutDuplicates) {
  start();
  awaitWatches(1);
  server_.Put(make("a", "x", "1"));
  recorder_.Await(1);
  server_.BreakWatches();
  server_.Put(make("a", "x", "2"));
  for (int i = 0; i < 100 && server_.Watches() < 2; ++i) {
    clock_.Advance(std::chrono::minutes(1));
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(recorder_.Await(2), (std::vector<std::string>{"add a/x=1", "update a/x 1->2"}));
  EXPECT_EQ(server_.Lists(), 1) << "a broken watch resumes from its version without a relist";
}

// A watch the server fails with an internal error from the informer's version would fail the
// same way forever: the informer lists again and sees what changed meanwhile.
TEST_F(InformerTest, ListsAgainWhenTheServerFailsTheWatchFromItsVersion) {
  server_.Put(make("a", "x", "1"));
  start();
  recorder_.Await(1);
  awaitWatches(1);
  server_.Put(make("a", "x", "2"));
  recorder_.Await(2);
  server_.FailWatchesUpToNow();
  server_.Put(make("a", "y", "3"));
  for (int i = 0; i < 1000 && server_.Lists() < 2; ++i) {
    clock_.Advance(std::chrono::minutes(1));  // let the back-off pass
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(recorder_.Await(3), (std::vector<std::string>{"add a/x=1", "update a/x 1->2", "add a/y=3"}));
  EXPECT_EQ(server_.Lists(), 2);
}

// Every watch asks for bookmarks, for a server-side time-out in client-go's range [5 min,
// 10 min), and is given up after 90 s of silence (no event, no bookmark).
TEST_F(InformerTest, WatchesAskForBookmarksATimeOutAndALivenessLimit) {
  start();
  for (int n = 1; n <= 20; ++n) {
    awaitWatches(n);
    server_.BreakWatches();
    for (int i = 0; i < 100 && server_.Watches() <= n; ++i) {
      clock_.Advance(std::chrono::minutes(1));
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }
  const auto asked = server_.WatchOptions();
  ASSERT_GE(asked.size(), 20u);
  for (const auto& o : asked) {
    EXPECT_TRUE(o.allowWatchBookmarks);
    ASSERT_TRUE(o.timeoutSeconds.has_value());
    EXPECT_GE(*o.timeoutSeconds, 300);
    EXPECT_LT(*o.timeoutSeconds, 600);
    EXPECT_EQ(o.silenceTimeout, std::chrono::seconds(90));
  }
}

TEST_F(InformerTest, LateHandlerSeesExistingObjectsAndTransformApplies) {
  server_.Put(make("a", "x", "secret"));
  informer_ = nullptr;
  InformerOptions opts;
  opts.clock = &clock_;
  informer_ = std::make_unique<Informer<Obj>>(std::make_unique<FakeServer::Source>(&server_), opts);
  informer_->SetTransform([](Obj& o) { o.data = "stripped"; });
  thread_ = std::jthread([this](std::stop_token st) { (void)informer_->Run(st); });
  ASSERT_TRUE(informer_->WaitForSync(std::chrono::seconds(10), {}));
  Recorder late;
  informer_->AddEventHandler(late.handler());
  EXPECT_EQ(late.Await(1), (std::vector<std::string>{"add a/x=stripped"}));
}

// A server that lists in pages and can fail one page request; its watches stay quiet.
class PagedSource : public ListerWatcher<Obj> {
 public:
  std::map<ObjectKey, Obj> objects;
  int failPage = -1;  // this page of the next list fails once (0 is the first)
  int lists = 0;
  int64_t version = 1;
  std::vector<std::string> asked;  // per page request: "version|continue"

  kelp::Result<ObjectList<Obj>> List(const ListOptions& o) override {
    std::lock_guard l(mu);
    asked.push_back(o.resourceVersion + "|" + o.continue_);
    size_t from = o.continue_.empty() ? 0 : std::stoul(o.continue_);
    if (from == 0) ++lists;
    if (o.limit > 0 && static_cast<int64_t>(from) / o.limit == failPage) {
      failPage = -1;
      return kelp::Error::New("connection reset");
    }
    ObjectList<Obj> out;
    auto it = objects.begin();
    std::advance(it, std::min(from, objects.size()));
    for (; it != objects.end() && (o.limit <= 0 || static_cast<int64_t>(out.items.size()) < o.limit); ++it) {
      out.items.push_back(it->second);
    }
    if (it != objects.end()) out.continue_ = std::to_string(from + out.items.size());
    out.resourceVersion = std::to_string(version);
    return out;
  }
  kelp::Error Watch(const ListOptions&, const WatchHandler<Obj>&, std::stop_token stop) override {
    while (!stop.stop_requested()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return {};
  }
  void Put(Obj o) {
    std::lock_guard l(mu);
    o.metadata.resourceVersion = std::to_string(++version);
    objects[KeyOf(o)] = std::move(o);
  }
  std::mutex mu;
};

// The first list is stored and told page by page; when a page fails, the list after it tells
// only what changed since the pages before: nothing is lost and nothing told twice.
TEST(InformerFirstListTest, APageFailingMidwayLosesAndRepeatsNothing) {
  auto owned = std::make_unique<PagedSource>();
  PagedSource& source = *owned;
  for (const char* name : {"1", "2", "3", "4", "5"}) source.Put(make("a", name, "v1"));
  source.failPage = 2;
  FakeClock clock;
  InformerOptions opts;
  opts.clock = &clock;
  opts.listPageSize = 2;
  Informer<Obj> informer(std::move(owned), opts);
  Recorder recorder;
  informer.AddEventHandler(recorder.handler());
  std::jthread run([&](std::stop_token st) { (void)informer.Run(st); });
  EXPECT_EQ(recorder.Await(4), (std::vector<std::string>{"add a/1=v1", "add a/2=v1", "add a/3=v1", "add a/4=v1"}));
  EXPECT_FALSE(informer.HasSynced());
  {
    std::lock_guard l(source.mu);
    source.objects.erase(ObjectKey{"a", "2"});
  }
  source.Put(make("a", "3", "v2"));
  source.Put(make("a", "6", "v1"));
  for (int i = 0; i < 1000 && !informer.HasSynced(); ++i) {
    clock.Advance(std::chrono::minutes(1));  // let the back-off pass
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ASSERT_TRUE(informer.HasSynced());
  auto events = recorder.Take();
  events.erase(events.begin(), events.begin() + 4);
  std::sort(events.begin(), events.end());
  EXPECT_EQ(events, (std::vector<std::string>{"add a/5=v1", "add a/6=v1", "delete a/2", "update a/3 v1->v2"}));
  EXPECT_EQ(informer.store().Size(), 5u);
  EXPECT_EQ(source.lists, 2);
  // The first list may be served from the server's cache (any version); its continued pages
  // carry only their token; the list after the failure asks for the latest state.
  std::lock_guard l(source.mu);
  EXPECT_EQ(source.asked, (std::vector<std::string>{"0|", "|2", "|4", "|", "|2", "|4"}));
}

TEST(StoreTest, NamespaceListsAndReplace) {
  Store<Obj> store;
  store.Upsert(std::make_shared<Obj>(make("a", "1")));
  store.Upsert(std::make_shared<Obj>(make("b", "2")));
  store.Upsert(std::make_shared<Obj>(make("a", "3")));
  EXPECT_EQ(store.List("a").size(), 2u);
  EXPECT_EQ(store.List().size(), 3u);
  EXPECT_TRUE(store.List("c").empty());
  auto old = store.Replace({std::make_shared<Obj>(make("c", "9"))});
  EXPECT_EQ(old.size(), 3u);
  EXPECT_TRUE(store.List("a").empty());
  EXPECT_EQ(store.List("c").size(), 1u);
  EXPECT_NE(store.Remove({"c", "9"}), nullptr);
  EXPECT_EQ(store.Remove({"c", "9"}), nullptr);
}

}  // namespace
}  // namespace kube::runtime
