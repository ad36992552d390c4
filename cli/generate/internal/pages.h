// Shared pieces of the reference renderers: the walk over documented commands and page files.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "base/error/error.h"
#include "cli/command/command.h"

namespace kelp::cli::generate::internal {

// The command path with every blank replaced by separator.
std::string PagePath(const Command& cmd, const std::string& separator);
// The documented sub-commands in name order.
std::vector<Command*> DocumentedChildren(const Command& cmd);
// The visible flags (neither hidden nor deprecated) sorted by name.
std::vector<Flag*> VisibleFlags(std::vector<Flag*> flags);
// Creates or truncates path (mode 0666 before the umask) and writes text.
Error WritePage(const std::string& path, const std::string& text);
// Calls write for the documented sub-commands of cmd recursively, then for cmd itself; the
// first error ends the walk.
Error WalkDocumented(Command& cmd, const std::function<Error(Command&)>& write);

}  // namespace kelp::cli::generate::internal
