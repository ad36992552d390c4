// Exponential back-off with jitter for retrying list and watch calls.
#pragma once

#include <algorithm>
#include <chrono>
#include <random>

namespace kube::runtime {

class Backoff {
 public:
  using Duration = std::chrono::steady_clock::duration;

  Backoff(Duration initial, Duration max, double factor = 2.0, double jitter = 0.2)
      : initial_(initial), max_(max), factor_(factor), jitter_(jitter), next_(initial) {}

  // The delay before the next attempt; each call grows the following one up to max.
  Duration Next() {
    Duration d = next_;
    next_ = std::min<Duration>(std::chrono::duration_cast<Duration>(next_ * factor_), max_);
    std::uniform_real_distribution<double> spread(0, jitter_);
    return d + std::chrono::duration_cast<Duration>(d * spread(rng_));
  }
  // Starts again from the initial delay (after a success).
  void Reset() { next_ = initial_; }

 private:
  Duration initial_, max_;
  double factor_, jitter_;
  Duration next_;
  std::minstd_rand rng_{static_cast<std::minstd_rand::result_type>(std::random_device{}())};
};

}  // namespace kube::runtime
