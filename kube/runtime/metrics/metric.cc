/*
 * Updates metric values from concurrent threads: counters and gauges through a lock-free add,
 * histograms under a mutex.
 */
#include "kube/runtime/metrics/metric.h"

#include <algorithm>

namespace kube::runtime::metrics {
namespace {

void atomicAdd(std::atomic<double>& a, double v) {
  double cur = a.load(std::memory_order_relaxed);
  // A failed exchange reloads cur, so the sum is recomputed and no concurrent add is lost.
  while (!a.compare_exchange_weak(cur, cur + v, std::memory_order_relaxed)) {
  }
}

}  // namespace

void Counter::Inc(double v) {
  // Zero, negative and NaN amounts are ignored, so a counter cannot fall.
  if (v > 0) atomicAdd(value_, v);
}

void Gauge::Add(double v) { atomicAdd(value_, v); }

Histogram::Histogram(std::vector<double> upperBounds) : bounds_(std::move(upperBounds)), counts_(bounds_.size(), 0) {}

void Histogram::Observe(double v) {
  // Bounds must be ascending and are inclusive: with {1, 5}, 1 lands in the first bucket, 3 in the
  // second, and 7 only in count_ and sum_.
  auto it = std::lower_bound(bounds_.begin(), bounds_.end(), v);
  std::lock_guard lock(mu_);
  if (it != bounds_.end()) ++counts_[it - bounds_.begin()];
  ++count_;
  sum_ += v;
}

Histogram::Snapshot Histogram::Take() const {
  Snapshot s;
  s.upperBounds = bounds_;
  std::lock_guard lock(mu_);
  uint64_t running = 0;
  // Turns per-bucket counts into running totals: 2, 0, 3 become 2, 2, 5.
  for (uint64_t c : counts_) s.cumulativeCounts.push_back(running += c);
  s.count = count_;
  s.sum = sum_;
  return s;
}

std::vector<double> ExponentialBuckets(double start, double factor, int n) {
  std::vector<double> out;
  // For example, (1, 2, 4) gives 1, 2, 4, 8; n of 0 or less gives none.
  for (int i = 0; i < n; ++i, start *= factor) out.push_back(start);
  return out;
}

std::vector<double> DefaultBuckets() { return {.005, .01, .025, .05, .1, .25, .5, 1, 2.5, 5, 10}; }

}  // namespace kube::runtime::metrics
