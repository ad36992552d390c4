/*
 * Holds the text helpers for building a completion script: making names and strings fit for shell
 * code, filling template markers and writing the result.
 */
#include "cli/completion/internal/script.h"

namespace kelp::cli::completion::internal {

std::string FunctionName(std::string_view program) {
  std::string out;
  for (char c : program) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    out += ok ? c : '_';
  }
  return out;
}

std::string ShellQuote(std::string_view s) {
  std::string out = "'";
  for (char c : s) {
    // Single quotes allow no escapes inside, so the quote is closed, escaped and reopened: it's
    // becomes 'it'\''s'.
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

std::string Fill(std::string tmpl, std::string_view key, std::string_view value) {
  const std::string marker = "@" + std::string(key) + "@";
  // Resuming after the inserted value keeps a value that contains its own marker from looping
  // forever.
  for (size_t pos = tmpl.find(marker); pos != std::string::npos; pos = tmpl.find(marker, pos + value.size())) {
    tmpl.replace(pos, marker.size(), value);
  }
  return tmpl;
}

Error Write(std::ostream& out, std::string_view text) {
  out << text;
  // Flushing brings out delayed write errors before the check.
  out.flush();
  if (!out.good()) return Error::New("unable to write the completion script");
  return {};
}

}  // namespace kelp::cli::completion::internal
