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
    Clock* clock = nullptr;                                // default: the real clock
    std::unique_ptr<RateLimiter<T, Hash>> rate_limiter;    // default: DefaultControllerRateLimiter
    std::shared_ptr<QueueMetrics> metrics;                 // default: none
    // How often the unfinished-work gauges are refreshed (only with metrics).
    Clock::Duration metrics_update_period = std::chrono::milliseconds(500);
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
    bool operator>(const Waiting& o) const {
      return ready != o.ready ? ready > o.ready : seq > o.seq;
    }
  };

  void AddLocked(const T& item);
  void WaitingLoop(std::stop_token stop);
  void MetricsLoop(std::stop_token stop);

  Clock& clock_;
  std::unique_ptr<RateLimiter<T, Hash>> limiter_;
  std::shared_ptr<QueueMetrics> metrics_;
  const Clock::Duration metrics_period_;

  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::deque<T> queue_;                          // guarded by mu_
  std::unordered_set<T, Hash> dirty_;            // guarded by mu_: queued or re-added
  std::unordered_set<T, Hash> processing_;       // guarded by mu_
  bool shutting_down_ = false;                   // guarded by mu_
  bool draining_ = false;                        // guarded by mu_
  // Delayed items: a min-heap plus each item's current ready time (stale heap entries skipped).
  std::priority_queue<Waiting, std::vector<Waiting>, std::greater<>> waiting_;  // guarded by mu_
  std::unordered_map<T, Clock::TimePoint, Hash> waiting_ready_;                // guarded by mu_
  uint64_t waiting_seq_ = 0;                                                   // guarded by mu_
  std::stop_source wake_waiter_;                                               // guarded by mu_
  // Metrics bookkeeping, only kept with metrics.
  std::unordered_map<T, Clock::TimePoint, Hash> add_times_;         // guarded by mu_
  std::unordered_map<T, Clock::TimePoint, Hash> processing_since_;  // guarded by mu_

  std::mutex join_mu_;  // serialises joining the background threads
  std::jthread waiter_;
  std::jthread metrics_updater_;
};

template <typename T, typename Hash>
WorkQueue<T, Hash>::WorkQueue(Options options)
    : clock_(options.clock ? *options.clock : DefaultClock()),
      limiter_(options.rate_limiter ? std::move(options.rate_limiter)
                                    : DefaultControllerRateLimiter<T, Hash>(clock_)),
      metrics_(std::move(options.metrics)),
      metrics_period_(options.metrics_update_period) {
  waiter_ = std::jthread([this](std::stop_token stop) { WaitingLoop(stop); });
  if (metrics_) {
    metrics_updater_ = std::jthread([this](std::stop_token stop) { MetricsLoop(stop); });
  }
}

template <typename T, typename Hash>
void WorkQueue<T, Hash>::Add(const T& item) {
  std::lock_guard lock(mu_);
  AddLocked(item);
}

template <typename T, typename Hash>
void WorkQueue<T, Hash>::AddLocked(const T& item) {
  if (shutting_down_) return;
  if (!dirty_.insert(item).second) return;
  if (metrics_) {
    metrics_->IncAdds();
    metrics_->IncDepth();
    add_times_.try_emplace(item, clock_.Now());
  }
  if (processing_.contains(item)) return;
  queue_.push_back(item);
  cv_.notify_one();
}

template <typename T, typename Hash>
void WorkQueue<T, Hash>::AddAfter(const T& item, Clock::Duration delay) {
  std::lock_guard lock(mu_);
  if (shutting_down_) return;
  if (metrics_) metrics_->IncRetries();
  if (delay <= Clock::Duration::zero()) {
    AddLocked(item);
    return;
  }
  Clock::TimePoint ready = clock_.Now() + delay;
  auto [it, inserted] = waiting_ready_.try_emplace(item, ready);
  if (!inserted) {
    if (it->second <= ready) return;  // an earlier time is already pending
    it->second = ready;
  }
  waiting_.push(Waiting{ready, waiting_seq_++, item});
  wake_waiter_.request_stop();
}

template <typename T, typename Hash>
void WorkQueue<T, Hash>::WaitingLoop(std::stop_token stop) {
  // Even with nothing pending the loop wakes now and then, as client-go's does.
  constexpr auto kMaxWait = std::chrono::seconds(10);
  while (!stop.stop_requested()) {
    std::stop_token wake;
    Clock::TimePoint deadline;
    {
      std::lock_guard lock(mu_);
      if (shutting_down_) return;
      Clock::TimePoint now = clock_.Now();
      while (!waiting_.empty() && waiting_.top().ready <= now) {
        Waiting w = waiting_.top();
        waiting_.pop();
        auto it = waiting_ready_.find(w.item);
        if (it == waiting_ready_.end() || it->second != w.ready) continue;  // superseded
        waiting_ready_.erase(it);
        AddLocked(w.item);
      }
      deadline = waiting_.empty() ? now + kMaxWait : std::min(now + kMaxWait, waiting_.top().ready);
      wake_waiter_ = std::stop_source();
      wake = wake_waiter_.get_token();
    }
    std::stop_callback on_stop(stop, [this] {
      std::lock_guard lock(mu_);
      wake_waiter_.request_stop();
    });
    clock_.SleepUntil(deadline, wake);
  }
}

template <typename T, typename Hash>
void WorkQueue<T, Hash>::MetricsLoop(std::stop_token stop) {
  while (clock_.Sleep(metrics_period_, stop)) {
    std::lock_guard lock(mu_);
    Clock::TimePoint now = clock_.Now();
    double total = 0, longest = 0;
    for (const auto& [item, since] : processing_since_) {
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
  cv_.wait(lock, [&] { return !queue_.empty() || shutting_down_; });
  if (queue_.empty()) return std::nullopt;
  T item = std::move(queue_.front());
  queue_.pop_front();
  processing_.insert(item);
  dirty_.erase(item);
  if (metrics_) {
    Clock::TimePoint now = clock_.Now();
    metrics_->DecDepth();
    if (auto it = add_times_.find(item); it != add_times_.end()) {
      metrics_->ObserveQueueDuration(std::chrono::duration<double>(now - it->second).count());
      add_times_.erase(it);
    }
    processing_since_[item] = now;
  }
  return item;
}

template <typename T, typename Hash>
void WorkQueue<T, Hash>::Done(const T& item) {
  std::lock_guard lock(mu_);
  if (metrics_) {
    if (auto it = processing_since_.find(item); it != processing_since_.end()) {
      metrics_->ObserveWorkDuration(clock_.SecondsSince(it->second));
      processing_since_.erase(it);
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
    shutting_down_ = true;
    draining_ = false;
    wake_waiter_.request_stop();
    cv_.notify_all();
  }
  std::lock_guard join_lock(join_mu_);
  if (waiter_.joinable() && waiter_.get_id() != std::this_thread::get_id()) {
    waiter_.request_stop();
    waiter_.join();
  }
  if (metrics_updater_.joinable() && metrics_updater_.get_id() != std::this_thread::get_id()) {
    metrics_updater_.request_stop();
    metrics_updater_.join();
  }
}

template <typename T, typename Hash>
void WorkQueue<T, Hash>::ShutDownWithDrain() {
  {
    std::unique_lock lock(mu_);
    shutting_down_ = true;
    draining_ = true;
    wake_waiter_.request_stop();
    cv_.notify_all();
    cv_.wait(lock, [&] { return processing_.empty() || !draining_; });
    draining_ = false;
  }
  ShutDown();
}

template <typename T, typename Hash>
bool WorkQueue<T, Hash>::ShuttingDown() const {
  std::lock_guard lock(mu_);
  return shutting_down_;
}

}  // namespace kube::runtime
