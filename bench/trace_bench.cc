// Span costs while no trace runs.
//
// Goal, checked by the summary this program prints after the benchmarks: a span made while no
// trace runs costs at most 4x a hand-written check of a relaxed atomic flag around a
// pointer-sized local. The span does that load and a null check when it ends; the rest is its
// argument list, which the caller lays out on the stack before the check (a few stores, no
// allocation, well under a nanosecond).
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdio>
#include <string>

#include "base/trace/trace.h"
#include "bench/ratio_reporter.h"

namespace {

std::atomic<bool> flag{false};

void BM_FlagCheck(benchmark::State& state) {
  std::string key = "default/web-0";
  for (auto _ : state) {
    const std::string* data = nullptr;
    if (flag.load(std::memory_order_relaxed)) data = &key;
    benchmark::DoNotOptimize(&data);
  }
}
BENCHMARK(BM_FlagCheck);

void BM_IdleSpan(benchmark::State& state) {
  std::string key = "default/web-0";
  for (auto _ : state) {
    kube::trace::Span span("reconcile", "updatablepod", {{"name", key}});
    benchmark::DoNotOptimize(&span);
  }
}
BENCHMARK(BM_IdleSpan);

// For information: a span while a trace records (restarted so the buffer never fills).
void BM_RecordingSpan(benchmark::State& state) {
  (void)kube::trace::StartTrace();
  std::size_t n = 0;
  for (auto _ : state) {
    {
      kube::trace::Span span("reconcile", "updatablepod", {{"name", "default/web-0"}});
    }
    if (++n % 100000 == 0) {
      state.PauseTiming();
      kube::trace::StopTrace();
      (void)kube::trace::StartTrace();
      state.ResumeTiming();
    }
  }
  kube::trace::StopTrace();
}
BENCHMARK(BM_RecordingSpan);

using kelp::bench::RatioReporter;

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  int status = reporter.Failed() ? 1 : 0;
  if (const double ratio = reporter.Ratio("BM_IdleSpan", "BM_FlagCheck"); ratio > 0) {
    std::printf("idle span / flag check: %.2fx (goal: at most 4x) %s\n", ratio, ratio <= 4.0 ? "ok" : "MISSED");
    if (ratio > 4.0) status = 1;
  }
  return status;
}
