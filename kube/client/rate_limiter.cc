/*
 * Rations requests by counting tokens that refill with time. Reserve books a token and returns the
 * wait, Wait sleeps it out, and For finds or makes the bucket of a resource. Each bucket and the
 * bucket map have a mutex of their own, and neither is held while a caller sleeps.
 */
#include "kube/client/rate_limiter.h"

#include <algorithm>
#include <condition_variable>
#include <thread>

namespace kube::client {

TokenBucket::TokenBucket(double qps, int burst, Clock clock)
    : qps_(qps), burst_(std::max(1, burst)), clock_(std::move(clock)) {
  if (!clock_) clock_ = [] { return std::chrono::steady_clock::now(); };
  tokens_ = burst_;
  last_ = clock_();
}

std::chrono::nanoseconds TokenBucket::Reserve() {
  if (qps_ <= 0) return std::chrono::nanoseconds::zero();
  std::lock_guard lock(mu_);
  auto now = clock_();
  double elapsed = std::chrono::duration<double>(now - last_).count();
  if (elapsed > 0) {
    tokens_ = std::min(burst_, tokens_ + elapsed * qps_);
    last_ = now;
  }
  // Going below zero books a later token: with qps 5 and burst 1, three calls at the same instant
  // leave 0, -1 and -2 tokens and wait 0, 200 and 400 ms.
  tokens_ -= 1;
  if (tokens_ >= 0) return std::chrono::nanoseconds::zero();
  return std::chrono::nanoseconds(static_cast<int64_t>(-tokens_ / qps_ * 1e9));
}

bool TokenBucket::Wait(std::stop_token stop) {
  auto wait = Reserve();
  if (wait <= std::chrono::nanoseconds::zero()) return !stop.stop_requested();
  std::mutex m;
  std::condition_variable_any cv;
  std::unique_lock lock(m);
  // Nothing notifies this local condition variable; the sleep ends at the timeout or when stop is
  // requested.
  cv.wait_for(lock, stop, wait, [] { return false; });
  return !stop.stop_requested();
}

ResourceRateLimiters::ResourceRateLimiters(double qps, int burst, TokenBucket::Clock clock)
    : qps_(qps), burst_(burst), clock_(std::move(clock)) {}

TokenBucket& ResourceRateLimiters::For(std::string_view group, std::string_view resource) {
  std::string key;
  key.reserve(group.size() + 1 + resource.size());
  key.append(group).append("/").append(resource);
  std::lock_guard lock(mu_);
  auto it = buckets_.find(key);
  if (it == buckets_.end()) {
    auto bucket = std::make_unique<TokenBucket>(qps_, burst_, clock_);
    it = buckets_.emplace(std::move(key), std::move(bucket)).first;
  }
  return *it->second;
}

}  // namespace kube::client
