// dotenv files: NAME=value lines, optionally after "export "; # comments; values bare (an
// inline comment starts at " #"), in single quotes (literal) or in double quotes (with
// backslash escapes). Names are kept flat; the registry also finds a setting under its
// environment variable name.
#include <algorithm>

#include "cli/config/internal/codecs.h"
#include "cli/internal/text.h"

namespace kelp::cli::config::internal {
namespace {

// Dots and dashes are accepted besides the usual characters, so a file may also use setting keys
// as names, as in log-level=debug.
bool nameChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '.' || c == '-';
}

// Writes a value so that DecodeDotenv reads the same text back. An empty text stays bare, as NAME=
// already reads as empty. A tab forces quotes but is written as it is, since the reader keeps it
// inside them.
std::string quoteValue(const std::string& s) {
  // Any of these characters could be trimmed, taken for a quote or comment, or expanded by a shell
  // that sources the file. Thus a b becomes "a b", and $x becomes "\$x".
  bool plain = !s.empty() && s.find_first_of(" \t\r\n\"'#\\$`") == std::string::npos;
  if (plain || s.empty()) return s;
  std::string out = "\"";
  for (char c : s) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '$':
        out += "\\$";
        break;
      case '`':
        out += "\\`";
        break;
      default:
        out += c;
    }
  }
  return out + "\"";
}

}  // namespace

// Scans the text with one index and stores each name as a flat key; a repeated name keeps its last
// value.
Result<Value::Map> DecodeDotenv(std::string_view text) {
  Value::Map tree;
  size_t i = 0;
  size_t line = 1;
  const size_t size = text.size();
  auto skipBlanks = [&] {
    while (i < size && (text[i] == ' ' || text[i] == '\t' || text[i] == '\r')) ++i;
  };
  auto skipLine = [&] {
    while (i < size && text[i] != '\n') ++i;
  };
  while (i < size) {
    skipBlanks();
    if (i >= size) break;
    // The value branches below stop in front of the newline, so it is consumed and counted here.
    if (text[i] == '\n') {
      ++line;
      ++i;
      continue;
    }
    if (text[i] == '#') {
      skipLine();
      continue;
    }
    // A quoted value can run over several lines; errors about the whole entry name the line it
    // began on.
    size_t startLine = line;
    size_t s = i;
    while (i < size && text[i] != '\n' && text[i] != '=' && text[i] != ':') ++i;
    std::string_view name = cli::internal::TrimSpace(text.substr(s, i - s));
    if (name.rfind("export ", 0) == 0) name = cli::internal::TrimSpace(name.substr(7));
    if (i >= size || text[i] == '\n') return LineError(startLine, "expected NAME=value");
    if (name.empty()) return LineError(startLine, "empty variable name");
    for (char c : name) {
      if (!nameChar(c)) {
        return LineError(startLine, "invalid variable name " + cli::internal::Quote(name));
      }
    }
    ++i;
    skipBlanks();
    std::string value;
    if (i < size && (text[i] == '"' || text[i] == '\'')) {
      char q = text[i++];
      bool closed = false;
      while (i < size) {
        char c = text[i++];
        if (c == q) {
          closed = true;
          break;
        }
        if (c == '\n') ++line;
        // Only double quotes know escapes; in single quotes a backslash is an ordinary character.
        if (q == '"' && c == '\\' && i < size) {
          char n = text[i++];
          // Anything but n, r and t stands for itself, which undoes the \", \\, \$ and \` of
          // quoteValue.
          value += n == 'n' ? '\n' : n == 'r' ? '\r' : n == 't' ? '\t' : n;
          continue;
        }
        value += c;
      }
      if (!closed) return LineError(startLine, "unterminated quoted value");
      skipBlanks();
      if (i < size && text[i] == '#') {
        skipLine();
      } else if (i < size && text[i] != '\n') {
        return LineError(line, "unexpected text after quoted value");
      }
    } else {
      size_t v = i;
      skipLine();
      std::string_view raw = text.substr(v, i - v);
      // The # needs a space before it to start a comment: a#b stays whole, while a #b gives a.
      // Without a match, find returns npos and substr takes the full rest.
      value = std::string(cli::internal::TrimSpace(raw.substr(0, raw.find(" #"))));
    }
    tree[std::string(name)] = Value(std::move(value));
  }
  return tree;
}

std::string EncodeDotenv(const Value::Map& tree, std::string_view delimiter,
                         const std::function<std::string(std::string_view)>& envName) {
  std::vector<std::pair<std::string, std::string>> lines;
  for (const auto& [key, v] : Flatten(tree, delimiter)) {
    lines.emplace_back(envName(key), quoteValue(FlatText(*v)));
  }
  // Flatten orders by setting key, but the output is to be ordered by the names envName made from
  // them.
  std::sort(lines.begin(), lines.end());
  std::string out;
  for (const auto& [name, value] : lines) out += name + "=" + value + "\n";
  return out;
}

}  // namespace kelp::cli::config::internal
