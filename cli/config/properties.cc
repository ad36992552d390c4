// Java-style properties files: "key = value", "key: value" or "key value" lines, # and !
// comments, a trailing backslash continues a line, backslash escapes. Keys are split into
// levels at the key delimiter.
#include <cstdio>

#include "cli/config/internal/codecs.h"
#include "cli/internal/text.h"

namespace kelp::cli::config::internal {
namespace {

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\f'; }

// Decodes escapes; false when a \u escape is malformed.
bool unescape(std::string_view s, std::string& out) {
  // Decoded text is appended to out, which is not cleared first, so callers pass an empty string.
  for (size_t i = 0; i < s.size(); ++i) {
    // A backslash that ends the text has nothing to escape and is kept as it is.
    if (s[i] != '\\' || i + 1 == s.size()) {
      out += s[i];
      continue;
    }
    char c = s[++i];
    switch (c) {
      case 'n':
        out += '\n';
        break;
      case 't':
        out += '\t';
        break;
      case 'r':
        out += '\r';
        break;
      case 'f':
        out += '\f';
        break;
      case 'u': {
        // Here i stands on the "u" and the four digits are at i + 1 to i + 4, so i + 4 has to be a
        // valid index.
        if (i + 4 >= s.size()) return false;
        unsigned cp = 0;
        for (int k = 1; k <= 4; ++k) {
          char h = s[i + static_cast<size_t>(k)];
          cp <<= 4;
          if (h >= '0' && h <= '9')
            cp |= static_cast<unsigned>(h - '0');
          else if (h >= 'a' && h <= 'f')
            cp |= static_cast<unsigned>(h - 'a' + 10);
          else if (h >= 'A' && h <= 'F')
            cp |= static_cast<unsigned>(h - 'A' + 10);
          else
            return false;
        }
        i += 4;
        if (cp < 0x80) {
          out += static_cast<char>(cp);
        } else if (cp < 0x800) {
          out += static_cast<char>(0xC0 | (cp >> 6));
          out += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
          out += static_cast<char>(0xE0 | (cp >> 12));
          out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
          out += static_cast<char>(0x80 | (cp & 0x3F));
        }
        break;
      }
      default:
        // For other characters just the backslash goes, which turns "\:" into ":" and a doubled
        // backslash into one.
        out += c;
    }
  }
  return true;
}

std::string escape(std::string_view s, bool key) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\f':
        out += "\\f";
        break;
      case '=':
      case ':':
      case '#':
      case '!':
        if (key || (i == 0 && (c == '#' || c == '!'))) out += '\\';
        out += c;
        break;
      case ' ':
        if (key || i == 0) out += '\\';
        out += c;
        break;
      default:
        out += c;
    }
  }
  return out;
}

}  // namespace

Result<Value::Map> DecodeProperties(std::string_view text, std::string_view delimiter) {
  Value::Map tree;
  std::vector<std::string> lines = cli::internal::Split(text, "\n");
  for (size_t n = 0; n < lines.size(); ++n) {
    // Continuation lines advance n, so errors name the line on which the entry starts.
    size_t firstLine = n + 1;
    std::string logical;
    for (;;) {
      std::string_view l = lines[n];
      if (!l.empty() && l.back() == '\r') l.remove_suffix(1);
      if (!logical.empty()) {
        while (!l.empty() && isBlank(l.front())) l.remove_prefix(1);
      }
      // An odd run of backslashes at the end leaves one unpaired, which continues the line. In an
      // even run each backslash is escaped by another and the line ends here.
      size_t backslashes = 0;
      while (backslashes < l.size() && l[l.size() - 1 - backslashes] == '\\') ++backslashes;
      // On the last line there is nothing to join, so the backslash stays in the text.
      if (backslashes % 2 == 1 && n + 1 < lines.size()) {
        logical += l.substr(0, l.size() - 1);
        ++n;
        continue;
      }
      logical += l;
      break;
    }
    std::string_view l = logical;
    while (!l.empty() && isBlank(l.front())) l.remove_prefix(1);
    if (l.empty() || l[0] == '#' || l[0] == '!') continue;
    size_t i = 0;
    for (; i < l.size(); ++i) {
      // Skips the escaped character too, so "a\:b = 1" has the key "a:b". A backslash at the very
      // end leaves i at size() + 1, hence the bounds checks below.
      if (l[i] == '\\') {
        ++i;
        continue;
      }
      if (l[i] == '=' || l[i] == ':' || isBlank(l[i])) break;
    }
    std::string_view rawKey = l.substr(0, std::min(i, l.size()));
    std::string_view rest = i < l.size() ? l.substr(i) : std::string_view{};
    while (!rest.empty() && isBlank(rest.front())) rest.remove_prefix(1);
    // Just one separator is removed: "a==b" gives the value "=b", and "a b" has none to remove.
    if (!rest.empty() && (rest[0] == '=' || rest[0] == ':')) rest.remove_prefix(1);
    while (!rest.empty() && isBlank(rest.front())) rest.remove_prefix(1);
    std::string key, value;
    if (!unescape(rawKey, key) || !unescape(rest, value)) {
      return LineError(firstLine, "invalid unicode escape");
    }
    if (key.empty()) return LineError(firstLine, "empty key");
    // Escapes are decoded before the key is lowercased and split, so an escaped delimiter still
    // separates levels.
    SetPath(tree, cli::internal::Split(cli::internal::ToLower(key), delimiter), Value(value));
  }
  return tree;
}

std::string EncodeProperties(const Value::Map& tree, std::string_view delimiter) {
  std::string out;
  for (const auto& [key, v] : Flatten(tree, delimiter)) {
    // Blanks inside the key are escaped, so the blank before "=" is the first one that ends the
    // key on reading.
    out += escape(key, true) + " = " + escape(FlatText(*v), false) + "\n";
  }
  return out;
}

}  // namespace kelp::cli::config::internal
