// The completion request command that shell completion scripts call at completion time.
#include <sstream>

#include "cli/command/command.h"

namespace kelp::cli {
namespace {

// These numbers form the last line of the reply, after a colon. The bash script tests bit 4 of it
// and falls back to file names only when that bit is clear and no candidate is left.
constexpr int kDirectiveDefault = 0;
constexpr int kDirectiveNoFileComp = 4;

const char* directiveName(int d) {
  return d == kDirectiveNoFileComp ? "ShellCompDirectiveNoFileComp" : "ShellCompDirectiveDefault";
}

bool hasPrefix(std::string_view s, std::string_view prefix) { return s.rfind(prefix, 0) == 0; }

// Whether arg is a flag that waits for its value in the next argument.
bool awaitsValue(const Command& cmd, const std::string& arg) {
  // A word with '=' already carries its value, and a lone "-" names no flag. Shorthands match only
  // in the two-character form, such as "-c".
  if (arg.find('=') != std::string::npos || arg.size() < 2 || arg[0] != '-') return false;
  for (const Flag* f : cmd.AllFlags()) {
    bool named = arg[1] == '-' ? arg.substr(2) == f->Name() : arg.size() == 2 && arg.substr(1) == f->Shorthand();
    if (named) return !f->TakesNoValue();
  }
  return false;
}

// Treats the last argument as the word still being typed and the ones before it as settled. For
// {"config", "show", "y"} the partial word is "y", and Find resolves the command from {"config",
// "show"}, leaving in rest what it did not consume.
int complete(Command& root, std::vector<std::string> args, std::vector<std::string>& out, std::ostream& err) {
  std::string partial = args.empty() ? "" : args.back();
  if (!args.empty()) args.pop_back();
  std::vector<std::string> rest;
  Command& cmd = root.Find(args, &rest);
  cmd.InitDefaultHelpFlag();
  // The partial word is this flag's value, so no candidates are added and the default directive
  // leaves file names to the shell. This returns before ParseFlags sees a flag whose value is not
  // there yet.
  if (!rest.empty() && awaitsValue(cmd, rest.back())) return kDirectiveDefault;
  // Text that ParseFlags writes is dropped here so that it cannot mix with the reply.
  std::ostringstream ignored;
  auto positional = ParseFlags(rest, cmd.AllFlags(), ignored);
  if (!positional.ok()) {
    err << "Error while parsing flags: " << positional.error().message() << "\n";
    return kDirectiveDefault;
  }
  if (hasPrefix(partial, "-") && partial.find('=') == std::string::npos) {
    for (const Flag* f : cmd.AllFlags()) {
      // A flag already given on the line is not offered again, except for string lists.
      if (f->hidden || (f->Changed() && f->kind() != FlagKind::kStringList)) continue;
      if (hasPrefix("--" + f->Name(), partial)) out.push_back("--" + f->Name() + "\t" + f->Usage());
      if (!f->Shorthand().empty() && !f->shorthandHidden && hasPrefix("-" + f->Shorthand(), partial)) {
        out.push_back("-" + f->Shorthand() + "\t" + f->Usage());
      }
    }
    return kDirectiveNoFileComp;
  }
  int directive = kDirectiveDefault;
  // Subcommands and valid arguments are candidates for the first positional only. Later
  // positionals get the default directive.
  if (positional->empty()) {
    for (const Command* c : cmd.Commands()) {
      bool offered = c->IsAvailableCommand() || (c->Name() == "help" && c->Parent() == &root);
      if (!offered) continue;
      // Set before the prefix test, so a command with offered subcommands suppresses file names
      // even when none matches. Valid arguments below suppress them only on a match.
      directive = kDirectiveNoFileComp;
      if (hasPrefix(c->Name(), partial)) out.push_back(c->Name() + "\t" + c->shortHelp);
    }
    for (const auto& v : cmd.validArgs) {
      if (hasPrefix(v, partial)) {
        out.push_back(v);
        directive = kDirectiveNoFileComp;
      }
    }
  }
  return directive;
}

}  // namespace

void Command::InitCompleteCmd() {
  for (const auto& c : children_) {
    if (c->Name() == "__complete") return;
  }
  auto cmd = std::make_unique<Command>("__complete [command-line]");
  cmd->aliases = {"__completeNoDesc"};
  cmd->hidden = true;
  // The arguments are another command's line. Flags in it must reach complete() as plain words.
  cmd->disableFlagParsing = true;
  cmd->shortHelp = "Request shell completion choices for the specified command-line";
  cmd->run = [](Command& self, const std::vector<std::string>& args) -> Error {
    Command& root = self.Root();
    std::vector<std::string> out;
    int directive = complete(root, args, out, self.ErrOrStderr());
    bool descriptions = true;
    for (const auto& a : root.executedArgs_) {
      // Both names run this function, so the first of them among the executed words tells which
      // was called. Stopping there keeps later words of the completed line from changing the
      // answer.
      if (a == "__completeNoDesc") descriptions = false;
      if (a == "__complete" || a == "__completeNoDesc") break;
    }
    std::ostream& o = self.OutOrStdout();
    for (std::string c : out) {
      // The protocol is one candidate per line. "config\tManage configuration options" becomes
      // "config" without descriptions, and a multi-line text keeps only its first line.
      if (!descriptions) c = c.substr(0, c.find('\t'));
      c = c.substr(0, c.find('\n'));
      while (!c.empty() && (c.back() == ' ' || c.back() == '\t')) c.pop_back();
      o << c << "\n";
    }
    o << ":" << directive << "\n";
    self.ErrOrStderr() << "Completion ended with directive: " << directiveName(directive) << "\n";
    return {};
  };
  AddCommand(std::move(cmd));
}

}  // namespace kelp::cli
