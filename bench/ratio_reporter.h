// A console reporter that also keeps the mean time per iteration of every run, so that a
// benchmark can print its figures as ratios against a baseline measured in the same run. CPU
// time by default (the machine may be shared); wall time for benchmarks that wait on a peer.
// Colours only on a terminal.
#pragma once

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

namespace kelp::bench {

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  enum class Clock { kCPU, kReal };

  explicit RatioReporter(Clock clock = Clock::kCPU)
      : ConsoleReporter(isatty(STDOUT_FILENO) == 1 ? OO_Defaults : OO_Tabular), clock_(clock) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& r : runs) {
      if (r.error_occurred) {
        failed_ = true;
      } else if (r.iterations > 0) {
        times_[r.benchmark_name()] = clock_ == Clock::kCPU ? r.GetAdjustedCPUTime() : r.GetAdjustedRealTime();
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }
  // The time of the named run; 0 when it did not run or failed.
  double Time(const std::string& name) const {
    auto it = times_.find(name);
    return it == times_.end() ? 0 : it->second;
  }
  // Time(name) / Time(base); 0 when either did not run.
  double Ratio(const std::string& name, const std::string& base) const {
    const double b = Time(base);
    return b > 0 ? Time(name) / b : 0;
  }
  // Whether a run reported an error.
  bool Failed() const { return failed_; }

 private:
  Clock clock_;
  std::map<std::string, double> times_;
  bool failed_ = false;
};

}  // namespace kelp::bench
