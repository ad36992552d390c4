// A work queue with client-go's semantics, for keys such as namespace/name:
//
//  - an item added while it is still queued is merged with the queued one;
//  - an item is handed to at most one worker at a time: one added while a worker holds it is
//    queued again when that worker calls Done;
//  - AddAfter queues an item once a delay has passed (the earliest pending time wins);
//  - AddRateLimited queues it after the rate limiter's delay, Forget clears its failure history.
//
// Workers loop: `while (auto item = q.Get()) { work(*item); q.Done(*item); }`.
// All members are safe to call from any thread.
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <queue>
#include <stop_token>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "base/clock/clock.h"
#include "kube/runtime/workqueue/queue_metrics.h"
#include "kube/runtime/workqueue/rate_limiter.h"

namespace kube::runtime {

template <typename T, typename Hash = std::hash<T>>
class WorkQueue {
 public:
  struct Options {
    Clock* clock = nullptr;                             // default: the real clock
    std::unique_ptr<RateLimiter<T, Hash>> rateLimiter;  // default: DefaultControllerRateLimiter
    std::shared_ptr<QueueMetrics> metrics;              // default: none
    // How often the unfinished-work gauges are refreshed (only with metrics).
    Clock::Duration metricsUpdatePeriod = std::chrono::milliseconds(500);
  };

  WorkQueue() : WorkQueue(Options{}) {}
  explicit WorkQueue(Options options);
  ~WorkQueue() { ShutDown(); }
  WorkQueue(const WorkQueue&) = delete;
  WorkQueue& operator=(const WorkQueue&) = delete;

  // Queues item unless it is already queued. Ignored after shutdown.
  void Add(const T& item);
  // Queues item once delay has passed; a non-positive delay queues it at once.
  void AddAfter(const T& item, Clock::Duration delay);
  // Queues item after the delay its rate limiter asks for, recording one more failure.
  void AddRateLimited(const T& item) { AddAfter(item, limiter_->When(item)); }
  // Clears the item's failure history (the back-off starts over). Does not dequeue it.
  void Forget(const T& item) { limiter_->Forget(item); }
  int NumRequeues(const T& item) { return limiter_->NumRequeues(item); }

  // Blocks until an item is available and hands it to the caller, who must call Done(item).
  // Returns nullopt once the queue is shut down and empty.
  std::optional<T> Get();
  // Marks the item's processing finished; re-queues it if it was added meanwhile.
  void Done(const T& item);

  // Number of items waiting to be handed out (not counting delayed or in-process ones).
  int Len() const;
  // Stops accepting items and wakes all getters; queued items may still be taken.
  void ShutDown();
  // As ShutDown, then waits until every item handed out is Done.
  void ShutDownWithDrain();
  bool ShuttingDown() const;

 private:
  struct Waiting {
    Clock::TimePoint ready;
    uint64_t seq;
    T item;
    bool operator>(const Waiting& o) const { return ready != o.ready ? ready > o.ready : seq > o.seq; }
  };

  void addLocked(const T& item);
  void waitingLoop(std::stop_token stop);
  void metricsLoop(std::stop_token stop);

  Clock& clock_;
  std::unique_ptr<RateLimiter<T, Hash>> limiter_;
  std::shared_ptr<QueueMetrics> metrics_;
  const Clock::Duration metricsPeriod_;

  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::deque<T> queue_;                     // guarded by mu_
  std::unordered_set<T, Hash> dirty_;       // guarded by mu_: queued or re-added
  std::unordered_set<T, Hash> processing_;  // guarded by mu_
  bool shuttingDown_ = false;               // guarded by mu_
  bool draining_ = false;                   // guarded by mu_
  // Delayed items: a min-heap plus each item's current ready time (stale heap entries skipped).
  std::priority_queue<Waiting, std::vector<Waiting>, std::greater<>> waiting_;  // guarded by mu_
  std::unordered_map<T, Clock::TimePoint, Hash> waitingReady_;                  // guarded by mu_
  uint64_t waitingSeq_ = 0;                                                     // guarded by mu_
  std::stop_source wakeWaiter_;                                                 // guarded by mu_
  // Metrics bookkeeping, only kept with metrics.
  std::unordered_map<T, Clock::TimePoint, Hash> addTimes_;         // guarded by mu_
  std::unordered_map<T, Clock::TimePoint, Hash> processingSince_;  // guarded by mu_

  std::mutex joinMu_;  // serialises joining the background threads
  std::jthread waiter_;
  std::jthread metricsUpdater_;
};

template <typename T, typename Hash>
WorkQueue<T, Hash>::WorkQueue(Options options)
    : clock_(options.clock ? *options.clock : DefaultClock()),
      limiter_(options.rateLimiter ? std::move(options.rateLimiter) : DefaultControllerRateLimiter<T, Hash>(clock_)),
      metrics_(std::move(options.metrics)),
      metricsPeriod_(options.metricsUpdatePeriod) {
  waiter_ = std::jthread([this](std::stop_token stop) { waitingLoop(stop); });
  if (metrics_) {
    metricsUpdater_ = std::jthread([this](std::stop_token stop) { metricsLoop(stop); });
  }
}

template <typename T, typename Hash>
void WorkQueue<T, Hash>::Add(const T& item) {
  std::lock_guard lock(mu_);
  addLocked(item);
}

template <typename T, typename Hash>
void WorkQueue<T, Hash>::addLocked(const T& item) {
  if (shuttingDown_) return;
  if (!dirty_.insert(item).second) return;
  if (metrics_) {
    metrics_->IncAdds();
    metrics_->IncDepth();
    addTimes_.try_emplace(item, clock_.Now());
  }
  if (processing_.contains(item)) return;
  queue_.push_back(item);
  cv_.notify_one();
}

template <typename T, typename Hash>
void WorkQueue<T, Hash>::AddAfter(const T& item, Clock::Duration delay) {
  std::lock_guard lock(mu_);
  if (shuttingDown_) return;
  if (metrics_) metrics_->IncRetries();
  if (delay <= Clock::Duration::zero()) {
    addLocked(item);
    return;
  }
  Clock::TimePoint ready = clock_.Now() + delay;
  auto [it, inserted] = waitingReady_.try_emplace(item, ready);
  if (!inserted) {
    if (it->second <= ready) return;  // an earlier time is already pending
    it->second = ready;
  }
  waiting_.push(Waiting{ready, waitingSeq_++, item});
  wakeWaiter_.request_stop();
}

template <typename T, typename Hash>
void WorkQueue<T, Hash>::waitingLoop(std::stop_token stop) {
  // Even with nothing pending the loop wakes now and then, as client-go's does.
  constexpr auto kMaxWait = std::chrono::seconds(10);
  while (!stop.stop_requested()) {
    std::stop_token wake;
    Clock::TimePoint deadline;
    {
      std::lock_guard lock(mu_);
      if (shuttingDown_) return;
      Clock::TimePoint now = clock_.Now();
      while (!waiting_.empty() && waiting_.top().ready <= now) {
        Waiting w = waiting_.top();
        waiting_.pop();
        auto it = waitingReady_.find(w.item);
        if (it == waitingReady_.end() || it->second != w.ready) continue;  // superseded
        waitingReady_.erase(it);
        addLocked(w.item);
      }
      deadline = waiting_.empty() ? now + kMaxWait : std::min(now + kMaxWait, waiting_.top().ready);
      wakeWaiter_ = std::stop_source();
      wake = wakeWaiter_.get_token();
    }
    std::stop_callback onStop(stop, [this] {
      std::lock_guard lock(mu_);
      wakeWaiter_.request_stop();
    });
    clock_.SleepUntil(deadline, wake);
  }
}

template <typename T, typename Hash>
void WorkQueue<T, Hash>::metricsLoop(std::stop_token stop) {
  while (clock_.Sleep(metricsPeriod_, stop)) {
    std::lock_guard lock(mu_);
    Clock::TimePoint now = clock_.Now();
    double total = 0, longest = 0;
    for (const auto& [item, since] : processingSince_) {
      double s = std::chrono::duration<double>(now - since).count();
      total += s;
      longest = std::max(longest, s);
    }
    metrics_->SetUnfinishedWorkSeconds(total);
    metrics_->SetLongestRunningProcessorSeconds(longest);
  }
}

template <typename T, typename Hash>
std::optional<T> WorkQueue<T, Hash>::Get() {
  std::unique_lock lock(mu_);
  cv_.wait(lock, [&] { return !queue_.empty() || shuttingDown_; });
  if (queue_.empty()) return std::nullopt;
  T item = std::move(queue_.front());
  queue_.pop_front();
  processing_.insert(item);
  dirty_.erase(item);
  if (metrics_) {
    Clock::TimePoint now = clock_.Now();
    metrics_->DecDepth();
    if (auto it = addTimes_.find(item); it != addTimes_.end()) {
      metrics_->ObserveQueueDuration(std::chrono::duration<double>(now - it->second).count());
      addTimes_.erase(it);
    }
    processingSince_[item] = now;
  }
  return item;
}

template <typename T, typename Hash>
void WorkQueue<T, Hash>::Done(const T& item) {
  std::lock_guard lock(mu_);
  if (metrics_) {
    if (auto it = processingSince_.find(item); it != processingSince_.end()) {
      metrics_->ObserveWorkDuration(clock_.SecondsSince(it->second));
      processingSince_.erase(it);
    }
  }
  processing_.erase(item);
  if (dirty_.contains(item)) {
    queue_.push_back(item);
    cv_.notify_one();
  } else if (processing_.empty() && draining_) {
    cv_.notify_all();
  }
}

template <typename T, typename Hash>
int WorkQueue<T, Hash>::Len() const {
  std::lock_guard lock(mu_);
  return static_cast<int>(queue_.size());
}

template <typename T, typename Hash>
void WorkQueue<T, Hash>::ShutDown() {
  {
    std::lock_guard lock(mu_);
    shuttingDown_ = true;
    draining_ = false;
    wakeWaiter_.request_stop();
    cv_.notify_all();
  }
  std::lock_guard joinLock(joinMu_);
  if (waiter_.joinable() && waiter_.get_id() != std::this_thread::get_id()) {
    waiter_.request_stop();
    waiter_.join();
  }
  if (metricsUpdater_.joinable() && metricsUpdater_.get_id() != std::this_thread::get_id()) {
    metricsUpdater_.request_stop();
    metricsUpdater_.join();
  }
}

template <typename T, typename Hash>
void WorkQueue<T, Hash>::ShutDownWithDrain() {
  {
    std::unique_lock lock(mu_);
    shuttingDown_ = true;
    draining_ = true;
    wakeWaiter_.request_stop();
    cv_.notify_all();
    cv_.wait(lock, [&] { return processing_.empty() || !draining_; });
    draining_ = false;
  }
  ShutDown();
}

template <typename T, typename Hash>
bool WorkQueue<T, Hash>::ShuttingDown() const {
  std::lock_guard lock(mu_);
  return shuttingDown_;
}

}  // namespace kube::runtime
