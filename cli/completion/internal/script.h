// Helpers shared by the completion script generators.
#pragma once

#include <ostream>
#include <string>
#include <string_view>

#include "base/error/error.h"

namespace kelp::cli::completion::internal {

// A name usable in shell function names: every character other than a letter, digit or
// underscore becomes an underscore.
std::string FunctionName(std::string_view program);
// The text in single quotes for POSIX shells and zsh.
std::string ShellQuote(std::string_view s);
// Replaces every "@KEY@" of tmpl by value.
std::string Fill(std::string tmpl, std::string_view key, std::string_view value);
// Writes text and reports a failed write.
Error Write(std::ostream& out, std::string_view text);

}  // namespace kelp::cli::completion::internal
