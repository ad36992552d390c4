// Markdown pages, one per documented command, linked by their file names.
#include "cli/generate/doc.h"
#include "cli/generate/internal/pages.h"
#include "cli/internal/text.h"

namespace kelp::cli::generate {
namespace {

// The target must match the file name GenMarkdownTree builds, with the same "_" separator and
// ".md" ending, or the links between pages break.
std::string link(const Command& c) {
  return "[" + c.CommandPath() + "](" + internal::PagePath(c, "_") + ".md)\t - " + c.shortHelp;
}

}  // namespace

// A command without a parent is documented even when it is not available itself, so the walk's
// starting page can be linked from its children.
bool IsDocumented(const Command& cmd) { return !cmd.Parent() || cmd.IsAvailableCommand(); }

std::string MarkdownPage(Command& cmd) {
  // Comes before the flags are collected, so that a help flag added here can be listed.
  cmd.InitDefaultHelpFlag();
  std::string out = "## " + cmd.CommandPath() + "\n\n" + cmd.shortHelp + "\n\n";
  if (!cmd.longHelp.empty()) out += "### Synopsis\n\n" + cmd.longHelp + "\n\n";
  if (cmd.Runnable()) out += "```\n" + cmd.UseLine() + "\n```\n\n";
  if (!cmd.example.empty()) out += "### Examples\n\n```\n" + cmd.example + "\n```\n\n";
  std::vector<Flag*> own = internal::VisibleFlags(cmd.LocalFlags());
  // The closing fence follows directly, so the usage text has to end with a newline.
  if (!own.empty()) out += "### Options\n\n```\n" + FlagUsages(own) + "```\n\n";
  std::vector<Flag*> inherited = internal::VisibleFlags(cmd.InheritedFlags());
  if (!inherited.empty()) {
    out += "### Options inherited from parent commands\n\n```\n" + FlagUsages(inherited) + "```\n\n";
  }
  std::vector<Command*> children = internal::DocumentedChildren(cmd);
  if (cmd.Parent() || !children.empty()) {
    out += "### SEE ALSO\n\n";
    if (cmd.Parent()) out += "* " + link(*cmd.Parent()) + "\n";
    for (const Command* c : children) out += "* " + link(*c) + "\n";
    out += "\n";
  }
  return out;
}

// The directory must exist already, because WritePage creates only the file.
Error GenMarkdownTree(Command& cmd, const std::string& dir) {
  return internal::WalkDocumented(cmd, [&](Command& c) -> Error {
    return internal::WritePage(dir + "/" + internal::PagePath(c, "_") + ".md", MarkdownPage(c));
  });
}

}  // namespace kelp::cli::generate
