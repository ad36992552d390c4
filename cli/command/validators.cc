/*
 * Builds the checks on positional arguments that commands keep in their args field. Each factory
 * returns a callable that gives an empty Error when the arguments pass and a message for the user
 * otherwise. Limits and nested checks are captured by value, so a validator does not depend on the
 * call that made it, and MatchAll combines several into one.
 */
#include <algorithm>

#include "cli/command/command.h"
#include "cli/internal/text.h"

namespace kelp::cli {

using internal::Quote;

Command::ArgsFunc NoArgs() {
  return [](const Command& cmd, const std::vector<std::string>& args) -> Error {
    if (args.empty()) return {};
    // Suggestions are looked up only if there are subcommands the word could have meant.
    std::string suggestions = cmd.HasSubCommands() ? cmd.FindSuggestions(args[0]) : "";
    return Error::New("unknown command " + Quote(args[0]) + " for " + Quote(cmd.CommandPath()) + suggestions);
  };
}

Command::ArgsFunc ArbitraryArgs() {
  return [](const Command&, const std::vector<std::string>&) -> Error { return {}; };
}

Command::ArgsFunc ExactArgs(int n) {
  return [n](const Command&, const std::vector<std::string>& args) -> Error {
    if (static_cast<int>(args.size()) == n) return {};
    return Errorf("accepts {} arg(s), received {}", n, args.size());
  };
}

Command::ArgsFunc MinimumNArgs(int n) {
  return [n](const Command&, const std::vector<std::string>& args) -> Error {
    if (static_cast<int>(args.size()) >= n) return {};
    return Errorf("requires at least {} arg(s), only received {}", n, args.size());
  };
}

Command::ArgsFunc MaximumNArgs(int n) {
  return [n](const Command&, const std::vector<std::string>& args) -> Error {
    if (static_cast<int>(args.size()) <= n) return {};
    return Errorf("accepts at most {} arg(s), received {}", n, args.size());
  };
}

Command::ArgsFunc OnlyValidArgs() {
  return [](const Command& cmd, const std::vector<std::string>& args) -> Error {
    // A command without a list of valid arguments accepts everything.
    if (cmd.validArgs.empty()) return {};
    std::vector<std::string> valid;
    valid.reserve(cmd.validArgs.size());
    // An entry may carry a description after a tab, and only the part before it is compared.
    // Without a tab, find returns npos and substr keeps the whole entry.
    for (const auto& v : cmd.validArgs) valid.push_back(v.substr(0, v.find('\t')));
    for (const auto& a : args) {
      if (std::find(valid.begin(), valid.end(), a) == valid.end()) {
        return Error::New("invalid argument " + Quote(a) + " for " + Quote(cmd.CommandPath()) +
                          cmd.FindSuggestions(args[0]));
      }
    }
    return {};
  };
}

Command::ArgsFunc MatchAll(std::vector<Command::ArgsFunc> validators) {
  return [validators = std::move(validators)](const Command& cmd, const std::vector<std::string>& args) -> Error {
    // The first failing check supplies the message, so order matters. An empty list accepts
    // everything.
    for (const auto& v : validators) {
      if (Error e = v(cmd, args)) return e;
    }
    return {};
  };
}

}  // namespace kelp::cli
