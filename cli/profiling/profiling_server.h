// The profiling server of a service: off at first, started and closed on demand (at start-up
// when asked to, and on every SIGUSR2), serving the Endpoints on its own address and thread.
//
//   ProfilingServer profiling([&] { return settings.GetString("debug-address"); });
//   profiling.Autostart(settings.GetBool("debug-autostart"));
//   ...
//   profiling.Toggle();   // on SIGUSR2
//   profiling.Close();    // on SIGINT/SIGTERM
//
// Log entries (through the given logger):
//   warning "starting profiling server"        address=<address>
//   error   "unable to start profiling server" address=<address> error=<why>  (listening failed)
//   warning "profiling server stopped"         address=<address>
//   error   "unable to stop profiling server"  address=<address> error=<why>
//
// A server whose listening failed stays the current one (the state stays on), so the next
// toggle closes it and logs the stop message.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "cli/log/logger.h"

namespace kelp::cli::profiling {

class ProfilingServer {
 public:
  using AddressFunc = std::function<std::string()>;

  // address is called at every start; its result is a "host:port" listen address, where the
  // empty text means port 80 on all interfaces.
  explicit ProfilingServer(AddressFunc address, const log::Logger& logger = log::Standard());
  // Closes a current server without logging.
  ~ProfilingServer();
  ProfilingServer(const ProfilingServer&) = delete;
  ProfilingServer& operator=(const ProfilingServer&) = delete;

  // Makes a new server the current one and serves it on its own thread. Does not wait for it
  // to listen: listening failures are logged by that thread. A current server is closed first.
  void Start();
  // Closes the current server at once: its listener and its open connections, without waiting
  // for requests in progress (running profiles and traces end with 503). Forgets it either way.
  void Close();
  // Close when on, Start when off.
  void Toggle();
  // Start when enabled.
  void Autostart(bool enabled);

  // True while there is a current server (also one that failed to listen).
  bool IsOn() const;
  // The port the current server listens on; 0 when off or not listening (yet).
  int Port() const;

  // How long Close waits for the serving thread before reporting a failure.
  static constexpr std::chrono::seconds kCloseWait{5};

 private:
  struct Running;
  void close(bool log);

  AddressFunc address_;
  const log::Logger& logger_;
  mutable std::mutex mu_;
  std::unique_ptr<Running> current_;  // guarded by mu_
};

// The listen address a setting names: the empty text means ":80".
std::string ListenAddress(const std::string& setting);

}  // namespace kelp::cli::profiling
