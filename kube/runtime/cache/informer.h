// An informer keeps a Store in step with one resource type of the API server and tells event
// handlers about every change.
//
// It lists, then watches from the list's resource version (with bookmarks). When the watch ends
// it watches again from the last version seen; when that version is too old (410 Gone) it lists
// again and turns the difference between the store and the fresh list into add, update and
// delete events, so no change is lost or told twice. Failed calls are retried with back-off.
// Every resync period each stored object is told again as an update of itself.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <random>
#include <stop_token>
#include <string>
#include <vector>

#include "base/clock/clock.h"
#include "base/log/logger.h"
#include "kube/api/status_error.h"
#include "kube/runtime/cache/backoff.h"
#include "kube/runtime/cache/lister_watcher.h"
#include "kube/runtime/cache/store.h"

namespace kube::runtime {

namespace internal {
// Gives the pages that a full list freed back to the system (the decoded list is much larger
// than what the store keeps).
void ReleaseFreedMemory();
}  // namespace internal

// Callbacks of an informer; each may be empty. They run on the informer's thread, one at a
// time, and should only enqueue work.
template <typename T>
struct EventHandler {
  std::function<void(const T&)> onAdd;
  std::function<void(const T& oldObj, const T& newObj)> onUpdate;
  std::function<void(const T&)> onDelete;
};

struct InformerOptions {
  Clock* clock = nullptr;  // nullptr: the real clock
  log::Logger log;
  std::chrono::steady_clock::duration resyncPeriod = std::chrono::hours(10);  // 0: never
  std::chrono::steady_clock::duration backoffInitial = std::chrono::milliseconds(800);
  std::chrono::steady_clock::duration backoffMax = std::chrono::seconds(30);
  // The server ends each watch after a random time in [this, twice this), as client-go does.
  std::chrono::seconds minWatchTimeout = std::chrono::minutes(5);
  // A watch that has received nothing, not even a bookmark (the API server sends one about
  // every minute), for this long is taken for dead and started again from the last version
  // seen: its connection went silent. 0: never.
  std::chrono::milliseconds watchSilenceTimeout = std::chrono::seconds(90);
  int64_t listPageSize = 500;
};

template <typename T>
class Informer {
 public:
  using Ptr = std::shared_ptr<const T>;

  Informer(std::unique_ptr<ListerWatcher<T>> source, InformerOptions options)
      : source_(std::move(source)),
        options_(std::move(options)),
        clock_(options_.clock ? options_.clock : &DefaultClock()),
        backoff_(options_.backoffInitial, options_.backoffMax) {}

  Store<T>& store() { return store_; }
  const Store<T>& store() const { return store_; }

  // Changes every object before it is stored (for example to drop fields nobody reads).
  void SetTransform(std::function<void(T&)> transform) { transform_ = std::move(transform); }

  // Adds a handler. When objects are already stored, the handler is first told of each as an
  // add, so that a late handler sees the same world as an early one.
  void AddEventHandler(EventHandler<T> handler) {
    std::lock_guard lock(dispatchMu_);
    for (const auto& obj : store_.List()) {
      if (handler.onAdd) handler.onAdd(*obj);
    }
    handlers_.push_back(std::move(handler));
  }

  // True once the first list has been stored.
  bool HasSynced() const { return synced_.load(); }

  // Blocks until HasSynced() or the timeout passes or stop is requested. Returns HasSynced().
  bool WaitForSync(std::chrono::steady_clock::duration timeout, std::stop_token stop) {
    std::unique_lock lock(syncMu_);
    std::condition_variable_any& cv = syncCv_;
    cv.wait_for(lock, stop, timeout, [&] { return synced_.load(); });
    return synced_.load();
  }

  // Runs until stop is requested. Returns no error: failures of the API server are retried.
  kelp::Error Run(std::stop_token stop) {
    bool mustList = true;
    auto nextResync = clock_->Now() + options_.resyncPeriod;
    while (!stop.stop_requested()) {
      if (mustList) {
        if (kelp::Error err = listAndReplace(stop)) {
          options_.log.Error(err, "failed to list", {{"type", std::string(typeName())}});
          clock_->Sleep(backoff_.Next(), stop);
          continue;
        }
        mustList = false;
      }
      WatchOutcome outcome = watchOnce(stop);
      if (outcome == WatchOutcome::kGone || outcome == WatchOutcome::kRefused) mustList = true;
      if (outcome == WatchOutcome::kFailed || outcome == WatchOutcome::kRefused) clock_->Sleep(backoff_.Next(), stop);
      if (options_.resyncPeriod.count() > 0 && clock_->Now() >= nextResync) {
        resync();
        nextResync = clock_->Now() + options_.resyncPeriod;
      }
    }
    return {};
  }

  // The resource version of the last change seen (for tests and diagnostics).
  std::string LastResourceVersion() const {
    std::lock_guard lock(dispatchMu_);
    return resourceVersion_;
  }

 private:
  // kFailed: the watch broke (the connection, a time-out); it resumes from its version.
  // kRefused: the server failed the watch itself; it would fail the same way from this version.
  enum class WatchOutcome { kEnded, kGone, kFailed, kRefused };

  static std::string_view typeName() { return typeid(T).name(); }

  // The requested resource version is older than the server keeps.
  static bool tooOld(const kelp::Error& err) { return client::IsGone(err) || client::IsResourceExpired(err); }

  Ptr prepare(T obj) {
    if (transform_) transform_(obj);
    return std::make_shared<const T>(std::move(obj));
  }

  kelp::Error listAndReplace(std::stop_token stop) {
    // Into an empty store (the first list) each object is stored and told to the handlers as
    // soon as it is decoded; otherwise the list replaces the store at once, and the difference
    // is told. Either way each object is packed as soon as it is decoded, so that a large list
    // never holds its objects decoded.
    bool intoEmpty = store_.Size() == 0;
    std::vector<typename Store<T>::Entry> entries;
    ListOptions opts;
    opts.limit = options_.listPageSize;
    // The first list may come from the API server's watch cache, as client-go's first list does
    // (version "0": any version; the watch then goes on from the one the list has). Served from
    // the cache the list comes whole, without pages, and costs the server no storage reads. A
    // list into a store that has been filled asks for the latest state.
    if (intoEmpty) opts.resourceVersion = "0";
    std::string version;
    auto onItem = [&](T&& item) {
      Ptr obj = prepare(std::move(item));
      if (intoEmpty) {
        std::lock_guard lock(dispatchMu_);
        store_.Upsert(obj);
        dispatchAdd(*obj);
      } else {
        entries.push_back(store_.MakeEntry(obj));
      }
    };
    while (true) {
      auto page = source_->ListEach(opts, onItem);
      if (!page.ok()) {
        if (tooOld(page.error()) && !opts.continue_.empty()) {
          // The continue token expired while paging: list everything at once, and replace
          // what the pages before stored.
          entries.clear();
          opts = ListOptions{};
          intoEmpty = store_.Size() == 0;
          continue;
        }
        return page.error();
      }
      version = page->resourceVersion;
      if (page->continue_.empty() || stop.stop_requested()) break;
      opts.continue_ = page->continue_;
      opts.resourceVersion.clear();  // a continued list is read at the version of its first page
    }
    std::lock_guard lock(dispatchMu_);
    if (!intoEmpty) replace(std::move(entries));
    resourceVersion_ = version;
    backoff_.Reset();
    internal::ReleaseFreedMemory();
    if (!synced_.exchange(true)) {
      std::lock_guard syncLock(syncMu_);
      syncCv_.notify_all();
    }
    return {};
  }

  // Replaces the store's content with a fresh list and tells the difference. Requires
  // dispatchMu_.
  void replace(std::vector<typename Store<T>::Entry> entries) {
    std::map<ObjectKey, std::pair<std::string, typename Store<T>::Packed>> fresh;  // version, object
    for (const auto& e : entries) fresh[e.key] = {e.resourceVersion, e.packed};
    auto previous = store_.Replace(std::move(entries));
    if (!handlers_.empty()) {
      for (const auto& [key, old] : previous) {
        if (!fresh.contains(key)) dispatchDelete(*Store<T>::Unpack(old));
      }
      for (const auto& [key, obj] : fresh) {
        auto old = previous.find(key);
        if (old == previous.end()) {
          dispatchAdd(*Store<T>::Unpack(obj.second));
          continue;
        }
        auto oldObj = Store<T>::Unpack(old->second);
        if (oldObj->metadata.resourceVersion != obj.first) dispatchUpdate(*oldObj, *Store<T>::Unpack(obj.second));
      }
    }
  }

  WatchOutcome watchOnce(std::stop_token stop) {
    ListOptions opts;
    {
      std::lock_guard lock(dispatchMu_);
      opts.resourceVersion = resourceVersion_;
    }
    opts.allowWatchBookmarks = true;
    std::uniform_int_distribution<int64_t> spread(0, std::max<int64_t>(0, options_.minWatchTimeout.count() - 1));
    opts.timeoutSeconds = static_cast<int64_t>(options_.minWatchTimeout.count() + spread(rng_));
    opts.silenceTimeout = options_.watchSilenceTimeout;
    kelp::Error err = source_->Watch(
        opts,
        [this](WatchEvent<T>&& event) {
          apply(std::move(event));
          backoff_.Reset();
          return true;
        },
        stop);
    if (!err || stop.stop_requested()) return WatchOutcome::kEnded;
    if (tooOld(err)) return WatchOutcome::kGone;
    // An internal error is the server failing the watch from this version, as it does when
    // etcd has compacted the previous state of the next change: watching from the same version
    // again would fail forever, so list again (as client-go does).
    if (client::IsInternalError(err)) {
      options_.log.Error(err, "watch failed, listing again", {{"type", std::string(typeName())}});
      return WatchOutcome::kRefused;
    }
    options_.log.Error(err, "watch failed, watching again", {{"type", std::string(typeName())}});
    return WatchOutcome::kFailed;
  }

  void apply(WatchEvent<T> event) {
    std::lock_guard lock(dispatchMu_);
    std::string version = event.object.metadata.resourceVersion;
    switch (event.type) {
      case WatchEventType::kAdded:
      case WatchEventType::kModified: {
        Ptr obj = prepare(std::move(event.object));
        Ptr old = store_.Upsert(obj);
        if (old) {
          dispatchUpdate(*old, *obj);
        } else {
          dispatchAdd(*obj);
        }
        break;
      }
      case WatchEventType::kDeleted: {
        Ptr old = store_.Remove(KeyOf(event.object));
        // Tell the last state the store had; an object never seen is told as it was deleted.
        if (old) {
          dispatchDelete(*old);
        } else {
          dispatchDelete(*prepare(std::move(event.object)));
        }
        break;
      }
      case WatchEventType::kBookmark:
        break;
    }
    if (!version.empty()) resourceVersion_ = version;
  }

  void resync() {
    std::lock_guard lock(dispatchMu_);
    for (const auto& obj : store_.List()) dispatchUpdate(*obj, *obj);
  }

  // The dispatch functions require dispatchMu_.
  void dispatchAdd(const T& obj) {
    for (auto& h : handlers_)
      if (h.onAdd) h.onAdd(obj);
  }
  void dispatchUpdate(const T& oldObj, const T& newObj) {
    for (auto& h : handlers_)
      if (h.onUpdate) h.onUpdate(oldObj, newObj);
  }
  void dispatchDelete(const T& obj) {
    for (auto& h : handlers_)
      if (h.onDelete) h.onDelete(obj);
  }

  std::unique_ptr<ListerWatcher<T>> source_;
  InformerOptions options_;
  Clock* clock_;
  Backoff backoff_;  // used by the Run thread only
  std::minstd_rand rng_{
      static_cast<std::minstd_rand::result_type>(std::random_device{}())};  // used by the Run thread only
  std::function<void(T&)> transform_;                                       // set before Run
  Store<T> store_;

  mutable std::mutex dispatchMu_;          // orders store changes with handler calls
  std::vector<EventHandler<T>> handlers_;  // guarded by dispatchMu_
  std::string resourceVersion_;            // guarded by dispatchMu_

  std::atomic<bool> synced_{false};
  std::mutex syncMu_;
  std::condition_variable_any syncCv_;
};

}  // namespace kube::runtime
