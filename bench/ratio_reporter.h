// A console reporter that also keeps the mean CPU time per iteration of every run, so that a
// benchmark can print its figures as ratios against a baseline measured in the same run. CPU
// time, not wall time: the machine may be shared.
#pragma once

#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

namespace kelp::bench {

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& r : runs) {
      if (r.iterations > 0) times_[r.benchmark_name()] = r.GetAdjustedCPUTime();
    }
    ConsoleReporter::ReportRuns(runs);
  }
  // The time of the named run; 0 when it did not run.
  double Time(const std::string& name) const {
    auto it = times_.find(name);
    return it == times_.end() ? 0 : it->second;
  }
  // Time(name) / Time(base); 0 when either did not run.
  double Ratio(const std::string& name, const std::string& base) const {
    const double b = Time(base);
    return b > 0 ? Time(name) / b : 0;
  }

 private:
  std::map<std::string, double> times_;
};

}  // namespace kelp::bench
