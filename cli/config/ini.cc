// INI files: "key = value" (or "key: value") lines, [section] headers, ; and # comments.
// Keys before the first section are at the top; a section's name is split into levels at the
// key delimiter. Values in double quotes lose their quotes.
#include <algorithm>

#include "cli/config/internal/codecs.h"
#include "cli/internal/text.h"

namespace kelp::cli::config::internal {
namespace {

std::string unquote(std::string_view v) {
  if (v.size() >= 2 && ((v.front() == '"' && v.back() == '"') || (v.front() == '\'' && v.back() == '\''))) {
    return std::string(v.substr(1, v.size() - 2));
  }
  return std::string(v);
}

// Wraps a value so that DecodeIni reads the same text back: comment signs, "=" and outer blanks
// call for quotes, and a value that holds a double quote or a newline gets triple quotes.
std::string quoteIfNeeded(const std::string& s) {
  // An empty value leaves first, because front() and back() below need at least one character.
  if (s.empty()) return s;
  bool needs = s.find_first_of(";#\"\n=") != std::string::npos || s.front() == ' ' || s.back() == ' ';
  if (!needs) return s;
  if (s.find('"') == std::string::npos && s.find('\n') == std::string::npos) return "\"" + s + "\"";
  return "\"\"\"" + s + "\"\"\"";
}

}  // namespace

Result<Value::Map> DecodeIni(std::string_view text, std::string_view delimiter) {
  Value::Map tree;
  std::vector<std::string> section;
  std::vector<std::string> lines = cli::internal::Split(text, "\n");
  for (size_t n = 0; n < lines.size(); ++n) {
    std::string_view line = cli::internal::TrimSpace(lines[n]);
    if (line.empty() || line[0] == ';' || line[0] == '#') continue;
    if (line[0] == '[') {
      if (line.back() != ']') return LineError(n + 1, "unclosed section header");
      // A lone "[" has already failed the test for "]", so the line has at least two characters
      // here and size() - 2 cannot wrap.
      std::string name(cli::internal::TrimSpace(line.substr(1, line.size() - 2)));
      if (name.empty()) return LineError(n + 1, "empty section name");
      section = cli::internal::Split(cli::internal::ToLower(name), delimiter);
      // A section named "default" in any letter case puts its keys at the top level, like keys
      // before the first header.
      if (section.size() == 1 && section[0] == "default") section.clear();
      continue;
    }
    // The first of the two signs splits the line, so "a:b=c" gives the key "a" and the value
    // "b=c".
    size_t eq = line.find_first_of("=:");
    if (eq == std::string_view::npos) return LineError(n + 1, "key-value delimiter not found: " + std::string(line));
    std::string key = cli::internal::ToLower(cli::internal::TrimSpace(line.substr(0, eq)));
    if (key.empty()) return LineError(n + 1, "empty key");
    std::string_view raw = cli::internal::TrimSpace(line.substr(eq + 1));
    std::string value;
    if (raw.rfind("\"\"\"", 0) == 0) {
      std::string body(raw.substr(3));
      // The loop below moves n forward, so the line of the opening quotes is kept for the error.
      size_t start = n + 1;
      // The closing quotes count only at the end of a line. With """a""" the body starts as a"""
      // and the loop does not run at all.
      while (body.size() < 3 || body.compare(body.size() - 3, 3, "\"\"\"") != 0) {
        if (++n >= lines.size()) return LineError(start, "unterminated \"\"\" value");
        // Further lines are added untrimmed, which keeps their indentation. Moving the outer n
        // also stops them from being parsed as keys afterwards.
        body += "\n" + lines[n];
        while (!body.empty() && body.back() == '\r') body.pop_back();
      }
      value = body.substr(0, body.size() - 3);
    } else {
      // An inline comment starts at " ;" or " #" outside quotes.
      if (raw.empty() || (raw.front() != '"' && raw.front() != '\'')) {
        // npos is the largest size_t, so a sign that is missing loses to one that is found, and
        // with neither the whole text stays. "80 ; web # x" has them at 2 and 8 and is cut to
        // "80".
        size_t c = std::min(raw.find(" ;"), raw.find(" #"));
        raw = cli::internal::TrimSpace(raw.substr(0, c));
      }
      value = unquote(raw);
    }
    // The path is a copy, since the section must stay as it is for the keys that follow.
    std::vector<std::string> path = section;
    path.push_back(key);
    SetPath(tree, path, Value(std::move(value)));
  }
  return tree;
}

std::string EncodeIni(const Value::Map& tree, std::string_view delimiter) {
  // Leaf keys grouped by the section of all their levels but the last.
  std::vector<std::pair<std::string, std::vector<std::pair<std::string, std::string>>>> sections;
  for (const auto& [key, v] : Flatten(tree, delimiter)) {
    // An empty delimiter is found at the end of every key, which would leave the name empty, so it
    // counts as no section. With ".", "server.tls.port" becomes section "server.tls" and name
    // "port".
    size_t cut = delimiter.empty() ? std::string::npos : key.rfind(delimiter);
    std::string sec = cut == std::string::npos ? "" : key.substr(0, cut);
    std::string name = cut == std::string::npos ? key : key.substr(cut + delimiter.size());
    auto it = std::find_if(sections.begin(), sections.end(), [&](const auto& s) { return s.first == sec; });
    if (it == sections.end()) it = sections.insert(sections.end(), {sec, {}});
    it->second.emplace_back(name, quoteIfNeeded(FlatText(*v)));
  }
  // The empty section sorts first. Its keys have no header, so written any later they would be
  // read as part of the section above them.
  std::stable_sort(sections.begin(), sections.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::string out;
  for (const auto& [sec, entries] : sections) {
    if (!sec.empty()) {
      if (!out.empty()) out += '\n';
      out += '[';
      out += sec;
      out += "]\n";
    }
    for (const auto& [k, v] : entries) out += k + " = " + v + "\n";
  }
  return out;
}

}  // namespace kelp::cli::config::internal
