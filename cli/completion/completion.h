// Shell completion scripts for a whole command tree.
//
// The bash script carries the tree itself: commands, aliases, flags (value-taking ones offered
// as "--name=") and valid arguments; for anything else it asks the program through the hidden
// request command ("PROG __completeNoDesc WORDS... PARTIAL"). The zsh script (with
// descriptions) and the PowerShell script (without) ask the program for every candidate.
// Hidden and deprecated commands are never offered. Each generator returns the write error.
#pragma once

#include <ostream>
#include <vector>

#include "base/error/error.h"
#include "cli/command/command.h"

namespace kelp::cli::completion {

Error GenBashCompletion(Command& root, std::ostream& out);
Error GenZshCompletion(Command& root, std::ostream& out);
Error GenPowerShellCompletion(Command& root, std::ostream& out);

// The run functions of "completion bash", "completion zsh" and "completion powershell": the
// script of the command's root on the command's output stream.
Error cmplBashCmdRunE(Command& cmd, const std::vector<std::string>& args);
Error cmplZshCmdRunE(Command& cmd, const std::vector<std::string>& args);
Error cmplPwrshCmdRunE(Command& cmd, const std::vector<std::string>& args);

}  // namespace kelp::cli::completion
