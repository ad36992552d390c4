// The kelp-ctrl command: its texts, its persistent flags and its run function, which connects
// to the cluster, builds the controller manager, plugs in the admission webhook, the readiness
// check and the UpdatablePod reconciler, and runs the manager until the process is told to stop.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "base/error/error.h"
#include "cli/command/command.h"
#include "cli/log/logger.h"
#include "kube/api/scheme.h"

namespace kelp::cmd {

// What the run function needs besides the settings. Created during start-up, before the
// command line is parsed, and only read afterwards.
struct Program {
  // The type scheme shared by the manager, the client, the reconciler and the webhook.
  std::shared_ptr<const kube::api::Scheme> scheme;
  // The program's log entry.
  log::Entry log{log::Standard()};
};

// Gives root its use line, help texts, example, the controller's persistent flags (in their
// documented order) and rootCmdRunE bound to program.
void SetupRootCommand(cli::Command& root, Program program);

// The run function. Reads everything from the framework's settings and ignores cmd's
// arguments; blocks in the manager and returns success only once the manager stopped without
// error. Every failure is returned at once, wrapped with what was being done.
kelp::Error rootCmdRunE(const Program& program, cli::Command& cmd, const std::vector<std::string>& args);

}  // namespace kelp::cmd
