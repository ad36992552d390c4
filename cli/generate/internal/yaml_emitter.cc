/*
 * Turns a settings tree into block-style YAML by mutual recursion. emitMap writes the comments and
 * keys, and emitValue writes what follows a colon or dash, calling emitMap again for a nested
 * mapping. The key path grows along the way and serves to look up comments, while indent tracks
 * the column. Keys and string values pass through YamlString, which decides on quotes.
 */
#include "cli/generate/internal/yaml_emitter.h"

#include "cli/internal/text.h"

#include <cmath>

namespace kelp::cli::generate::internal {
namespace {

constexpr int kIndent = 4;

bool isPlainSafeChar(unsigned char c) {
  // Blanks, colons and # are missing from the set, so text with them gets quoted. Bytes from 0x80
  // up count as plain, which leaves UTF-8 letters unquoted.
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
         c == '.' || c == '/' || c == '+' || c == '@' || c >= 0x80;
}

// Texts that a YAML 1.1 or 1.2 reader takes for null, a boolean or a number when plain.
bool looksTyped(std::string_view s) {
  static const char* const kWords[] = {"~",     "null", "Null", "NULL", "true", "True", "TRUE", "false", "False",
                                       "FALSE", "yes",  "Yes",  "YES",  "no",   "No",   "NO",   "on",    "On",
                                       "ON",    "off",  "Off",  "OFF",  "y",    "Y",    "n",    "N"};
  for (const char* w : kWords) {
    if (s == w) return true;
  }
  // Anything that starts like a number (digits, sign, dot) is quoted: numbers, dates, times,
  // .inf and .nan in any spelling.
  unsigned char c = static_cast<unsigned char>(s[0]);
  return (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

bool isMap(const Value& v) { return v.IsMap(); }

std::string scalar(const Value& v) {
  if (v.IsNull()) return "null";
  if (v.IsBool()) return v.AsBool() ? "true" : "false";
  if (v.IsInt()) return std::to_string(v.AsInt());
  if (v.IsDouble()) {
    double d = v.AsDouble();
    if (std::isnan(d)) return ".nan";
    if (std::isinf(d)) return d > 0 ? ".inf" : "-.inf";
    std::string s = FormatFloat(d);
    // Keep it a floating-point number when read back.
    if (s.find_first_of(".eE") == std::string::npos) s += ".0";
    return s;
  }
  return YamlString(v.ToText());
}

void emitValue(std::string& out, const Value& v, int indent, const std::string& path, std::string_view delimiter,
               const CommentFor& comment);

void emitMap(std::string& out, const Value::Map& m, int indent, const std::string& prefix, std::string_view delimiter,
             const CommentFor& comment) {
  const std::string pad(static_cast<size_t>(indent), ' ');
  for (const auto& [k, v] : m) {
    std::string path = prefix + k;
    // In a nested mapping, emitValue has already ended the parent's line, so this newline makes
    // the empty line above the key.
    out += '\n';
    if (auto text = comment(path)) {
      size_t start = 0;
      for (;;) {
        size_t nl = text->find('\n', start);
        // On the last line nl is npos; the count is then huge and substr cuts it to the rest of
        // the text.
        out += pad + text->substr(start, nl - start) + '\n';
        if (nl == std::string::npos) break;
        start = nl + 1;
      }
    }
    out += pad + YamlString(k) + ":";
    emitValue(out, v, indent, path, delimiter, comment);
  }
}

void emitValue(std::string& out, const Value& v, int indent, const std::string& path, std::string_view delimiter,
               const CommentFor& comment) {
  const std::string inner(static_cast<size_t>(indent + kIndent), ' ');
  if (isMap(v) && !v.AsMap().empty()) {
    out += '\n';
    // The delimiter is added here so that emitMap can append the bare key: below "log" with
    // delimiter "-", the key "level" gets the path "log-level".
    emitMap(out, v.AsMap(), indent + kIndent, path + std::string(delimiter), delimiter, comment);
  } else if (isMap(v)) {
    out += " {}\n";
  } else if (v.IsList() && !v.AsList().empty()) {
    out += '\n';
    for (const Value& item : v.AsList()) {
      out += inner + "-";
      if ((item.IsMap() && !item.AsMap().empty()) || (item.IsList() && !item.AsList().empty())) {
        // A nested collection below the dash, indented further.
        std::string nested;
        // Keys inside list items get no comments, hence the empty lookup. The nested text begins
        // with a newline that ends the dash line; for a list at indent 0 the dash stands in column
        // 4 and the nested content in column 8.
        emitValue(nested, item, indent + kIndent, path, delimiter, [](const std::string&) { return std::nullopt; });
        out += nested;
      } else {
        out += " ";
        std::string s;
        emitValue(s, item, indent + kIndent, path, delimiter, comment);
        // Scalars and empty collections come back with a leading blank, which is dropped because
        // one was just written after the dash.
        out += s.substr(1);
      }
    }
  } else if (v.IsList()) {
    out += " []\n";
  } else {
    out += " " + scalar(v) + "\n";
  }
}

}  // namespace

std::string YamlString(std::string_view s) {
  // The emptiness test must come first, since looksTyped reads s[0]. An empty text therefore ends
  // up quoted.
  bool plain = !s.empty() && !looksTyped(s);
  for (unsigned char c : s) plain = plain && isPlainSafeChar(c);
  if (plain) return std::string(s);
  // YAML's double-quoted style reads the same backslash escapes as a "%q" quote.
  return kelp::cli::internal::Quote(s);
}

std::string EmitYaml(const Value::Map& tree, std::string_view delimiter, const CommentFor& comment) {
  if (tree.empty()) return "{}\n";
  std::string out;
  emitMap(out, tree, 0, "", delimiter, comment);
  return out;
}

}  // namespace kelp::cli::generate::internal
