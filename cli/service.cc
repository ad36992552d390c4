// The service lifecycle: the start and stop hooks and the profiling flags that only services
// (root type "service") get, the signal-handling task, and the profiling server switch.
#include <csignal>

#include "cli/internal/framework.h"
#include "cli/log/logger.h"
#include "version/version.h"

namespace kelp::cli::internal {

void initProfiling() {
  Command& root = *state().root;
  root.PersistentFlags().String(key({"debug", "address"}), "", "localhost:10001",
                                "Listen address of the runtime profiling server; sending the USR2 "
                                "signal to the process toggles the server on and off");
  root.PersistentFlags().Bool(key({"debug", "autostart"}), "", false,
                              "Start the runtime profiling server automatically");
}

namespace {

// The start or stop message at warning level, then the build information at trace level.
void announce(std::string_view verb, const Command& cmd) {
  logger().WithField("version", version::Version).Warningf("{} {}...", verb, cmd.Name());
  logger()
      .WithFields({{"version", version::Version},
                   {"builder", version::Builder},
                   {"builderextra", version::BuilderExtra},
                   {"builddate", version::BuildDate},
                   {std::string(version::ToolchainName), version::ToolchainVersion()}})
      .Trace("verbose version info");
}

}  // namespace

Error daemonPreRunE(Command& cmd, const std::vector<std::string>&) {
  announce("starting", cmd);
  return {};
}

Error daemonPostRunE(Command& cmd, const std::vector<std::string>&) {
  announce("stopping", cmd);
  return {};
}

namespace {

profiling::ProfilingServer& profilingServer() {
  State& s = state();
  if (!s.profiling) {
    s.profiling = std::make_unique<profiling::ProfilingServer>(
        [] {
          return state().settings->GetString(key({"debug", "address"}));
        },
        logger());
  }
  return *s.profiling;
}

void onSignal(Command& cmd, int sig) {
  logger().WithField("sig", log::Signal(sig)).Info("received signal");
  const bool service = Is(cmd, "service");
  if (sig == SIGINT || sig == SIGTERM) {
    std::vector<std::function<void()>> hooks;
    {
      auto& h = shutdownHooks();
      std::lock_guard lock(h.mu);
      hooks = h.hooks;
    }
    for (const auto& hook : hooks) hook();
    if (Error err = GracefulShutdown(cmd)) {
      logger().WithError(err).Fatalf("unable to stop {}", cmd.Name());
      return;
    }
    if (service) closeProfiling();
    logger().Exit(0);
    return;
  }
  if (sig == SIGUSR2 && service) toggleProfiling();
}

}  // namespace

void startProfiling() { profilingServer().Start(); }
void closeProfiling() { profilingServer().Close(); }
void toggleProfiling() { profilingServer().Toggle(); }
void autostartProfiling() { profilingServer().Autostart(state().settings->GetBool(key({"debug", "autostart"}))); }

void handleSignals(Command& cmd) {
  State& s = state();
  if (s.signalQueue) return;  // one task per process
  auto handle = [&cmd](int sig) { onSignal(cmd, sig); };
  s.signalQueue = std::make_unique<signals::SignalQueue>(
      std::map<int, signals::SignalQueue::Handler>{{SIGINT, handle}, {SIGTERM, handle}, {SIGUSR2, handle}},
      [](int sig) { logger().WithField("sig", log::Signal(sig)).Debug("signal dropped: one is already waiting"); },
      // On the task's thread before any signal, so that starting and toggling never overlap.
      [&cmd] {
        if (Is(cmd, "service")) autostartProfiling();
      });
}

}  // namespace kelp::cli::internal
