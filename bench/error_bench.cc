// Cost of the error values on the paths that create and inspect them on every reconcile.
#include <benchmark/benchmark.h>

#include "base/error/error.h"

namespace {

const kelp::Error kSentinel = kelp::Error::New("stop reconcile");

void BM_WrapTwiceAndIs(benchmark::State& state) {
  for (auto _ : state) {
    kelp::Error e = kelp::Errorf("unable to update target: {}", kelp::Wrap(kSentinel, "step"));
    benchmark::DoNotOptimize(e.Is(kSentinel));
  }
}
BENCHMARK(BM_WrapTwiceAndIs);

// Baseline: building the same text with fmt alone.
void BM_FormatOnly(benchmark::State& state) {
  for (auto _ : state) {
    std::string s = fmt::format("unable to update target: {}", fmt::format("step: {}", kSentinel.message()));
    benchmark::DoNotOptimize(s);
  }
}
BENCHMARK(BM_FormatOnly);

}  // namespace

BENCHMARK_MAIN();
