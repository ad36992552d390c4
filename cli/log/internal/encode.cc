/*
 * Appends strings, numbers, durations and signal names to a caller's buffer, in the text or the
 * JSON form of a log line. Each Append function only adds at the end, so a line can be built up
 * from successive calls. The two string escapers and CodePoints share DecodeRune and therefore
 * agree on what counts as one character and on stepping over bad bytes singly. Floats are first
 * reduced to digits and a decimal point by shortest, then laid out with or without an exponent
 * depending on their size.
 */
#include "cli/log/internal/encode.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <system_error>

namespace kelp::log::internal {

namespace {

constexpr char kHex[] = "0123456789abcdef";

// Spaces, = and quotes are absent because they would blur where a bare value ends. Bytes from 0x80
// up match nothing, so non-ASCII text gets quoted.
bool bareChar(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '/' || c == '@' || c == '^' || c == '+';
}

// Writes exactly four digits, highest first, so r must be at most 0xFFFF; higher bits would be
// lost.
void appendU4(std::string& out, std::uint32_t r) {
  out += "\\u";
  for (int s = 12; s >= 0; s -= 4) out.push_back(kHex[(r >> s) & 0xF]);
}

// Characters that are valid but print nothing visible; they are escaped so that a quoted value
// shows exactly what it holds.
bool invisible(std::int32_t r) {
  // The ranges stay below 0x10000, which appendU4 needs. A larger code point added here would
  // require another escape form.
  return (r >= 0x80 && r <= 0xA0) || r == 0xAD || (r >= 0x200B && r <= 0x200F) || (r >= 0x2028 && r <= 0x202E) ||
         (r >= 0x2060 && r <= 0x2064) || r == 0xFEFF;
}

// Shortest decimal digits of a finite, non-zero |v| and the position of the decimal point
// relative to them (value = 0.DIGITS * 10^point).
struct Decimal {
  // A double needs at most 17 significant digits to read back unchanged, so 24 leaves room.
  std::array<char, 24> digits{};
  int count = 0;
  // Zero or negative for values below 0.1 or just under 1: 0.25 has digits 25 and point 0, 1.5e-5
  // has digits 15 and point -4.
  int point = 0;
};

Decimal shortest(double v) {
  std::array<char, 40> buf{};
  // Without a precision, to_chars yields the fewest digits that read back as the same double. The
  // sign is dropped here, so callers write it themselves. The buffer gets no terminator; res.ptr
  // marks the end.
  auto res = std::to_chars(buf.data(), buf.data() + buf.size(), std::fabs(v), std::chars_format::scientific);
  Decimal d;
  const char* p = buf.data();
  for (; p < res.ptr && *p != 'e'; ++p) {
    if (*p != '.') d.digits[static_cast<std::size_t>(d.count++)] = *p;
  }
  int exp = 0;
  // from_chars rejects a leading plus, so it is skipped, while a minus is left for it to read.
  if (p < res.ptr) std::from_chars(p + (p[1] == '+' ? 2 : 1), res.ptr, exp);
  while (d.count > 1 && d.digits[static_cast<std::size_t>(d.count - 1)] == '0') --d.count;
  // The digits were read as D.DDD and are kept as 0.DDDD, which moves the point by one: 1e+02
  // gives point 3.
  d.point = exp + 1;
  return d;
}

// With twoDigitExponent 1e6 becomes 1e+06; without it 1e-7 stays 1e-7.
void appendExponentForm(std::string& out, const Decimal& d, bool twoDigitExponent) {
  out.push_back(d.digits[0]);
  if (d.count > 1) {
    out.push_back('.');
    out.append(d.digits.data() + 1, static_cast<std::size_t>(d.count - 1));
  }
  int exp = d.point - 1;
  out.push_back('e');
  out.push_back(exp < 0 ? '-' : '+');
  if (exp < 0) exp = -exp;
  if (exp < 10 && twoDigitExponent) out.push_back('0');
  AppendInt(out, exp);
}

void appendPlainForm(std::string& out, const Decimal& d) {
  // The value is below 1, so zeros fill the gap after the point: 0.0001 has point -3 and gets
  // three of them before its digit.
  if (d.point <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-d.point), '0');
    out.append(d.digits.data(), static_cast<std::size_t>(d.count));
    return;
  }
  // A whole number whose trailing zeros are not among the digits: 100 has the digit 1 and point 3,
  // so two zeros follow.
  if (d.point >= d.count) {
    out.append(d.digits.data(), static_cast<std::size_t>(d.count));
    out.append(static_cast<std::size_t>(d.point - d.count), '0');
    return;
  }
  out.append(d.digits.data(), static_cast<std::size_t>(d.point));
  out.push_back('.');
  out.append(d.digits.data() + d.point, static_cast<std::size_t>(d.count - d.point));
}

// Appends the fraction of v / 10^prec without trailing zeros (".5"), nothing when it is zero;
// returns v / 10^prec.
std::uint64_t appendFrac(std::string& out, std::uint64_t v, int prec) {
  // Digits come out lowest first and are written back in reverse. prec must not exceed the array's
  // 12 places; callers pass at most 9.
  std::array<char, 12> digits{};
  bool print = false;
  int n = 0;
  for (int i = 0; i < prec; ++i) {
    auto digit = static_cast<char>(v % 10);
    // Stays set after the first non-zero digit, so only trailing zeros vanish. For 1500 with prec
    // 3 the two zeros are skipped, .5 is written and 1 returned.
    print = print || digit != 0;
    if (print) digits[static_cast<std::size_t>(n++)] = static_cast<char>('0' + digit);
    v /= 10;
  }
  if (print) {
    out.push_back('.');
    while (n > 0) out.push_back(digits[static_cast<std::size_t>(--n)]);
  }
  return v;
}

}  // namespace

// Empty text gives false and is thus left bare.
bool NeedsQuoting(std::string_view text) noexcept {
  for (char c : text) {
    if (!bareChar(static_cast<unsigned char>(c))) return true;
  }
  return false;
}

// Decodes the UTF-8 sequence at i, which must lie inside s. Returns -1 with len 1 for an invalid
// sequence, so a loop adding len always advances and tries again at the next byte.
std::int32_t DecodeRune(std::string_view s, std::size_t i, std::size_t& len) noexcept {
  auto b0 = static_cast<unsigned char>(s[i]);
  len = 1;
  if (b0 < 0x80) return b0;
  std::size_t need;
  std::int32_t r;
  std::int32_t min;
  // 0xC0 and 0xC1 could only begin overlong forms of ASCII, so they are refused as first bytes.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1, r = b0 & 0x1F, min = 0x80;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2, r = b0 & 0x0F, min = 0x800;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3, r = b0 & 0x07, min = 0x10000;
  } else {
    return -1;
  }
  // i + need is the index of the last continuation byte; this check keeps the loop below from
  // reading past a sequence cut off at the end.
  if (i + need >= s.size()) return -1;
  for (std::size_t k = 1; k <= need; ++k) {
    auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0) != 0x80) return -1;
    r = (r << 6) | (b & 0x3F);
  }
  // Refuses overlong forms, values past the Unicode range and surrogates. E0 80 80, for instance,
  // decodes to 0, below the 0x800 minimum for three bytes.
  if (r < min || r > 0x10FFFF || (r >= 0xD800 && r <= 0xDFFF)) return -1;
  len = need + 1;
  return r;
}

std::size_t CodePoints(std::string_view text) noexcept {
  std::size_t n = 0;
  // n grows in the loop header, so the ASCII shortcut's continue is counted as well.
  for (std::size_t i = 0; i < text.size(); ++n) {
    auto b = static_cast<unsigned char>(text[i]);
    if (b < 0x80) {
      ++i;
      continue;
    }
    std::size_t len;
    DecodeRune(text, i, len);
    i += len;
  }
  return n;
}

void AppendQuoted(std::string& out, std::string_view text) {
  out.push_back('"');
  for (std::size_t i = 0; i < text.size();) {
    auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c < 0x7F) {
      if (c == '"' || c == '\\') out.push_back('\\');
      out.push_back(static_cast<char>(c));
      ++i;
      continue;
    }
    // Only control characters and 0x7F get this far among the ASCII bytes.
    if (c < 0x80) {
      switch (c) {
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
          out += "\\x";
          out.push_back(kHex[c >> 4]);
          out.push_back(kHex[c & 0xF]);
      }
      ++i;
      continue;
    }
    std::size_t len;
    std::int32_t r = DecodeRune(text, i, len);
    // The byte's own value is kept, so damaged input remains visible in the log; len is 1 here.
    if (r < 0) {
      out += "\\x";
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0xF]);
    } else if (invisible(r)) {
      appendU4(out, static_cast<std::uint32_t>(r));
    } else {
      out.append(text.substr(i, len));
    }
    i += len;
  }
  out.push_back('"');
}

// Copies unescaped stretches in one piece. start marks the first byte not yet written; every
// escape flushes up to itself and then moves start past what it replaced.
void AppendJsonString(std::string& out, std::string_view text) {
  out.push_back('"');
  std::size_t start = 0;
  auto flush = [&](std::size_t end) { out.append(text.substr(start, end - start)); };
  for (std::size_t i = 0; i < text.size();) {
    auto c = static_cast<unsigned char>(text[i]);
    // JSON requires escapes only below 0x20 and for the quote and backslash, so 0x7F passes.
    if (c >= 0x20 && c != '"' && c != '\\' && c < 0x80) {
      ++i;
      continue;
    }
    if (c < 0x80) {
      flush(i);
      switch (c) {
        case '"':
          out += "\\\"";
          break;
        case '\\':
          out += "\\\\";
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
        default:
          appendU4(out, c);
      }
      start = ++i;
      continue;
    }
    std::size_t len;
    std::int32_t r = DecodeRune(text, i, len);
    // Invalid bytes become U+FFFD, one for each byte. U+2028 and U+2029 are escaped because
    // JavaScript may treat them as line ends.
    if (r < 0 || r == 0x2028 || r == 0x2029) {
      flush(i);
      appendU4(out, r < 0 ? 0xFFFD : static_cast<std::uint32_t>(r));
      start = i + len;
    }
    i += len;
  }
  // Writes the rest after the last escape, or the entire text if there was none.
  flush(text.size());
  out.push_back('"');
}

void AppendInt(std::string& out, std::int64_t v) {
  // The longest 64-bit value takes 20 characters including its sign, so to_chars cannot run out of
  // room.
  std::array<char, 24> buf{};
  auto res = std::to_chars(buf.data(), buf.data() + buf.size(), v);
  out.append(buf.data(), res.ptr);
}

void AppendUint(std::string& out, std::uint64_t v) {
  std::array<char, 24> buf{};
  auto res = std::to_chars(buf.data(), buf.data() + buf.size(), v);
  out.append(buf.data(), res.ptr);
}

void AppendFloatText(std::string& out, double v) {
  if (std::isnan(v)) {
    out += "NaN";
    return;
  }
  if (std::isinf(v)) {
    out += v > 0 ? "+Inf" : "-Inf";
    return;
  }
  if (std::signbit(v)) out.push_back('-');
  // Must return before shortest, which expects a non-zero value. The sign is already written, so
  // negative zero gives -0.
  if (v == 0) {
    out.push_back('0');
    return;
  }
  Decimal d = shortest(v);
  int exp = d.point - 1;
  // 123456 has exponent 5 and stays plain, 1e6 does not; 0.0001 has exponent -4 and stays plain,
  // 1.5e-5 does not.
  if (exp < -4 || exp >= 6) {
    appendExponentForm(out, d, true);
  } else {
    appendPlainForm(out, d);
  }
}

void AppendFloatJson(std::string& out, double v) {
  if (std::isnan(v)) {
    out += "\"NaN\"";
    return;
  }
  if (std::isinf(v)) {
    out += v > 0 ? "\"+Inf\"" : "\"-Inf\"";
    return;
  }
  if (std::signbit(v)) out.push_back('-');
  if (v == 0) {
    out.push_back('0');
    return;
  }
  Decimal d = shortest(v);
  double a = std::fabs(v);
  // Compares the magnitude, so negative numbers switch form at the same sizes.
  if (a < 1e-6 || a >= 1e21) {
    appendExponentForm(out, d, false);
  } else {
    appendPlainForm(out, d);
  }
}

void AppendDuration(std::string& out, std::int64_t ns) {
  bool neg = ns < 0;
  // The lowest int64 has no positive counterpart, so the negation is done unsigned, where it wraps
  // to the right magnitude.
  std::uint64_t u = neg ? 0 - static_cast<std::uint64_t>(ns) : static_cast<std::uint64_t>(ns);
  if (neg) out.push_back('-');
  constexpr std::uint64_t kSecond = 1'000'000'000;
  if (u < kSecond) {
    if (u == 0) {
      out += "0s";
      return;
    }
    int prec = 0;
    std::string_view unit = "ns";
    if (u >= 1'000'000) {
      prec = 6, unit = "ms";
    } else if (u >= 1'000) {
      prec = 3, unit = "\xC2\xB5s";
    }
    // The fraction is written after the integer part, so render it into a side buffer first.
    std::string frac;
    // For nanoseconds prec is 0, which leaves frac empty and returns u unchanged. 1500 ns has prec
    // 3 and splits into 1 and .5.
    std::uint64_t whole = appendFrac(frac, u, prec);
    AppendUint(out, whole);
    out += frac;
    out += unit;
    return;
  }
  std::string frac;
  // 3723500 ms gives 3723 seconds and .5, then 62 minutes and 1 hour; the remainders 2 and 3 make
  // 1h2m3.5s.
  std::uint64_t secs = appendFrac(frac, u, 9);
  std::uint64_t mins = secs / 60;
  std::uint64_t hours = mins / 60;
  if (hours > 0) {
    AppendUint(out, hours);
    out.push_back('h');
  }
  // Tests the total minutes, not the remainder, so a full hour still shows its zero minutes:
  // 1h0m0s.
  if (mins > 0) {
    AppendUint(out, mins % 60);
    out.push_back('m');
  }
  AppendUint(out, secs % 60);
  out += frac;
  out.push_back('s');
}

void AppendSignalDescription(std::string& out, int number) {
  // Indexed by signal number in Linux order, so an entry's position matters and none may be left
  // out.
  static constexpr std::array<std::string_view, 32> kNames = {
      "",
      "hangup",
      "interrupt",
      "quit",
      "illegal instruction",
      "trace/breakpoint trap",
      "aborted",
      "bus error",
      "floating point exception",
      "killed",
      "user defined signal 1",
      "segmentation fault",
      "user defined signal 2",
      "broken pipe",
      "alarm clock",
      "terminated",
      "stack fault",
      "child exited",
      "continued",
      "stopped (signal)",
      "stopped",
      "stopped (tty input)",
      "stopped (tty output)",
      "urgent I/O condition",
      "CPU time limit exceeded",
      "file size limit exceeded",
      "virtual timer expired",
      "profiling timer expired",
      "window changed",
      "I/O possible",
      "power failure",
      "bad system call",
  };
  // The sign is checked before the cast, which would turn a negative number into a huge index.
  // Zero, negative numbers and those from 32 up print as a number, such as signal 64.
  if (number > 0 && static_cast<std::size_t>(number) < kNames.size()) {
    out += kNames[static_cast<std::size_t>(number)];
    return;
  }
  out += "signal ";
  AppendInt(out, number);
}

}  // namespace kelp::log::internal
