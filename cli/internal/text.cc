/*
 * Collects stateless text helpers: quoting, parsing of booleans and integers, splitting and
 * joining, one-record CSV, and edit distance. They work on bytes, not on decoded characters, so
 * multi-byte UTF-8 mostly passes through untouched. Parsers report bad input through an empty
 * optional instead of an error object, and ReadCsv can add a message.
 */
#include "cli/internal/text.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

namespace kelp::cli::internal {

std::string Quote(std::string_view s) {
  std::string out = "\"";
  for (unsigned char c : s) {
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
      case '\t':
        out += "\\t";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\a':
        out += "\\a";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\v':
        out += "\\v";
        break;
      default:
        // Other control bytes become two hex digits, such as \x1b for 27. Bytes from 0x80 up are
        // copied, so UTF-8 text stays readable.
        if (c < 0x20 || c == 0x7f) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\x%02x", c);
          out += buf;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
  return out;
}

std::string QuoteJson(std::string_view s) {
  std::string out = "\"";
  for (size_t i = 0; i < s.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    char buf[8];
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
      case '\t':
        out += "\\t";
        break;
      case '<':
      case '>':
      case '&':
        std::snprintf(buf, sizeof buf, "\\u%04x", c);
        out += buf;
        break;
      default:
        if (c < 0x20) {
          std::snprintf(buf, sizeof buf, "\\u%04x", c);
          out += buf;
        } else if (c == 0xE2 && i + 2 < s.size() && static_cast<unsigned char>(s[i + 1]) == 0x80 &&
                   (static_cast<unsigned char>(s[i + 2]) == 0xA8 || static_cast<unsigned char>(s[i + 2]) == 0xA9)) {
          // U+2028 and U+2029 end lines in JavaScript.
          out += static_cast<unsigned char>(s[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
          // Skips the two trailing bytes of the sequence; the loop's own step skips the first.
          i += 2;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

std::optional<bool> ParseBool(std::string_view s) {
  // Only these spellings count; a mixed one such as "tRUE" gives no value.
  if (s == "1" || s == "t" || s == "T" || s == "TRUE" || s == "true" || s == "True") return true;
  if (s == "0" || s == "f" || s == "F" || s == "FALSE" || s == "false" || s == "False") return false;
  return std::nullopt;
}

std::optional<long long> ParseInt(std::string_view s) {
  bool neg = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  // As Go reads integers with base 0: 0x, 0o and 0b prefixes, and a leading 0 means octal.
  int base = 10;
  // The prefix counts only when something follows it: "0x1F" becomes "1F" in base 16, or 31. A
  // bare "0x" falls through to octal and fails at the "x".
  if (s.size() > 2 && s[0] == '0') {
    char p = static_cast<char>(std::tolower(static_cast<unsigned char>(s[1])));
    if (p == 'x') base = 16;
    if (p == 'o') base = 8;
    if (p == 'b') base = 2;
    if (base != 10) s.remove_prefix(2);
  }
  // "010" therefore gives 8 and "09" fails, while a single "0" stays decimal.
  if (base == 10 && s.size() > 1 && s[0] == '0') base = 8;
  if (s.empty()) return std::nullopt;
  unsigned long long v = 0;
  for (char ch : s) {
    int d;
    if (ch >= '0' && ch <= '9')
      d = ch - '0';
    else if (ch >= 'a' && ch <= 'f')
      d = ch - 'a' + 10;
    else if (ch >= 'A' && ch <= 'F')
      d = ch - 'A' + 10;
    else if (ch == '_' && base != 10)
      continue;
    else
      return std::nullopt;
    if (d >= base) return std::nullopt;
    // Tests before multiplying that v * base + d still fits in 64 bits, as unsigned arithmetic
    // would wrap silently.
    if (v > (~0ULL - static_cast<unsigned>(d)) / static_cast<unsigned>(base)) return std::nullopt;
    v = v * static_cast<unsigned>(base) + static_cast<unsigned>(d);
  }
  constexpr unsigned long long kMax = 9223372036854775807ULL;
  if (neg) {
    // The negative range reaches one further than the positive one, to -9223372036854775808. That
    // magnitude does not fit a long long, so the value is built as -kMax - 1.
    if (v > kMax + 1) return std::nullopt;
    return v == kMax + 1 ? (-static_cast<long long>(kMax) - 1) : -static_cast<long long>(v);
  }
  if (v > kMax) return std::nullopt;
  return static_cast<long long>(v);
}

std::string ToLower(std::string_view s) {
  std::string out(s);
  // The cast to unsigned char is required, since tolower is undefined for negative values other
  // than EOF.
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string ToUpper(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

std::vector<std::string> Split(std::string_view s, std::string_view sep) {
  std::vector<std::string> out;
  // An empty separator would be found at every position without moving start, so the loop would
  // not end.
  if (sep.empty()) {
    out.emplace_back(s);
    return out;
  }
  size_t start = 0;
  for (;;) {
    size_t pos = s.find(sep, start);
    if (pos == std::string_view::npos) {
      // The rest is added even when empty, so the result has at least one item: "a,,b" gives "a",
      // "" and "b", and "a," gives "a" and "".
      out.emplace_back(s.substr(start));
      return out;
    }
    out.emplace_back(s.substr(start, pos - start));
    start = pos + sep.size();
  }
}

std::vector<std::string> Fields(std::string_view s) {
  std::vector<std::string> out;
  std::string cur;
  for (char c : s) {
    if (std::isspace(static_cast<unsigned char>(c))) {
      if (!cur.empty()) out.push_back(std::move(cur));
      // A moved-from string has unspecified content, so it is cleared before the next field.
      cur.clear();
    } else {
      cur += c;
    }
  }
  if (!cur.empty()) out.push_back(std::move(cur));
  return out;
}

std::string Join(const std::vector<std::string>& items, std::string_view sep) {
  std::string out;
  for (size_t i = 0; i < items.size(); ++i) {
    if (i) out += sep;
    out += items[i];
  }
  return out;
}

std::string_view TrimSpace(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

// Parses a single record. Empty input gives an empty list, while "a," gives "a" and an empty
// field, since a comma is always followed by one more field. On failure the message is stored only
// if error is not null.
std::optional<std::vector<std::string>> ReadCsv(std::string_view s, std::string* error) {
  std::vector<std::string> out;
  if (s.empty()) return out;
  size_t i = 0;
  for (;;) {
    std::string field;
    if (i < s.size() && s[i] == '"') {
      ++i;
      for (;;) {
        if (i >= s.size()) {
          if (error) *error = "extraneous or missing \" in quoted-field";
          return std::nullopt;
        }
        if (s[i] == '"') {
          // A doubled quote inside a quoted field stands for one quote; a single one closes the
          // field.
          if (i + 1 < s.size() && s[i + 1] == '"') {
            field += '"';
            i += 2;
            continue;
          }
          ++i;
          break;
        }
        field += s[i++];
      }
      // After the closing quote only a comma or the end may follow, so "a"b is rejected.
      if (i < s.size() && s[i] != ',') {
        if (error) *error = "extraneous or missing \" in quoted-field";
        return std::nullopt;
      }
    } else {
      while (i < s.size() && s[i] != ',') {
        if (s[i] == '"') {
          if (error) *error = "bare \" in non-quoted-field";
          return std::nullopt;
        }
        field += s[i++];
      }
    }
    out.push_back(std::move(field));
    if (i >= s.size()) return out;
    ++i;  // the comma
  }
}

std::string WriteCsv(const std::vector<std::string>& fields) {
  std::string out;
  for (size_t i = 0; i < fields.size(); ++i) {
    if (i) out += ',';
    const std::string& f = fields[i];
    // Quotes are added for characters ReadCsv would misread, and also for line breaks and a
    // leading blank or tab.
    bool quote =
        f.find_first_of(",\"\r\n") != std::string::npos || (!f.empty() && (f.front() == ' ' || f.front() == '\t'));
    if (!quote) {
      out += f;
      continue;
    }
    out += '"';
    for (char c : f) {
      // Inner quotes are doubled, so a"b is written as "a""b".
      if (c == '"') out += '"';
      out += c;
    }
    out += '"';
  }
  return out;
}

int Levenshtein(std::string_view a, std::string_view b) {
  // Two rows suffice, as each row depends only on the one before. prev[j] holds the distance from
  // the part of a handled so far to the first j bytes of b.
  std::vector<int> prev(b.size() + 1), cur(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) prev[j] = static_cast<int>(j);
  for (size_t i = 1; i <= a.size(); ++i) {
    cur[0] = static_cast<int>(i);
    for (size_t j = 1; j <= b.size(); ++j) {
      int cost = a[i - 1] == b[j - 1] ? 0 : 1;
      // The three candidates are deletion, insertion, and replacement or match. For "ab" and "b"
      // the rows go from 0 1 to 1 1 to 2 1, giving a distance of 1.
      cur[j] = std::min({prev[j] + 1, cur[j - 1] + 1, prev[j - 1] + cost});
    }
    // After the swap the newest row is in prev, which is why the result is read there, even when a
    // is empty.
    std::swap(prev, cur);
  }
  return prev[b.size()];
}

}  // namespace kelp::cli::internal
