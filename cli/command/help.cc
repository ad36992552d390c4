// Help and usage texts in the layout command-line users know from cobra-style programs.
#include <algorithm>

#include "cli/command/command.h"

namespace kelp::cli {
namespace {

constexpr size_t kMinNamePadding = 11;

// Pads but never cuts, so a string of width or more comes back unchanged.
std::string rpad(const std::string& s, size_t width) {
  return s.size() >= width ? s : s + std::string(width - s.size(), ' ');
}

std::string trimRight(std::string s) {
  while (!s.empty() && (s.back() == ' ' || s.back() == '\n' || s.back() == '\t')) s.pop_back();
  return s;
}

bool anyVisible(const std::vector<Flag*>& flags) {
  return std::any_of(flags.begin(), flags.end(), [](const Flag* f) { return !f->hidden; });
}

}  // namespace

// Builds the text section by section. Each section brings its own leading blank line and ends
// without a newline, which is why the flag tables are trimmed and a single newline is added at the
// end. Sections with nothing to show are left out entirely.
std::string Command::UsageString() {
  InitDefaultHelpFlag();
  std::string out = "Usage:";
  if (Runnable()) out += "\n  " + UseLine();
  if (HasAvailableSubCommands()) out += "\n  " + CommandPath() + " [command]";
  if (!aliases.empty()) out += "\n\nAliases:\n  " + NameAndAliases();
  if (!example.empty()) out += "\n\nExamples:\n" + example;
  std::vector<Command*> subs = Commands();
  if (HasAvailableSubCommands()) {
    // The column is at least 11 wide and grows to the longest subcommand name. Names of 4 and 15
    // characters give a column of 15, so the shorter one gets 11 spaces before the separating one.
    size_t pad = kMinNamePadding;
    for (const Command* c : subs) pad = std::max(pad, c->Name().size());
    out += "\n\nAvailable Commands:";
    for (const Command* c : subs) {
      // A command named "help" is listed even if IsAvailableCommand rejects it.
      if (c->IsAvailableCommand() || c->Name() == "help") {
        out += "\n  " + rpad(c->Name(), pad) + " " + c->shortHelp;
      }
    }
  }
  if (anyVisible(LocalFlags())) out += "\n\nFlags:\n" + trimRight(FlagUsages(LocalFlags()));
  if (anyVisible(InheritedFlags())) {
    out += "\n\nGlobal Flags:\n" + trimRight(FlagUsages(InheritedFlags()));
  }
  bool topics =
      std::any_of(subs.begin(), subs.end(), [](const Command* c) { return c->IsAdditionalHelpTopicCommand(); });
  if (topics) {
    size_t pad = kMinNamePadding;
    // Topics are listed by full command path, so their column is measured on paths instead of
    // names.
    for (const Command* c : subs) pad = std::max(pad, c->CommandPath().size());
    out += "\n\nAdditional help topics:";
    for (const Command* c : subs) {
      if (c->IsAdditionalHelpTopicCommand()) {
        out += "\n  " + rpad(c->CommandPath(), pad) + " " + c->shortHelp;
      }
    }
  }
  if (HasAvailableSubCommands()) {
    out += "\n\nUse \"" + CommandPath() + " [command] --help\" for more information about a command.";
  }
  return out + "\n";
}

std::string Command::HelpString() {
  std::string out;
  // The long text wins over the short one. With neither text, and a command that is not runnable
  // and has no subcommands, the result is an empty string.
  const std::string& text = longHelp.empty() ? shortHelp : longHelp;
  if (!text.empty()) out += trimRight(text) + "\n\n";
  if (Runnable() || HasSubCommands()) out += UsageString();
  return out;
}

}  // namespace kelp::cli
