// The parts of the framework that only services (root type "service") get: the start and stop
// hooks and the profiling flags.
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

}  // namespace kelp::cli::internal
