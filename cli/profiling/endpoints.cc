/*
 * Serves profiling data of the running process over HTTP. Register attaches the handlers, and
 * serve picks the answer from the rest of the path after the prefix: the index page, the command
 * line, symbol names, a heap sample, thread stacks, or a timed CPU profile or trace. The timed
 * ones block the request in Wait until their period ends or Cancel is called from another thread,
 * in which case they answer 503. A stop request stays in effect, so timed requests made after
 * Cancel end early too.
 */
#include "cli/profiling/endpoints.h"

#include <algorithm>
#include <charconv>
#include <cinttypes>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "base/trace/trace.h"
#include "cli/profiling/internal/cpu_profile.h"
#include "cli/profiling/internal/heap_profile.h"
#include "cli/profiling/internal/seconds.h"
#include "cli/profiling/internal/symbolizer.h"
#include "cli/profiling/internal/thread_stacks.h"

namespace kelp::cli::profiling {
namespace {

using kube::runtime::http::Request;
using kube::runtime::http::Response;

constexpr auto kDefaultProfilePeriod = std::chrono::seconds(30);
constexpr auto kDefaultTracePeriod = std::chrono::seconds(1);

struct Profile {
  std::string_view name;
  std::string_view link;
  std::string_view help;
};

// Feeds only the index page; a new entry also needs its own branch in serve. The texts go into the
// HTML as they are, so markup characters in them would be read as HTML.
constexpr Profile kProfiles[] = {
    {"cmdline", "cmdline", "The command line of this process, arguments separated by NUL bytes."},
    {"heap", "heap",
     "A sample of live heap allocations from tcmalloc (start the process with "
     "TCMALLOC_SAMPLE_PARAMETER=524288 to sample)."},
    {"profile", "profile?seconds=30",
     "CPU profile. Add ?seconds=N to profile for N seconds (default 30); then read it with "
     "pprof or google-pprof."},
    {"symbol", "symbol", "Names of program addresses (the pprof symbol protocol)."},
    {"threads", "threads", "Stack traces of all threads of the process."},
    {"trace", "trace?seconds=1",
     "A trace of the work of this process. Add ?seconds=N for N seconds (default 1); open it "
     "with Perfetto or chrome://tracing."},
};

Response html(std::string body) {
  Response r{200, {{"Content-Type", "text/html; charset=utf-8"}}, std::move(body)};
  return r;
}

// The attachment header makes browsers download the data, and nosniff keeps them from guessing
// another type. The filename is placed between quotes without escaping, so it must not contain
// any.
Response binary(std::string body, std::string_view type, std::string_view filename) {
  return Response{200,
                  {{"Content-Type", std::string(type)},
                   {"Content-Disposition", "attachment; filename=\"" + std::string(filename) + "\""},
                   {"X-Content-Type-Options", "nosniff"}},
                  std::move(body)};
}

// Takes the first value when a parameter is repeated, and gives an empty string when it is absent.
std::string firstQuery(const Request& request, std::string_view name) {
  auto values = request.QueryValues(name);
  return values.empty() ? std::string() : values.front();
}

Response index() {
  std::string body =
      "<!DOCTYPE html>\n<html>\n<head><title>/debug/pprof/</title></head>\n<body>\n"
      "<h1>/debug/pprof/</h1>\n<p>Profiles of this process:</p>\n<table>\n";
  for (const auto& p : kProfiles) {
    body += "<tr><td><a href=\"";
    body += p.link;
    body += "\">";
    body += p.name;
    body += "</a></td><td>";
    body += p.help;
    body += "</td></tr>\n";
  }
  body += "</table>\n</body>\n</html>\n";
  return html(std::move(body));
}

Response cmdline() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::ostringstream data;
  data << in.rdbuf();
  std::string args = std::move(data).str();
  // The kernel ends every argument with a NUL. Only the last one is dropped, so the others still
  // work as separators. If the file cannot be read, the answer is an empty body with status 200.
  if (!args.empty() && args.back() == '\0') args.pop_back();
  return Response{
      200, {{"Content-Type", "text/plain; charset=utf-8"}, {"X-Content-Type-Options", "nosniff"}}, std::move(args)};
}

// Answers a list of hexadecimal addresses joined by plus signs with one line per address that has
// a known name; addresses without one are left out.
Response symbol(const Request& request) {
  std::string out = "num_symbols: " + std::to_string(internal::ProgramSymbolCount()) + "\n";
  // Addresses come in the body of a POST, or in the query text of a GET.
  std::string_view input = request.body;
  // Declared outside the branch because input is only a view and the loop still reads from it
  // afterwards.
  std::string query;
  if (request.method != "POST") {
    auto q = request.target.find('?');
    query = q == std::string::npos ? "" : request.target.substr(q + 1);
    input = query;
  }
  while (!input.empty()) {
    auto plus = input.find('+');
    std::string_view word = input.substr(0, plus);
    // input moves past the word before the word is checked, so the continue below cannot loop
    // forever. Without a further plus sign, the rest was the last word.
    input = plus == std::string_view::npos ? std::string_view() : input.substr(plus + 1);
    // from_chars does not accept a 0x prefix in base 16: it would stop after the zero.
    if (word.starts_with("0x") || word.starts_with("0X")) word.remove_prefix(2);
    std::uintptr_t addr = 0;
    auto [ptr, ec] = std::from_chars(word.data(), word.data() + word.size(), addr, 16);
    // Skips words that are empty, too large for an address or not hexadecimal to the end. For
    // 1f+zz+2a, only 0x1f and 0x2a are looked up.
    if (word.empty() || ec != std::errc() || ptr != word.data() + word.size()) continue;
    if (auto sym = internal::Symbolize(addr)) {
      // Large enough for a 64-bit address: 2 characters of prefix, 16 digits, a space and the
      // closing NUL make 20.
      char hex[24];
      std::snprintf(hex, sizeof hex, "0x%" PRIxPTR " ", addr);
      out += hex + sym->name + "\n";
    }
  }
  return Response::Text(200, std::move(out));
}

Response heap() {
  auto sample = internal::HeapProfile();
  if (!sample.ok()) return Response::Text(501, sample.error().message() + "\n");
  return binary(std::move(*sample), "application/octet-stream", "heap");
}

}  // namespace

void Endpoints::Register(kube::runtime::http::HandlerRegistry& registry) {
  std::string prefix(kPrefix);
  // Relies on kPrefix ending in a slash. The redirect to the full prefix matters because the index
  // links are relative: without the final slash, heap would resolve one level too high.
  std::string bare = prefix.substr(0, prefix.size() - 1);
  registry.Handle(bare, [prefix](const Request&) { return Response{301, {{"Location", prefix}}, ""}; });
  // The handler holds a shared pointer, so this object lives at least as long as the registered
  // handler. It must already be owned by a shared_ptr when Register is called, or shared_from_this
  // throws.
  registry.HandlePrefix(prefix, [self = shared_from_this()](const Request& request) { return self->serve(request); });
}

void Endpoints::Cancel() {
  std::lock_guard lock(mu_);
  cancel_.request_stop();
  cv_.notify_all();
}

// The predicate is always false, so spurious wake-ups and plain notifications do not end the wait;
// only the timeout or a stop request does. The mutex is released while waiting, so several
// requests can wait at once. Returns false if a stop was requested, even when the period had also
// run out.
bool Endpoints::Wait(std::chrono::nanoseconds period) {
  std::unique_lock lock(mu_);
  cv_.wait_for(lock, cancel_.get_token(), period, [] { return false; });
  return !cancel_.stop_requested();
}

Response Endpoints::serve(const Request& request) {
  std::string_view name = request.path;
  // The minimum keeps the cut within the path; a path no longer than the prefix leaves an empty
  // name, which selects the index.
  name.remove_prefix(std::min(name.size(), kPrefix.size()));
  const bool read = request.method == "GET" || request.method == "HEAD";
  // Handled before the general method check because symbol lookups also accept POST, which the
  // other pages refuse.
  if (name == "symbol") {
    if (!read && request.method != "POST") return Response::Text(405, "method not allowed\n");
    return symbol(request);
  }
  if (!read) return Response::Text(405, "method not allowed\n");
  if (name.empty()) return index();
  if (name == "cmdline") return cmdline();
  if (name == "heap") return heap();
  if (name == "threads") return Response::Text(200, internal::DumpThreadStacks());
  if (name == "profile" || name == "trace") {
    auto period = internal::ParseSeconds(
        firstQuery(request, "seconds"),
        name == "profile" ? std::chrono::nanoseconds(kDefaultProfilePeriod) : kDefaultTracePeriod);
    if (!period.ok()) return Response::Text(400, period.error().message() + "\n");
    auto wait = [this](std::chrono::nanoseconds d) { return Wait(d); };
    if (name == "profile") {
      auto profile = internal::CpuProfile(*period, wait);
      // Cancellation is checked before the general failure so that a closing server answers 503
      // and not 500.
      if (profile.error().Is(internal::errProfileCancelled)) {
        return Response::Text(503, "profiling server is closing\n");
      }
      if (!profile.ok()) {
        return Response::Text(500, "could not enable cpu profiling: " + profile.error().message() + "\n");
      }
      return binary(std::move(*profile), "application/octet-stream", "profile");
    }
    if (auto err = kube::trace::StartTrace()) {
      return Response::Text(500, "could not enable tracing: " + err.message() + "\n");
    }
    bool completed = Wait(*period);
    // Stops the trace before looking at completed; returning first on cancellation would leave
    // tracing switched on.
    std::string trace = kube::trace::StopTrace();
    if (!completed) return Response::Text(503, "profiling server is closing\n");
    return binary(std::move(trace), "application/json", "trace.json");
  }
  return Response::Text(404, "unknown profile: " + std::string(name) + "\n");
}

}  // namespace kelp::cli::profiling
