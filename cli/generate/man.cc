// Man pages in roff with the man macros.
#include <algorithm>
#include <cstdio>

#include "cli/generate/doc.h"
#include "cli/generate/internal/pages.h"
#include "cli/internal/text.h"

namespace kelp::cli::generate {
namespace {

using internal::PagePath;

// Text for a roff line: backslashes escaped, non-ASCII characters as \[uXXXX].
std::string escape(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c == '\\') {
      out += "\\e";
    } else if (c < 0x80) {
      out += static_cast<char>(c);
    } else {
      size_t len = (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 1;
      char32_t cp = len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
      bool ok = len > 1 && i + len <= s.size();
      for (size_t k = 1; ok && k < len; ++k) {
        unsigned char cc = static_cast<unsigned char>(s[i + k]);
        ok = (cc & 0xC0) == 0x80;
        cp = (cp << 6) | (cc & 0x3F);
      }
      if (!ok) {
        out += "\\[uFFFD]";
        continue;
      }
      char buf[16];
      std::snprintf(buf, sizeof buf, "\\[u%04X]", static_cast<unsigned>(cp));
      out += buf;
      i += len - 1;
    }
  }
  return out;
}

// Text with break points (\:) inside long words, so that a long URL or path can be broken
// across lines in fill mode instead of running over the margin.
std::string breakable(std::string_view s) {
  constexpr size_t kSoft = 20, kHard = 40;
  std::string out;
  size_t run = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 1;
    len = std::min(len, s.size() - i);
    out += escape(s.substr(i, len));
    i += len - 1;
    run = c == ' ' || c == '\t' ? 0 : run + 1;
    bool soft = std::string_view("/-_.,:=&?").find(static_cast<char>(c)) != std::string_view::npos;
    if ((soft && run >= kSoft) || run >= kHard) {
      out += "\\:";
      run = 0;
    }
  }
  return out;
}

// One input line of filled text; a line that would start with a control character is
// protected.
std::string line(std::string_view s) {
  std::string e = breakable(s);
  if (!e.empty() && (e[0] == '.' || e[0] == '\'')) e = "\\&" + e;
  return e + "\n";
}

// A dashed option name with real minus signs, so that it can be copied from the page.
std::string option(std::string_view s) {
  std::string out;
  for (char c : escape(s)) {
    if (c == '-') {
      out += "\\-";
    } else {
      out += c;
    }
  }
  return out;
}

std::string quoted(std::string_view s) {
  std::string out = "\"";
  for (char c : escape(s)) {
    if (c == '"') {
      out += "\\(dq";
    } else {
      out += c;
    }
  }
  return out + "\"";
}

// Paragraphs of plain text: empty lines start new paragraphs, leading blanks keep the layout
// of indented lines.
std::string paragraphs(std::string_view text) {
  std::string out = ".PP\n";
  bool blank = false;
  for (const std::string& l : cli::internal::Split(text, "\n")) {
    if (cli::internal::TrimSpace(l).empty()) {
      blank = true;
      continue;
    }
    if (blank) out += ".PP\n";
    blank = false;
    if (l[0] == ' ' || l[0] == '\t') out += ".br\n";
    out += line(l);
  }
  return out;
}

std::string flags(const std::vector<Flag*>& list) {
  std::string out;
  for (const Flag* f : list) {
    out += ".PP\n";
    if (!f->Shorthand().empty() && !f->shorthandHidden) {
      out += "\\fB" + option("-" + f->Shorthand()) + "\\fP, ";
    }
    out += "\\fB" + option("--" + f->Name()) + "\\fP";
    std::string def = f->kind() == FlagKind::kString ? cli::internal::Quote(f->DefaultText()) : f->DefaultText();
    def = "=" + escape(def);
    if (f->TakesNoValue()) def = "[" + def + "]";
    out += def + "\n.RS\n";
    out += f->Usage().empty() ? "" : paragraphs(f->Usage()).substr(4);
    out += ".RE\n";
  }
  return out;
}

}  // namespace

std::string ManPage(Command& cmd, const ManHeader& h) {
  cmd.InitDefaultHelpFlag();
  // No hyphenation before the title and again after it, since the title macro resets it.
  std::string out = ".nh\n";
  out += ".TH " + quoted(h.title) + " " + quoted(h.section) + " " + quoted(h.date) + " " + quoted(h.source) + " " +
         quoted(h.manual) + "\n.nh\n.ad l\n";
  out += ".SH NAME\n" + escape(PagePath(cmd, "-")) + " \\- " + line(cmd.shortHelp);
  out += ".SH SYNOPSIS\n\\fB" + breakable(cmd.UseLine()) + "\\fP\n";
  out += ".SH DESCRIPTION\n" + paragraphs(cmd.longHelp.empty() ? cmd.shortHelp : cmd.longHelp);
  std::vector<Flag*> own = internal::VisibleFlags(cmd.LocalFlags());
  if (!own.empty()) out += ".SH OPTIONS\n" + flags(own);
  std::vector<Flag*> inherited = internal::VisibleFlags(cmd.InheritedFlags());
  if (!inherited.empty()) out += ".SH OPTIONS INHERITED FROM PARENT COMMANDS\n" + flags(inherited);
  if (!cmd.example.empty()) {
    out += ".SH EXAMPLE\n.PP\n.RS\n.nf\n";
    for (const std::string& l : cli::internal::Split(cmd.example, "\n")) {
      std::string e = escape(l);
      out += (!e.empty() && (e[0] == '.' || e[0] == '\'') ? "\\&" : "") + e + "\n";
    }
    out += ".fi\n.RE\n";
  }
  std::vector<Command*> children = internal::DocumentedChildren(cmd);
  if (cmd.Parent() || !children.empty()) {
    std::vector<std::string> refs;
    if (cmd.Parent()) refs.push_back("\\fB" + escape(PagePath(*cmd.Parent(), "-")) + "(" + h.section + ")\\fP");
    for (const Command* c : children) {
      refs.push_back("\\fB" + escape(PagePath(*c, "-")) + "(" + h.section + ")\\fP");
    }
    out += ".SH SEE ALSO\n.PP\n" + cli::internal::Join(refs, ", ") + "\n";
  }
  return out;
}

Error GenManTree(Command& cmd, const ManHeader& header, const std::string& dir, const std::string& separator) {
  return internal::WalkDocumented(cmd, [&](Command& c) -> Error {
    std::string name = PagePath(c, separator) + "." + header.section;
    return internal::WritePage(dir + "/" + name, ManPage(c, header));
  });
}

}  // namespace kelp::cli::generate
