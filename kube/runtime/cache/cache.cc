/*
 * Runs the cache's informers and reports when they have synchronised. Start launches a thread for
 * each informer under mu_, wakes AwaitReady, then blocks until its token is stopped and joins the
 * threads. The informers themselves listen to stop_, which Start and the destructor both trigger.
 */
#include "kube/runtime/cache/cache.h"

#include <fmt/format.h>
#include <malloc.h>

#include <condition_variable>

// gperftools' C entry point, present when the process links tcmalloc.
extern "C" void MallocExtension_ReleaseFreeMemory(void) __attribute__((weak));

#include "kube/runtime/metrics/runtime_metrics.h"

namespace kube::runtime {

namespace internal {
void ReleaseFreedMemory() {
  // The program runs on tcmalloc; tests and tools may run on glibc's allocator.
  if (MallocExtension_ReleaseFreeMemory != nullptr) {
    MallocExtension_ReleaseFreeMemory();
    return;
  }
#if defined(__GLIBC__)
  malloc_trim(0);
#endif
}
}  // namespace internal

kelp::Error CacheNotFound(const kube::client::ResourceInfo& r, std::string_view name) {
  kube::client::StatusError status;
  status.status = "Failure";
  status.reason = std::string(kube::client::reason::kNotFound);
  status.code = 404;
  // The core group is empty and adds no suffix: pods stays "pods", while deployments in group apps
  // becomes "deployments.apps".
  std::string resource = r.group.empty() ? r.resource : r.resource + "." + r.group;
  status.message = fmt::format("{} \"{}\" not found", resource, name);
  status.details.name = std::string(name);
  status.details.group = r.group;
  status.details.kind = r.resource;
  status.hasDetails = true;
  return kube::client::NewStatusError(std::move(status));
}

Cache::Cache(kube::client::Client& client, CacheOptions options) : client_(client), options_(std::move(options)) {}

Cache::~Cache() {
  stop_.request_stop();
  std::lock_guard lock(mu_);
  for (auto& [type, entry] : informers_) {
    // Not joinable when the informer was never started or Start has already taken its thread.
    if (entry->thread.joinable()) entry->thread.join();
  }
}

void Cache::observeSync(const std::string& kind, std::chrono::steady_clock::duration took) {
  metrics::Runtime().cacheSyncDurationSeconds.WithLabelValues({kind}).Observe(
      std::chrono::duration<double>(took).count());
}

bool Cache::isRunning() const {
  std::lock_guard lock(mu_);
  return running_;
}

void Cache::startLocked(EntryBase& entry) {
  entry.thread = std::jthread([&entry, token = stop_.get_token()] { entry.Run(token); });
}

kelp::Error Cache::Start(std::stop_token stop) {
  {
    std::lock_guard lock(mu_);
    // running_ is never set back to false, so a cache that was stopped can't be started again.
    if (running_) return kelp::Error::New("the cache was already started");
    running_ = true;
    for (auto& [type, entry] : informers_) startLocked(*entry);
  }
  startedCv_.notify_all();
  options_.log.Info("Starting informers");
  std::mutex waitMu;
  std::condition_variable_any cv;
  std::unique_lock waitLock(waitMu);
  // The predicate is always false, so only the stop request ends this wait.
  cv.wait(waitLock, stop, [] { return false; });
  stop_.request_stop();
  std::vector<std::jthread> threads;
  {
    std::lock_guard lock(mu_);
    // Moved out under the lock but joined after it is released, so callers that need mu_ are not
    // held up while informers wind down.
    for (auto& [type, entry] : informers_) threads.push_back(std::move(entry->thread));
  }
  threads.clear();  // joins
  return {};
}

bool Cache::WaitForCacheSync(std::stop_token stop) {
  std::vector<EntryBase*> entries;
  {
    std::lock_guard lock(mu_);
    // Raw pointers are enough because entries are not removed from the map. Waiting on this copy
    // leaves mu_ free, and informers created later are not waited for.
    for (auto& [type, entry] : informers_) entries.push_back(entry.get());
  }
  for (EntryBase* e : entries) {
    // A year stands in for no time limit; in practice the sync or the stop token ends the wait.
    if (!e->WaitForSync(std::chrono::hours(24 * 365), stop)) return false;
  }
  return true;
}

kelp::Error Cache::AwaitReady(std::stop_token stop) {
  // Stopped first is no error: the manager is stopping anyway.
  {
    std::unique_lock lock(mu_);
    // The predicate lets the wait return at once when Start ran first, so its notification can't
    // be missed.
    startedCv_.wait(lock, stop, [this] { return running_; });
  }
  (void)WaitForCacheSync(stop);
  return {};
}

}  // namespace kube::runtime
