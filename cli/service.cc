// The parts of the framework that only services (root type "service") get: the start and stop
// hooks and the profiling flags.
#include "cli/internal/framework.h"

namespace kelp::cli::internal {

void initProfiling() {
  Command& root = *state().root;
  root.PersistentFlags().String(key({"debug", "address"}), "", "localhost:10001",
                                "Listen address of the runtime profiling server; sending the USR2 "
                                "signal to the process toggles the server on and off");
  root.PersistentFlags().Bool(key({"debug", "autostart"}), "", false,
                              "Start the runtime profiling server automatically");
}

Error daemonPreRunE(Command&, const std::vector<std::string>&) { return {}; }

Error daemonPostRunE(Command&, const std::vector<std::string>&) { return {}; }

}  // namespace kelp::cli::internal
