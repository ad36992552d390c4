// Metric values: counters, gauges and histograms, each one time series (one set of label
// values). They are created through the families of registry.h and safe to use from any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

namespace kube::runtime::metrics {

// A value that only goes up.
class Counter {
 public:
  // Adds v; negative values are ignored (a counter never decreases).
  void Inc(double v = 1);
  double Value() const { return value_.load(std::memory_order_relaxed); }

 private:
  std::atomic<double> value_{0};
};

class Gauge {
 public:
  void Set(double v) { value_.store(v, std::memory_order_relaxed); }
  void Add(double v);
  void Inc() { Add(1); }
  void Dec() { Add(-1); }
  double Value() const { return value_.load(std::memory_order_relaxed); }

 private:
  std::atomic<double> value_{0};
};

// Counts observations into cumulative buckets with the given upper bounds (ascending; the
// +Inf bucket is implicit), and keeps their sum and count.
class Histogram {
 public:
  explicit Histogram(std::vector<double> upperBounds);
  void Observe(double v);

  struct Snapshot {
    std::vector<double> upperBounds;
    std::vector<uint64_t> cumulativeCounts;  // one per upper bound
    uint64_t count = 0;
    double sum = 0;
  };
  Snapshot Take() const;

 private:
  const std::vector<double> bounds_;
  mutable std::mutex mu_;
  std::vector<uint64_t> counts_;  // guarded by mu_; per bucket, not cumulative
  uint64_t count_ = 0;            // guarded by mu_
  double sum_ = 0;                // guarded by mu_
};

// n bounds start, start*factor, start*factor^2, ...
std::vector<double> ExponentialBuckets(double start, double factor, int n);
// Prometheus' default buckets (.005 to 10 seconds).
std::vector<double> DefaultBuckets();

}  // namespace kube::runtime::metrics
