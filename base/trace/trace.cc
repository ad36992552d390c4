/*
 * Collects finished spans in one process-wide buffer and formats them as JSON when the trace
 * stops. A span copies its texts in begin and becomes an Event in end, on the thread that ends it.
 * gRecording is the cheap check made without a lock when a span is created; running, read under
 * the recorder's mutex, decides whether an event is stored. StartTrace empties the buffer and
 * StopTrace takes it away.
 */
#include "base/trace/trace.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <set>

namespace kube::trace {
namespace internal {

// Relaxed access is enough because no other data is published through this flag: a span that saw
// an outdated value is settled by running in end.
std::atomic<bool> gRecording{false};

struct SpanData {
  std::string name;
  std::string category;
  std::vector<std::pair<std::string, std::string>> args;
  std::chrono::steady_clock::time_point start;
};

// The header only declares SpanData, so the delete has to stand here, where the type is complete.
void SpanDataDeleter::operator()(SpanData* data) const noexcept { delete data; }

}  // namespace internal

namespace {

struct Event {
  std::string name;
  std::string category;
  std::vector<std::pair<std::string, std::string>> args;
  std::int64_t startNs;
  std::int64_t durationNs;
  int tid;
};

struct Recorder {
  std::mutex mu;
  bool running = false;       // guarded by mu
  std::vector<Event> events;  // guarded by mu
  std::size_t dropped = 0;    // guarded by mu
};

Recorder& theRecorder() {
  static auto* recorder = new Recorder;  // never destroyed: spans may end during exit
  return *recorder;
}

// The system call is made once per thread and its result kept.
int threadId() {
  thread_local const int tid = static_cast<int>(::syscall(SYS_gettid));
  return tid;
}

std::int64_t nanos(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
}

// Length of the valid UTF-8 sequence at s[i], or 0.
std::size_t utf8Length(std::string_view s, std::size_t i) {
  // char may be signed, so bytes from 0x80 up would otherwise compare as negative.
  auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = byte(i);
  std::size_t n = c >= 0xF0 && c <= 0xF4 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 && c <= 0xDF ? 2 : 0;
  // A sequence cut off by the end of the string is rejected before its missing bytes are read.
  if (n == 0 || i + n > s.size()) return 0;
  for (std::size_t k = 1; k < n; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) return 0;
  }
  // The continuation check alone would accept E0 80 AF, a three-byte spelling of "/". Its second
  // byte 0x80 is below 0xA0, so the result is 0.
  if (n == 3 && c == 0xE0 && byte(i + 1) < 0xA0) return 0;   // overlong
  if (n == 3 && c == 0xED && byte(i + 1) >= 0xA0) return 0;  // surrogate
  if (n == 4 && c == 0xF0 && byte(i + 1) < 0x90) return 0;   // overlong
  if (n == 4 && c == 0xF4 && byte(i + 1) >= 0x90) return 0;  // above U+10FFFF
  return n;
}

// Appends s as a JSON string; bytes that are not UTF-8 become U+FFFD.
void appendString(std::string& out, std::string_view s) {
  out += '"';
  for (std::size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
      ++i;
    } else if (c < 0x20) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", c);
      out += buf;
      ++i;
    } else if (c < 0x80) {
      out += static_cast<char>(c);
      ++i;
    } else if (std::size_t n = utf8Length(s, i); n > 0) {
      out.append(s.substr(i, n));
      i += n;
    } else {
      out += "\xEF\xBF\xBD";
      // Skips just the one bad byte, so valid text right after it is kept.
      ++i;
    }
  }
  out += '"';
}

// Microseconds with three decimals, from nanoseconds.
void appendMicros(std::string& out, std::int64_t ns) {
  char buf[32];
  // Integer arithmetic keeps every nanosecond: 1234567 gives 1234.567 and 5 gives 0.005. The zero
  // padding is what makes the latter right.
  std::snprintf(buf, sizeof buf, "%lld.%03lld", static_cast<long long>(ns / 1000), static_cast<long long>(ns % 1000));
  out += buf;
}

// A thread that has ended has no comm file any more; the read then leaves name empty and the
// result is, for example, "thread 42".
std::string threadName(int tid) {
  std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/comm");
  std::string name;
  std::getline(in, name);
  return name.empty() ? "thread " + std::to_string(tid) : name;
}

}  // namespace

void Span::begin(std::string_view name, std::string_view category, std::initializer_list<Arg> args) {
  data_.reset(new internal::SpanData{std::string(name), std::string(category), {}, {}});
  data_->args.reserve(args.size());
  for (const auto& [k, v] : args) data_->args.emplace_back(k, v);
  // Read last, so the time spent copying the texts is not part of the span.
  data_->start = std::chrono::steady_clock::now();
}

void Span::addArg(std::string_view key, std::string_view value) { data_->args.emplace_back(key, value); }

void Span::end() {
  // Read before the lock is taken, so waiting for other threads does not lengthen the span.
  auto end = std::chrono::steady_clock::now();
  internal::SpanData& d = *data_;
  Recorder& r = theRecorder();
  std::lock_guard lock(r.mu);
  if (!r.running) return;  // the trace stopped while the span ran
  if (r.events.size() >= kMaxEvents) {
    ++r.dropped;
    return;
  }
  // The texts can be moved out because end is called only from the destructor, which then frees
  // data_.
  r.events.push_back(Event{std::move(d.name), std::move(d.category), std::move(d.args), nanos(d.start),
                           nanos(end) - nanos(d.start), threadId()});
}

kelp::Error StartTrace() {
  Recorder& r = theRecorder();
  std::lock_guard lock(r.mu);
  if (r.running) return kelp::Error::New("a trace is already running");
  r.running = true;
  r.events.clear();
  r.dropped = 0;
  internal::gRecording.store(true, std::memory_order_relaxed);
  return {};
}

std::string StopTrace() {
  std::vector<Event> events;
  std::size_t dropped = 0;
  {
    Recorder& r = theRecorder();
    std::lock_guard lock(r.mu);
    internal::gRecording.store(false, std::memory_order_relaxed);
    r.running = false;
    // Taking the events out under the lock lets the slow formatting run without it; spans that end
    // meanwhile find running false and return.
    events.swap(r.events);
    dropped = r.dropped;
  }
  const std::string pid = std::to_string(::getpid());
  std::string out = "{\"traceEvents\":[";
  std::set<int> tids;
  bool first = true;
  for (const Event& e : events) {
    if (!first) out += ',';
    first = false;
    tids.insert(e.tid);
    out += "{\"name\":";
    appendString(out, e.name);
    out += ",\"cat\":";
    appendString(out, e.category);
    out += ",\"ph\":\"X\",\"ts\":";
    appendMicros(out, e.startNs);
    out += ",\"dur\":";
    appendMicros(out, e.durationNs);
    out += ",\"pid\":" + pid + ",\"tid\":" + std::to_string(e.tid);
    if (!e.args.empty()) {
      out += ",\"args\":{";
      for (std::size_t i = 0; i < e.args.size(); ++i) {
        if (i > 0) out += ',';
        appendString(out, e.args[i].first);
        out += ':';
        appendString(out, e.args[i].second);
      }
      out += '}';
    }
    out += '}';
  }
  for (int tid : tids) {
    // first carries over from the loop above, so a comma follows the last span event. With no
    // events there are no thread ids either, and the array stays empty.
    if (!first) out += ',';
    first = false;
    out += "{\"name\":\"thread_name\",\"ph\":\"M\",\"pid\":" + pid + ",\"tid\":" + std::to_string(tid) +
           ",\"args\":{\"name\":";
    appendString(out, threadName(tid));
    out += "}}";
  }
  out += "],\"displayTimeUnit\":\"ms\",\"otherData\":{\"droppedEvents\":\"" + std::to_string(dropped) + "\"}}";
  return out;
}

}  // namespace kube::trace
