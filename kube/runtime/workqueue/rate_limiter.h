// Rate limiters decide how long a failed item waits before it is queued again (client-go's
// workqueue rate limiters). When(item) records a failure and returns the delay; Forget(item)
// clears the item's history once it succeeded; NumRequeues(item) counts recorded failures.
#pragma once

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/clock/clock.h"
#include "kube/runtime/workqueue/token_bucket.h"

namespace kube::runtime {

template <typename T, typename Hash = std::hash<T>>
class RateLimiter {
 public:
  virtual ~RateLimiter() = default;
  virtual Clock::Duration When(const T& item) = 0;
  virtual void Forget(const T& item) = 0;
  virtual int NumRequeues(const T& item) = 0;
};

// base * 2^failures, capped at max_delay.
template <typename T, typename Hash = std::hash<T>>
class ItemExponentialFailureRateLimiter final : public RateLimiter<T, Hash> {
 public:
  ItemExponentialFailureRateLimiter(Clock::Duration base, Clock::Duration maxDelay) : base_(base), max_(maxDelay) {}

  Clock::Duration When(const T& item) override {
    std::lock_guard lock(mu_);
    int exp = failures_[item]++;
    double backoff = static_cast<double>(base_.count()) * std::pow(2.0, exp);
    if (backoff >= static_cast<double>(max_.count())) return max_;
    return Clock::Duration(static_cast<Clock::Duration::rep>(backoff));
  }
  void Forget(const T& item) override {
    std::lock_guard lock(mu_);
    failures_.erase(item);
  }
  int NumRequeues(const T& item) override {
    std::lock_guard lock(mu_);
    auto it = failures_.find(item);
    return it == failures_.end() ? 0 : it->second;
  }

 private:
  const Clock::Duration base_;
  const Clock::Duration max_;
  std::mutex mu_;
  std::unordered_map<T, int, Hash> failures_;  // guarded by mu_
};

// One token bucket shared by all items: bounds the overall retry rate.
template <typename T, typename Hash = std::hash<T>>
class BucketRateLimiter final : public RateLimiter<T, Hash> {
 public:
  BucketRateLimiter(double rate, int burst, Clock& clock) : bucket_(rate, burst, clock) {}
  Clock::Duration When(const T&) override { return bucket_.Reserve(); }
  void Forget(const T&) override {}
  int NumRequeues(const T&) override { return 0; }

 private:
  TokenBucket bucket_;
};

// Asks every limiter and keeps the longest delay and the highest requeue count.
template <typename T, typename Hash = std::hash<T>>
class MaxOfRateLimiter final : public RateLimiter<T, Hash> {
 public:
  explicit MaxOfRateLimiter(std::vector<std::unique_ptr<RateLimiter<T, Hash>>> limiters)
      : limiters_(std::move(limiters)) {}

  Clock::Duration When(const T& item) override {
    Clock::Duration longest = Clock::Duration::zero();
    for (auto& l : limiters_) longest = std::max(longest, l->When(item));
    return longest;
  }
  void Forget(const T& item) override {
    for (auto& l : limiters_) l->Forget(item);
  }
  int NumRequeues(const T& item) override {
    int most = 0;
    for (auto& l : limiters_) most = std::max(most, l->NumRequeues(item));
    return most;
  }

 private:
  std::vector<std::unique_ptr<RateLimiter<T, Hash>>> limiters_;
};

// The controllers' default: per-item back-off from 5 ms doubling up to 1000 s, and never
// faster than 10 retries per second overall with bursts of 100.
template <typename T, typename Hash = std::hash<T>>
std::unique_ptr<RateLimiter<T, Hash>> DefaultControllerRateLimiter(Clock& clock = DefaultClock()) {
  std::vector<std::unique_ptr<RateLimiter<T, Hash>>> limiters;
  limiters.push_back(std::make_unique<ItemExponentialFailureRateLimiter<T, Hash>>(std::chrono::milliseconds(5),
                                                                                  std::chrono::seconds(1000)));
  limiters.push_back(std::make_unique<BucketRateLimiter<T, Hash>>(10.0, 100, clock));
  return std::make_unique<MaxOfRateLimiter<T, Hash>>(std::move(limiters));
}

}  // namespace kube::runtime
