// A process-wide recorder of timed spans, written out as Chrome trace-event JSON (Perfetto and
// chrome://tracing open it).
//
//   kube::trace::Span span("reconcile", "updatablepod", {{"name", key}});
//
// While no trace is running a span costs one relaxed atomic load: it copies nothing and records
// nothing. While a trace runs, each span that ends records one complete event ("ph": "X") with
// its start and duration in microseconds, the process id and the thread id, into a bounded
// buffer; events beyond the bound are counted and dropped. Safe from any thread.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error/error.h"

namespace kube::trace {

namespace internal {
extern std::atomic<bool> gRecording;
struct SpanData;
struct SpanDataDeleter {
  void operator()(SpanData* data) const noexcept;
};
}  // namespace internal

// True while a trace is running.
inline bool Recording() noexcept { return internal::gRecording.load(std::memory_order_relaxed); }

using Arg = std::pair<std::string_view, std::string_view>;

class Span {
 public:
  // name: what the span measures; category: the part of the program ("http", "reconcile").
  // args are copied only while a trace is running.
  Span(std::string_view name, std::string_view category, std::initializer_list<Arg> args = {}) {
    if (Recording()) begin(name, category, args);
  }
  ~Span() {
    if (data_) end();
  }
  Span(const Span&) = delete;
  Span& operator=(const Span&) = delete;

  // Adds an argument (a result, a status code) while the span is recording.
  void AddArg(std::string_view key, std::string_view value) {
    if (data_) addArg(key, value);
  }

 private:
  void begin(std::string_view name, std::string_view category, std::initializer_list<Arg> args);
  void end();
  void addArg(std::string_view key, std::string_view value);

  // Only while recording: what the span will record.
  std::unique_ptr<internal::SpanData, internal::SpanDataDeleter> data_;
};

// The most events one trace keeps.
inline constexpr std::size_t kMaxEvents = 1 << 17;

// Starts recording. Fails when a trace is already running (one at a time per process).
kelp::Error StartTrace();

// Stops recording and returns what was recorded as one JSON object:
//   {"traceEvents":[...],"displayTimeUnit":"ms","otherData":{"droppedEvents":"0"}}
// with a "thread_name" metadata event for every thread that recorded a span. Without a running
// trace it returns an empty trace.
std::string StopTrace();

}  // namespace kube::trace
