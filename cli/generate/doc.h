// Command references: one man page or one markdown page per documented command of a tree.
//
// A command is documented when it is neither hidden nor deprecated, is not the built-in help
// command, and is runnable or has a documented sub-command; the root always is. The walk
// writes the pages of a command's documented sub-commands (in name order, recursively) before
// the command's own page. Files are created or truncated with mode 0666 before the umask; the
// first failure ends the walk and is returned ("open DIR/FILE: No such file or directory"),
// pages written before it stay.
#pragma once

#include <string>
#include <vector>

#include "base/error/error.h"
#include "cli/command/command.h"

namespace kelp::cli::generate {

// The man page header, one value for all pages of a run.
struct ManHeader {
  std::string title;    // the root's name in upper case
  std::string section;  // "1"
  std::string date;     // as shown on the page: "Mar 2024"
  std::string source;   // "(c) HOLDER YEARS"
  std::string manual;   // "System Manager's Manual"
};

bool IsDocumented(const Command& cmd);

// The roff page of one command.
std::string ManPage(Command& cmd, const ManHeader& header);
// Writes DIR/PATH.SECTION for every documented command below and including cmd, PATH being the
// command path with blanks replaced by separator.
Error GenManTree(Command& cmd, const ManHeader& header, const std::string& dir, const std::string& separator);

// The markdown page of one command.
std::string MarkdownPage(Command& cmd);
// Writes DIR/PATH.md for every documented command, PATH with blanks replaced by "_".
Error GenMarkdownTree(Command& cmd, const std::string& dir);

// Defines the manpage command's flags year and current-date with the current year and local
// time as defaults.
void initGenDoc(Command& manpage);

// A date in the layout "Tue, 05 Mar 2024 14:03:09 +0100"; the month and year, or an error
// `parsing time "TEXT" as "Mon, 02 Jan 2006 15:04:05 -0700": ...` for another layout.
struct ManDate {
  int year = 0;
  int month = 0;  // 1..12
};
Result<ManDate> ParseRFC2822(const std::string& text);

// Write the pages of the whole tree into the directory argument (made absolute).
Error genDocManCmdRunE(Command& cmd, const std::vector<std::string>& args);
Error genDocMdCmdRunE(Command& cmd, const std::vector<std::string>& args);

}  // namespace kelp::cli::generate
