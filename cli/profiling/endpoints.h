// The handlers of the profiling server, all below kPrefix:
//
//   /debug/pprof/                  index page (HTML) listing the profiles
//   /debug/pprof/cmdline           the command line, arguments separated by NUL bytes
//   /debug/pprof/profile?seconds=N CPU profile over N seconds (default 30), gperftools format
//   /debug/pprof/heap              tcmalloc's heap sample (501 when not running on tcmalloc)
//   /debug/pprof/threads           the stack of every thread, as text
//   /debug/pprof/symbol            GET: "num_symbols: N"; POST "0x1+0x2": one "0x1 name" per line
//   /debug/pprof/trace?seconds=N   spans recorded over N seconds (default 1), Chrome trace JSON
//
// A malformed "seconds" gets 400. One CPU profile and one trace at a time per process; a
// second one meanwhile gets 500.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string_view>

#include "base/http/handler_registry.h"

namespace kelp::cli::profiling {

inline constexpr std::string_view kPrefix = "/debug/pprof/";

class Endpoints : public std::enable_shared_from_this<Endpoints> {
 public:
  static std::shared_ptr<Endpoints> Create() { return std::shared_ptr<Endpoints>(new Endpoints); }

  // Adds the endpoints to registry; the handlers keep this object alive.
  void Register(kube::runtime::http::HandlerRegistry& registry);

  // Ends the periods of profiles and traces in progress at once (they answer 503) and makes
  // later ones fail the same way. Used when the server closes.
  void Cancel();

  // Waits for period; false when cancelled.
  bool Wait(std::chrono::nanoseconds period);

 private:
  Endpoints() = default;
  kube::runtime::http::Response serve(const kube::runtime::http::Request& request);

  std::stop_source cancel_;
  std::mutex mu_;
  std::condition_variable_any cv_;
};

}  // namespace kelp::cli::profiling
