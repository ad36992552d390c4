/*
 * Renders strings, string lists and floating-point numbers as Go prints them, and finds the
 * non-printable runes of a text. Both string scanners walk the bytes through decodeRune, which
 * reports length 0 for bad input; the caller then steps one byte and tries again. The float path
 * takes the shortest digits from to_chars and places the decimal point or exponent itself.
 */
#include "kube/validation/internal/goformat.h"

#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <string>

namespace kube::validation::internal {
namespace {

// Decodes one UTF-8 sequence at s[i]. Returns the rune and its length, or length 0 for an
// invalid sequence (overlong forms, surrogates and values above U+10FFFF are invalid too).
struct Decoded {
  char32_t rune;
  std::size_t len;
};

// Needs i < s.size(). The lead byte gives the length and the top bits, and each continuation byte
// adds six more: C3 A9 gives 3, then (3 << 6) | 0x29 = 0xE9.
Decoded decodeRune(std::string_view s, std::size_t i) {
  auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[i + k]); };
  unsigned char c0 = b(0);
  if (c0 < 0x80) return {c0, 1};
  std::size_t need;
  char32_t r;
  char32_t min;
  if ((c0 & 0xE0) == 0xC0) {
    need = 2;
    r = c0 & 0x1F;
    min = 0x80;
  } else if ((c0 & 0xF0) == 0xE0) {
    need = 3;
    r = c0 & 0x0F;
    min = 0x800;
  } else if ((c0 & 0xF8) == 0xF0) {
    need = 4;
    r = c0 & 0x07;
    min = 0x10000;
  } else {
    return {0, 0};
  }
  // This check must precede the loop, which reads the continuation bytes without a bounds test of
  // its own.
  if (i + need > s.size()) return {0, 0};
  for (std::size_t k = 1; k < need; ++k) {
    if ((b(k) & 0xC0) != 0x80) return {0, 0};
    r = (r << 6) | (b(k) & 0x3F);
  }
  // The minimum for each length catches overlong forms: C0 80 decodes to 0, below 0x80, and is
  // refused.
  if (r < min || r > 0x10FFFF || (r >= 0xD800 && r <= 0xDFFF)) return {0, 0};
  return {r, need};
}

// An approximation of Go's unicode.IsPrint for runes outside ASCII: format characters,
// C1 controls, separators other than the space, private use and noncharacters are not
// printable.
bool isPrintNonASCII(char32_t r) {
  if (r >= 0x80 && r <= 0x9F) return false;
  if (r == 0xA0 || r == 0xAD) return false;
  if (r == 0x1680 || (r >= 0x2000 && r <= 0x200F) || (r >= 0x2028 && r <= 0x202F)) return false;
  if ((r >= 0x205F && r <= 0x206F) || r == 0x3000 || r == 0xFEFF) return false;
  if (r >= 0xFFF9 && r <= 0xFFFB) return false;
  if ((r >= 0xE000 && r <= 0xF8FF) || r >= 0xF0000) return false;
  // The mask ignores the plane, so it catches the last two code points of each one, such as
  // U+1FFFE. U+FFFD does not match and stays printable.
  if ((r & 0xFFFE) == 0xFFFE || (r >= 0xFDD0 && r <= 0xFDEF)) return false;
  if (r >= 0xE0000 && r <= 0xE007F) return false;
  return true;
}

}  // namespace

std::vector<RuneAt> NonPrintableRunes(std::string_view s) {
  std::vector<RuneAt> out;
  for (std::size_t i = 0; i < s.size();) {
    Decoded d = decodeRune(s, i);
    if (d.len == 0) {
      ++i;
      continue;
    }
    const char32_t r = d.rune;
    // In ASCII only 0x20 to 0x7E count as printable, so tabs and newlines are reported too.
    const bool printable = r < 0x80 ? (r >= 0x20 && r < 0x7F) : isPrintNonASCII(r);
    if (!printable) out.push_back({i, r});
    i += d.len;
  }
  return out;
}

std::string GoQuote(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 2);
  out += '"';
  for (std::size_t i = 0; i < s.size();) {
    Decoded d = decodeRune(s, i);
    // Only one byte is consumed, so an encoded surrogate ED A0 80 comes out as three escapes,
    // \xed\xa0\x80.
    if (d.len == 0) {
      out += fmt::format("\\x{:02x}", static_cast<unsigned char>(s[i]));
      ++i;
      continue;
    }
    char32_t r = d.rune;
    // Quote and backslash are themselves printable ASCII, so they must be caught before the branch
    // that copies such characters unchanged.
    if (r == '"' || r == '\\') {
      out += '\\';
      out += static_cast<char>(r);
    } else if (r < 0x80 && r >= 0x20 && r != 0x7F) {
      out += static_cast<char>(r);
    } else if (r >= 0x80 && isPrintNonASCII(r)) {
      out.append(s.substr(i, d.len));
    } else {
      switch (r) {
        case '\a':
          out += "\\a";
          break;
        case '\b':
          out += "\\b";
          break;
        case '\f':
          out += "\\f";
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
        case '\v':
          out += "\\v";
          break;
        default:
          if (r < 0x20 || r == 0x7F) {
            out += fmt::format("\\x{:02x}", static_cast<unsigned>(r));
          } else if (r <= 0xFFFF) {
            out += fmt::format("\\u{:04x}", static_cast<unsigned>(r));
          } else {
            out += fmt::format("\\U{:08x}", static_cast<unsigned>(r));
          }
      }
    }
    i += d.len;
  }
  out += '"';
  return out;
}

std::string GoStringSlice(const std::vector<std::string>& values, bool absent) {
  // The absent flag wins over whatever values holds; an empty list that is present prints as
  // []string{}.
  if (absent) return "[]string(nil)";
  std::string out = "[]string{";
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i > 0) out += ", ";
    out += GoQuote(values[i]);
  }
  out += '}';
  return out;
}

std::string GoFloat(double v) {
  // NaN and the infinities must leave here, because their to_chars text has no exponent for the
  // parsing below to find.
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "+Inf" : "-Inf";
  if (v == 0) return std::signbit(v) ? "-0" : "0";
  // Shortest round-trip digits in scientific form, then laid out as Go's %v ('g' with the
  // shortest precision and exponent threshold 21) does.
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  std::string sci(buf, res.ptr);
  bool neg = sci[0] == '-';
  if (neg) sci.erase(0, 1);
  auto e = sci.find('e');
  std::string mant = sci.substr(0, e);
  // The mantissa without its point and the exponent describe the whole number: 1.25 is "1.25e+00",
  // so the digits are 125 and the exponent 0.
  int exp = std::stoi(sci.substr(e + 1));
  std::string digits;
  for (char c : mant) {
    if (c != '.') digits += c;
  }
  std::string out = neg ? "-" : "";
  if (exp < -4 || exp >= 21) {
    out += digits[0];
    if (digits.size() > 1) {
      out += '.';
      out += digits.substr(1);
    }
    // The exponent has at least two digits, so 0.00001 prints as 1e-05.
    out += fmt::format("e{}{:02}", exp < 0 ? '-' : '+', exp < 0 ? -exp : exp);
    return out;
  }
  if (exp < 0) {
    out += "0.";
    // For 0.0001 the exponent is -4, which puts three zeros between the point and the digit 1.
    out += std::string(static_cast<std::size_t>(-exp - 1), '0');
    out += digits;
    return out;
  }
  // The integer part has exp + 1 digits. 1e20 has one digit and needs 21, so 20 zeros are
  // appended; 1.25 needs one, so the point goes after the 1.
  auto intLen = static_cast<std::size_t>(exp) + 1;
  if (digits.size() <= intLen) {
    out += digits;
    out += std::string(intLen - digits.size(), '0');
  } else {
    out += digits.substr(0, intLen);
    out += '.';
    out += digits.substr(intLen);
  }
  return out;
}

}  // namespace kube::validation::internal
