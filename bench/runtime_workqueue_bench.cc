// Work queue throughput on one thread: Add, Get, Done cycles per second, against a plain
// std::mutex + std::deque queue of the same keys measured in the same run.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "kube/runtime/metrics/runtime_metrics.h"
#include "kube/runtime/workqueue/work_queue.h"

namespace {

// Times one thread taking a key through Add, Get and Done of a WorkQueue, with and without
// metrics, and through a std::deque under a mutex. The three loops walk the same 1024 keys, built
// beforehand so that string building is not timed. Recorder picks up the items per second by
// function name, and main prints them with their ratios to the deque. A missed goal is only
// printed; the exit status stays 0.
std::vector<std::string> makeKeys() {
  std::vector<std::string> keys;
  for (int i = 0; i < 1024; ++i) keys.push_back("namespace-" + std::to_string(i % 16) + "/pod-" + std::to_string(i));
  return keys;
}

void BM_WorkQueueCycle(benchmark::State& state) {
  const auto keys = makeKeys();
  kube::runtime::WorkQueue<std::string> queue;
  size_t i = 0;
  for (auto _ : state) {
    // The mask wraps the index, 1024 becoming 0 again. It works because makeKeys returns 1024
    // keys, a power of two; change both together.
    const std::string& key = keys[i++ & 1023];
    // Add has to precede Get: on this single thread nobody else could supply the item that is
    // dereferenced below.
    queue.Add(key);
    auto item = queue.Get();
    queue.Done(*item);
    benchmark::DoNotOptimize(item);
  }
  // One whole cycle counts as one item. This call creates the items_per_second counter that
  // Recorder looks for.
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_WorkQueueCycle);

// The same with the Prometheus work-queue metrics attached.
void BM_WorkQueueCycleWithMetrics(benchmark::State& state) {
  const auto keys = makeKeys();
  kube::runtime::WorkQueue<std::string>::Options options;
  // Created once before the loop, so the timing covers updating the metrics, not setting them up.
  options.metrics = kube::runtime::metrics::NewWorkQueueMetrics("bench");
  kube::runtime::WorkQueue<std::string> queue(std::move(options));
  size_t i = 0;
  for (auto _ : state) {
    const std::string& key = keys[i++ & 1023];
    queue.Add(key);
    auto item = queue.Get();
    queue.Done(*item);
    benchmark::DoNotOptimize(item);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_WorkQueueCycleWithMetrics);

void BM_MutexDequeCycle(benchmark::State& state) {
  const auto keys = makeKeys();
  std::mutex mu;
  std::deque<std::string> queue;
  size_t i = 0;
  for (auto _ : state) {
    {
      // The lock is taken twice per cycle, once to push and once to pop, as separate add and get
      // calls would do. Nothing here corresponds to Done.
      std::lock_guard lock(mu);
      queue.push_back(keys[i++ & 1023]);
    }
    std::string item;
    {
      std::lock_guard lock(mu);
      item = std::move(queue.front());
      queue.pop_front();
    }
    benchmark::DoNotOptimize(item);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_MutexDequeCycle);

// Keeps each benchmark's items per second for the summary.
class Recorder : public benchmark::ConsoleReporter {
 public:
  Recorder() : ConsoleReporter(OO_Tabular) {}
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& run : runs) {
      // Plain runs, or the mean when repetitions are aggregated.
      if (!run.aggregate_name.empty() && run.aggregate_name != "mean") continue;
      auto it = run.counters.find("items_per_second");
      // A later run of the same function overwrites the earlier rate, so a mean reported after its
      // repetitions replaces them.
      if (it != run.counters.end()) rates[run.run_name.function_name] = it->second.value;
    }
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> rates;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  Recorder recorder;
  benchmark::RunSpecifiedBenchmarks(&recorder);
  auto q = recorder.rates.find("BM_WorkQueueCycle");
  auto base = recorder.rates.find("BM_MutexDequeCycle");
  // Both rates are needed, and the baseline must be above zero as it is the divisor; a filter that
  // drops either one suppresses the whole summary. Rates of 4,000,000 and 20,000,000 print a ratio
  // of 0.200.
  if (q != recorder.rates.end() && base != recorder.rates.end() && base->second > 0) {
    std::printf("work queue: %.0f add/get/done cycles per second (goal >= 1000000: %s)\n", q->second,
                q->second >= 1e6 ? "met" : "missed");
    std::printf("baseline std::mutex+std::deque: %.0f cycles per second; ratio %.3f\n", base->second,
                q->second / base->second);
    if (auto m = recorder.rates.find("BM_WorkQueueCycleWithMetrics"); m != recorder.rates.end()) {
      std::printf("work queue with metrics: %.0f cycles per second; ratio %.3f\n", m->second, m->second / base->second);
    }
  }
  benchmark::Shutdown();
  return 0;
}
