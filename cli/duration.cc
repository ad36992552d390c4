/*
 * Converts between duration texts and signed 64-bit nanosecond counts. Parsing takes off the sign,
 * adds up number and unit pairs as an unsigned total and applies the sign at the end; formatting
 * likewise works on the unsigned magnitude and puts the minus in front last. The lenient reader
 * completes a bare number with a unit, hands it to the strict parser and turns failure into zero.
 * The functions share no state.
 */
#include "cli/duration.h"

#include <cstdint>
#include <limits>

#include "cli/internal/text.h"

namespace kelp::cli {
namespace {

using internal::Quote;

Error invalid(std::string_view orig) { return Error::New("time: invalid duration " + Quote(orig)); }

// Zero means an unknown unit, which ParseDuration must rule out before it divides by the result.
std::uint64_t unitNanos(std::string_view u) {
  if (u == "ns") return 1;
  if (u == "us" || u == "\xC2\xB5s" || u == "\xCE\xBCs") return 1000;  // us, µs (micro), μs (mu)
  if (u == "ms") return 1000 * 1000;
  if (u == "s") return 1000 * 1000 * 1000;
  if (u == "m") return 60ULL * 1000 * 1000 * 1000;
  if (u == "h") return 3600ULL * 1000 * 1000 * 1000;
  return 0;
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Appends the fraction v / 10^prec without trailing zeros (and without the dot when it is 0).
std::string fraction(std::uint64_t v, int prec) {
  // Digits are taken from the lowest up and put in front. Nothing is kept until the first nonzero
  // digit, which drops trailing zeros but not inner ones: 50000 with prec 6 gives ".05".
  std::string digits;
  bool print = false;
  for (int i = 0; i < prec; ++i) {
    int digit = static_cast<int>(v % 10);
    print = print || digit != 0;
    if (print) digits.insert(digits.begin(), static_cast<char>('0' + digit));
    v /= 10;
  }
  return print ? "." + digits : "";
}

}  // namespace

Result<Duration> ParseDuration(std::string_view orig) {
  std::string_view s = orig;
  bool neg = false;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  // Tested after the sign is removed, so "+0" and "-0" need no unit either.
  if (s == "0") return Duration{0};
  if (s.empty()) return invalid(orig);
  std::uint64_t total = 0;
  constexpr std::uint64_t kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  while (!s.empty()) {
    if (!(s[0] == '.' || isDigit(s[0]))) return invalid(orig);
    std::uint64_t whole = 0;
    size_t i = 0;
    for (; i < s.size() && isDigit(s[i]); ++i) {
      // Tests whole * 10 + digit <= kMax in a rearranged form, so the check itself cannot
      // overflow.
      if (whole > (kMax - static_cast<std::uint64_t>(s[i] - '0')) / 10) return invalid(orig);
      whole = whole * 10 + static_cast<std::uint64_t>(s[i] - '0');
    }
    bool pre = i > 0;
    s.remove_prefix(i);
    std::uint64_t frac = 0, scale = 1;
    bool post = false;
    if (!s.empty() && s[0] == '.') {
      s.remove_prefix(1);
      size_t j = 0;
      for (; j < s.size() && isDigit(s[j]); ++j) {
        if (scale <= kMax / 10) {  // further digits cannot matter at nanosecond precision
          frac = frac * 10 + static_cast<std::uint64_t>(s[j] - '0');
          scale *= 10;
        }
      }
      post = j > 0;
      s.remove_prefix(j);
    }
    // One side of the dot may be empty, as in ".5s" or "5.s", but not both.
    if (!pre && !post) return invalid(orig);
    size_t u = 0;
    while (u < s.size() && s[u] != '.' && !isDigit(s[u])) ++u;
    if (u == 0) return Error::New("time: missing unit in duration " + Quote(orig));
    std::string_view unitText = s.substr(0, u);
    s.remove_prefix(u);
    std::uint64_t unit = unitNanos(unitText);
    if (unit == 0) {
      return Error::New("time: unknown unit " + Quote(unitText) + " in duration " + Quote(orig));
    }
    // Dividing the limit instead of multiplying first keeps the product below within kMax.
    if (whole > kMax / unit) return invalid(orig);
    std::uint64_t v = whole * unit;
    if (frac > 0) {
      // For ".5s" this is 5 * 1000000000 / 10 = 500000000. The cast cuts off parts of a
      // nanosecond, so "1.5ns" counts as 1.
      long double f = static_cast<long double>(frac) * static_cast<long double>(unit) / static_cast<long double>(scale);
      v += static_cast<std::uint64_t>(f);
      if (v > kMax) return invalid(orig);
    }
    // Both operands are at most kMax, so the unsigned sum cannot wrap before it is checked.
    total += v;
    if (total > kMax) return invalid(orig);
  }
  auto n = static_cast<std::int64_t>(total);
  return Duration{neg ? -n : n};
}

std::string FormatDuration(Duration d) {
  std::int64_t n = d.count();
  bool neg = n < 0;
  // Negating in unsigned arithmetic also works for the lowest int64 value, whose magnitude does
  // not fit the signed type.
  std::uint64_t u = neg ? 0 - static_cast<std::uint64_t>(n) : static_cast<std::uint64_t>(n);
  std::string out;
  constexpr std::uint64_t kSecond = 1000 * 1000 * 1000;
  if (u < kSecond) {
    if (u == 0) return "0s";
    if (u < 1000) {
      out = std::to_string(u) + "ns";
    } else if (u < 1000 * 1000) {
      out = std::to_string(u / 1000) + fraction(u % 1000, 3) + "\xC2\xB5s";
    } else {
      out = std::to_string(u / 1000000) + fraction(u % 1000000, 6) + "ms";
    }
  } else {
    // The text grows from right to left. Minutes are added whenever there are any and hours only
    // on top of them, so 3600 seconds give "1h0m0s".
    out = std::to_string((u / kSecond) % 60) + fraction(u % kSecond, 9) + "s";
    std::uint64_t minutes = u / kSecond / 60;
    if (minutes > 0) {
      out = std::to_string(minutes % 60) + "m" + out;
      std::uint64_t hours = minutes / 60;
      if (hours > 0) out = std::to_string(hours) + "h" + out;
    }
  }
  return neg ? "-" + out : out;
}

Duration DurationFromText(std::string_view text) {
  std::string t(text);
  // The micro sign is two bytes, so it is searched as a sequence; find_first_of would match either
  // byte alone.
  if (t.find_first_of("nsuhm") == std::string::npos && t.find("\xC2\xB5") == std::string::npos) {
    t += "ns";
  }
  auto d = ParseDuration(t);
  return d.ok() ? *d : Duration{0};
}

}  // namespace kelp::cli
