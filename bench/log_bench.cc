// Logger costs.
//
// Goals, checked by the summary this program prints after the benchmarks:
//   - an entry below the minimum level makes no heap allocation;
//   - an emitted JSON entry with five fields costs at most 3x formatting the same line with
//     fmt alone (both into a sink that drops the bytes).
#include <benchmark/benchmark.h>
#include <fmt/chrono.h>
#include <fmt/format.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <new>
#include <string>

#include "bench/ratio_reporter.h"
#include "cli/log/json_formatter.h"
#include "cli/log/logger.h"
#include "cli/log/sink.h"
#include "cli/log/timestamp.h"

// ---- allocation counting ----
// GCC takes the free() inside a replaced operator delete for a mismatched deallocation.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace {
// Counts heap allocations by replacing the global operator new, then times the logger twice over:
// entries dropped by their level, and a five-field JSON entry against the same line built with
// fmt. The logger benchmarks share one logger, set its level first, and read the counter before
// and after their loop; the difference over the iterations is the allocations per entry. main
// turns a failed run, or a ratio above 3, into exit status 1.
std::atomic<std::uint64_t> allocations{0};
}  // namespace

// malloc(0) may return null, which here would be taken for exhausted memory, so an empty request
// asks for one byte. Relaxed order is enough: the counter is a plain total that orders no other
// memory.
void* operator new(std::size_t n) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(n == 0 ? 1 : n)) return p;
  throw std::bad_alloc();
}
// Forwards to the single-object form, so an array allocation is counted once.
void* operator new[](std::size_t n) { return operator new(n); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
  allocations.fetch_add(1, std::memory_order_relaxed);
  return std::malloc(n == 0 ? 1 : n);
}
void* operator new[](std::size_t n, const std::nothrow_t& t) noexcept { return operator new(n, t); }
// The replaced operator new takes its memory from malloc, so each form of delete has to hand it
// back to free.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace {

using kelp::log::Level;

// Drops the bytes but keeps their count, so the work cannot be optimised away.
class NullSink final : public kelp::log::Sink {
 public:
  kelp::Error Write(std::string_view bytes) override {
    bytes_ += bytes.size();
    return {};
  }
  std::uint64_t bytes_ = 0;
};

// The logger is built on the first call and not deleted. Later calls change only its level, which
// then holds until the next benchmark sets its own.
kelp::log::Logger& benchLogger(Level level) {
  static kelp::log::Logger* logger = [] {
    auto* l = new kelp::log::Logger();
    l->SetFormatter(std::make_shared<kelp::log::JsonFormatter>());
    l->SetOutput(std::make_shared<NullSink>());
    return l;
  }();
  logger->SetLevel(level);
  return *logger;
}

// Call it straight after the loop: any allocation in the process since the snapshot counts. The
// check has no tolerance: a single allocation in 1,000,000 iterations gives 0.000001, which marks
// the run as failed and so makes main return 1.
void reportAllocations(benchmark::State& state, std::uint64_t before) {
  double perEntry = static_cast<double>(allocations.load() - before) / static_cast<double>(state.iterations());
  state.counters["allocs_per_entry"] = perEntry;
  if (perEntry != 0) state.SkipWithError("an entry below the minimum level allocated");
}

void BM_FilteredPlain(benchmark::State& state) {
  auto& logger = benchLogger(Level::kWarn);
  std::uint64_t before = allocations.load();
  for (auto _ : state) logger.Debug("reconcile started");
  reportAllocations(state, before);
}
BENCHMARK(BM_FilteredPlain);

void BM_FilteredFormatted(benchmark::State& state) {
  auto& logger = benchLogger(Level::kWarn);
  // With 56 characters the name is too long for the inline buffer of the common std::string
  // implementations, so copying it before the level check would show up in the counter.
  std::string name = "a-rather-long-updatablepod-name-that-does-not-fit-inline";
  std::uint64_t before = allocations.load();
  int i = 0;
  for (auto _ : state) logger.Tracef("reconcile {} of {}", ++i, name);
  reportAllocations(state, before);
}
BENCHMARK(BM_FilteredFormatted);

void BM_FilteredEntryWithFields(benchmark::State& state) {
  auto& logger = benchLogger(Level::kWarn);
  kelp::log::Entry entry = logger.WithField("controller", "updatablepod").WithField("UpdatablePod", "default/web-0");
  // Taken after the entry is built, so that allocations made while attaching its fields are not
  // charged to the filtered calls.
  std::uint64_t before = allocations.load();
  for (auto _ : state) entry.Infof("updated pod {}", "web-0");
  reportAllocations(state, before);
}
BENCHMARK(BM_FilteredEntryWithFields);

// ---- emitted JSON entry with five fields vs. the same line with fmt ----

const kelp::Error kErr = kelp::Error::New("unable to fetch pod: pods \"web-0\" not found");

void BM_JsonEntryFiveFields(benchmark::State& state) {
  auto& logger = benchLogger(Level::kInfo);
  kelp::log::Entry entry = logger.WithField("controller", "updatablepod")
                               .WithField("UpdatablePod", "default/web-0")
                               .WithField("attempt", 3)
                               .WithField("dry", false)
                               .WithError(kErr);
  std::uint64_t before = allocations.load();
  for (auto _ : state) entry.Info("unable to update pod");
  // Reported for information only: unlike reportAllocations, a count above zero does not fail this
  // run, as the entry is really emitted.
  state.counters["allocs_per_entry"] =
      static_cast<double>(allocations.load() - before) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_JsonEntryFiveFields);

void BM_FmtSameLine(benchmark::State& state) {
  NullSink sink;
  fmt::memory_buffer buf;
  // The zone conversion is done once, outside the loop: the baseline only formats.
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  // tm_gmtoff is in seconds east of UTC, off in minutes. The sign is printed apart and both parts
  // use the absolute value: -12600 s gives -210, hence "-03:30".
  long off = tm.tm_gmtoff / 60;
  std::string zone =
      off == 0 ? "Z" : fmt::format("{}{:02}:{:02}", off < 0 ? '-' : '+', std::abs(off) / 60, std::abs(off) % 60);
  for (auto _ : state) {
    // Only the milliseconds come from this reading; date, hour, minute and second stay those of
    // tm, converted before the loop.
    auto t = std::chrono::system_clock::now();
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
    // Clearing keeps the capacity, so later lines reuse the storage of the first.
    buf.clear();
    fmt::format_to(std::back_inserter(buf),
                   "{{\"UpdatablePod\":\"{}\",\"attempt\":{},\"controller\":\"{}\",\"dry\":{},"
                   "\"error\":\"{}\",\"level\":\"{}\",\"msg\":\"{}\",\"time\":\"{:%Y-%m-%dT%H:%M:%S}"
                   ".{:03}{}\"}}\n",
                   "default/web-0", 3, "updatablepod", false, "unable to fetch pod: pods \\\"web-0\\\" not found",
                   "info", "unable to update pod", tm, ms % 1000, zone);
    (void)sink.Write(std::string_view(buf.data(), buf.size()));
  }
  benchmark::DoNotOptimize(sink.bytes_);
}
BENCHMARK(BM_FmtSameLine);

using kelp::bench::RatioReporter;

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  int status = reporter.Failed() ? 1 : 0;
  // The ratio is 0 when either benchmark was filtered out or failed; then no verdict is printed
  // and the status rests on Failed() alone. For example, 1500 ns against 600 ns prints 2.50x and
  // passes.
  if (const double ratio = reporter.Ratio("BM_JsonEntryFiveFields", "BM_FmtSameLine"); ratio > 0) {
    std::printf("json entry, five fields / same line with fmt: %.2fx (goal: at most 3x) %s\n", ratio,
                ratio <= 3.0 ? "ok" : "MISSED");
    if (ratio > 3.0) status = 1;
  }
  return status;
}
