/*
 * Refills the bucket lazily from the time passed since the last refill, so it needs no timer or
 * thread.
 */
#include "kube/runtime/workqueue/token_bucket.h"

#include <algorithm>
#include <chrono>

namespace kube::runtime {

TokenBucket::TokenBucket(double rate, int burst, Clock& clock)
    : clock_(clock), rate_(rate), burst_(burst), tokens_(burst), last_(clock.Now()) {}

Clock::Duration TokenBucket::Reserve() {
  std::lock_guard lock(mu_);
  Clock::TimePoint now = clock_.Now();
  if (now > last_) {
    double elapsed = std::chrono::duration<double>(now - last_).count();
    tokens_ = std::min(burst_, tokens_ + elapsed * rate_);
    last_ = now;
  }
  tokens_ -= 1;
  // At 10 tokens per second a balance of -2 means a wait of 200 ms; with a rate of zero or less
  // the caller never waits.
  if (tokens_ >= 0 || rate_ <= 0) return Clock::Duration::zero();
  return std::chrono::duration_cast<Clock::Duration>(std::chrono::duration<double>(-tokens_ / rate_));
}

}  // namespace kube::runtime
