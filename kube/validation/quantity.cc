#include "kube/validation/quantity.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <climits>
#include <cstdint>

namespace kube::validation {
namespace {

// Digit-string arithmetic on non-negative integers.
std::string stripLeadingZeros(std::string s) {
  auto nz = s.find_first_not_of('0');
  if (nz == std::string::npos) return "0";
  return s.substr(nz);
}

std::string mulSmall(const std::string& a, unsigned m) {
  std::string out(a.size() + 12, '0');
  unsigned long long carry = 0;
  std::size_t k = out.size();
  for (std::size_t i = a.size(); i-- > 0;) {
    unsigned long long v = static_cast<unsigned long long>(a[i] - '0') * m + carry;
    out[--k] = static_cast<char>('0' + v % 10);
    carry = v / 10;
  }
  while (carry > 0) {
    out[--k] = static_cast<char>('0' + carry % 10);
    carry /= 10;
  }
  return stripLeadingZeros(out.substr(k));
}

// Adds one to a digit string.
std::string addOne(std::string s) {
  for (std::size_t i = s.size(); i-- > 0;) {
    if (s[i] == '9') {
      s[i] = '0';
    } else {
      ++s[i];
      return s;
    }
  }
  s.insert(s.begin(), '1');
  return s;
}

int cmpDigits(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  int c = a.compare(b);
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

// Divides by a small number; returns the remainder.
unsigned divSmall(std::string& a, unsigned d) {
  std::string q;
  unsigned long long rem = 0;
  for (char c : a) {
    rem = rem * 10 + static_cast<unsigned>(c - '0');
    q += static_cast<char>('0' + rem / d);
    rem %= d;
  }
  a = stripLeadingZeros(q);
  return static_cast<unsigned>(rem);
}

const std::string kMaxInt64 = "9223372036854775807";

struct Suffix {
  int base;  // 10 or 2
  int exponent;
  Quantity::Format format;
};

std::optional<Suffix> interpret(std::string_view s) {
  static const std::pair<std::string_view, int> dec[] = {{"n", -9}, {"u", -6}, {"m", -3}, {"", 0},  {"k", 3},
                                                         {"M", 6},  {"G", 9},  {"T", 12}, {"P", 15}, {"E", 18}};
  static const std::pair<std::string_view, int> bin[] = {{"Ki", 10}, {"Mi", 20}, {"Gi", 30},
                                                         {"Ti", 40}, {"Pi", 50}, {"Ei", 60}};
  for (auto& [k, e] : dec) {
    if (s == k) return Suffix{10, e, Quantity::Format::DecimalSI};
  }
  for (auto& [k, e] : bin) {
    if (s == k) return Suffix{2, e, Quantity::Format::BinarySI};
  }
  if (s.size() > 1 && (s[0] == 'e' || s[0] == 'E')) {
    std::string_view rest = s.substr(1);
    if (!rest.empty() && rest[0] == '+') rest.remove_prefix(1);
    int v = 0;
    auto [p, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), v);
    if (ec != std::errc() || p != rest.data() + rest.size()) return std::nullopt;
    return Suffix{10, v, Quantity::Format::DecimalExponent};
  }
  return std::nullopt;
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

std::optional<Quantity> Quantity::Parse(std::string_view str) {
  if (str.empty()) return std::nullopt;
  Quantity q;
  if (str == "0") {
    q.cached_.assign(1, '0');
    q.small_ = true;
    return q;
  }
  // Split into sign, numerator, denominator and suffix the way Kubernetes does.
  bool positive = true;
  std::size_t pos = 0, end = str.size();
  if (str[0] == '-') {
    positive = false;
    ++pos;
  } else if (str[0] == '+') {
    ++pos;
  }
  while (pos < end && str[pos] == '0') ++pos;
  std::string num, denom, suffix;
  if (pos >= end) {
    num.assign(1, '0');
  } else {
    std::size_t i = pos;
    while (i < end && isDigit(str[i])) ++i;
    num = std::string(str.substr(pos, i - pos));
    pos = i;
    if (num.empty()) num.assign(1, '0');
    if (pos < end && str[pos] == '.') {
      ++pos;
      i = pos;
      while (i < end && isDigit(str[i])) ++i;
      denom = std::string(str.substr(pos, i - pos));
      pos = i;
    }
    std::size_t suffixStart = pos;
    i = pos;
    while (i < end && std::string_view("eEinumkKMGTP").find(str[i]) != std::string_view::npos) ++i;
    pos = i;
    if (pos < end && (str[pos] == '-' || str[pos] == '+')) ++pos;
    i = pos;
    while (i < end && isDigit(str[i])) ++i;
    if (i < end) return std::nullopt;  // format wrong
    suffix = std::string(str.substr(suffixStart));
  }
  auto suf = interpret(suffix);
  if (!suf) return std::nullopt;
  q.format_ = suf->format;
  q.negative_ = !positive;

  // The fast path of Kubernetes keeps small values as a 64-bit integer and a scale, and keeps
  // the input text when it is already canonical.
  int precision = -1;
  long long scale = 0;
  long long mantissa = 1;
  if (suf->format == Format::BinarySI) {
    if (suf->exponent >= 0 && denom.empty()) {
      mantissa = 1LL << suf->exponent;
      precision = 15 - static_cast<int>(num.size()) - static_cast<int>(static_cast<float>(suf->exponent) * 3 / 10) - 1;
    }
  } else {
    scale = suf->exponent;
    precision = 18 - static_cast<int>(num.size() + denom.size());
  }
  if (precision >= 0) {
    scale -= static_cast<long long>(denom.size());
    if (scale >= -9) {
      std::string shifted = num + denom;
      long long value = 0;
      auto [p, ec] = std::from_chars(shifted.data(), shifted.data() + shifted.size(), value);
      if (ec == std::errc() && p == shifted.data() + shifted.size()) {
        long long r = 0;
        if (!__builtin_mul_overflow(value, mantissa, &r)) {
          if (!positive) r = -r;
          q.small_ = true;
          q.smallValue_ = r;
          q.smallScale_ = static_cast<int>(scale);
          if (suf->format == Format::BinarySI) {
            if (suf->exponent % 10 == 0 && (value & 0x07) != 0) q.cached_ = std::string(str);
          } else if (scale % 3 == 0 && !shifted.ends_with("000") && shifted[0] != '0') {
            q.cached_ = std::string(str);
          }
        }
      }
    }
  }

  // The exact value: digits * 10^exp (times 2^e for binary suffixes).
  std::string digits = stripLeadingZeros(num + denom);
  // Exponents are kept well inside int so that later arithmetic cannot overflow; values that
  // far out are beyond any resource anyway.
  long long wideExp = -static_cast<long long>(denom.size());
  if (suf->base == 10) wideExp += suf->exponent;
  int exp = static_cast<int>(std::clamp(wideExp, -1'000'000'000LL, 1'000'000'000LL));
  if (suf->base != 10) {
    for (int k = 0; k < suf->exponent; ++k) digits = mulSmall(digits, 2);
  }
  // Round up to nano precision.
  if (digits != "0" && exp < -9) {
    std::size_t drop = static_cast<std::size_t>(-9 - exp);
    bool inexact = false;
    if (drop >= digits.size()) {
      inexact = true;
      digits.assign(1, '0');
    } else {
      inexact = digits.find_first_not_of('0', digits.size() - drop) != std::string::npos;
      digits = digits.substr(0, digits.size() - drop);
    }
    if (inexact) digits = addOne(stripLeadingZeros(digits));
    digits = stripLeadingZeros(digits);
    exp = -9;
  }
  // Binary values are capped at the largest 64-bit integer.
  if (!q.small_ && suf->format == Format::BinarySI) {
    std::string intPart = exp >= 0 ? digits + std::string(static_cast<std::size_t>(exp), '0') : digits;
    if (exp >= 0 && cmpDigits(stripLeadingZeros(intPart), kMaxInt64) > 0) {
      digits = kMaxInt64;
      exp = 0;
    } else if (exp < 0) {
      std::size_t whole = digits.size() > static_cast<std::size_t>(-exp) ? digits.size() - static_cast<std::size_t>(-exp) : 0;
      if (whole > 19 || (whole == 19 && cmpDigits(digits.substr(0, 19), kMaxInt64) >= 0)) {
        digits = kMaxInt64;
        exp = 0;
      }
    }
    // Values between 0 and 1 are shown in decimal.
    bool belowOne = exp < 0 && digits.size() <= static_cast<std::size_t>(-exp);
    if (belowOne && digits != "0") q.format_ = Format::DecimalSI;
  }
  // Normalise: no trailing zeros.
  if (digits != "0") {
    while (digits.size() > 1 && digits.back() == '0') {
      digits.pop_back();
      ++exp;
    }
  } else {
    exp = 0;
  }
  q.digits_ = digits;
  q.exp_ = exp;
  if (digits == "0") q.negative_ = false;
  return q;
}

int Quantity::Cmp(const Quantity& o) const {
  int sa = Sign(), sb = o.Sign();
  if (sa != sb) return sa < sb ? -1 : 1;
  if (sa == 0) return 0;
  // Compare magnitudes: the position of the leading digit first, then the digits.
  long long ma = static_cast<long long>(digits_.size()) + exp_;
  long long mb = static_cast<long long>(o.digits_.size()) + o.exp_;
  int c;
  if (ma != mb) {
    c = ma < mb ? -1 : 1;
  } else {
    std::size_t n = std::max(digits_.size(), o.digits_.size());
    std::string a = digits_ + std::string(n - digits_.size(), '0');
    std::string b = o.digits_ + std::string(n - o.digits_.size(), '0');
    c = a.compare(b) < 0 ? -1 : (a.compare(b) > 0 ? 1 : 0);
  }
  return sa < 0 ? -c : c;
}

std::optional<long long> Quantity::scaledUp(int scale) const {
  // The value divided by 10^scale, rounded up (away from zero).
  if (zero()) return 0;
  int e = exp_ - scale;
  std::string d = digits_;
  if (e >= 0) {
    if (d.size() + static_cast<std::size_t>(e) > 19) return std::nullopt;
    d += std::string(static_cast<std::size_t>(e), '0');
  } else {
    std::size_t drop = static_cast<std::size_t>(-e);
    bool inexact = false;
    if (drop >= d.size()) {
      d.assign(1, '0');
      inexact = true;
    } else {
      inexact = d.find_first_not_of('0', d.size() - drop) != std::string::npos;
      d = d.substr(0, d.size() - drop);
    }
    d = stripLeadingZeros(d);
    if (inexact) d = addOne(d);
  }
  if (cmpDigits(d, kMaxInt64) > 0) return std::nullopt;
  long long v = 0;
  std::from_chars(d.data(), d.data() + d.size(), v);
  return negative_ ? -v : v;
}

std::optional<long long> Quantity::MilliValue() const { return scaledUp(-3); }
std::optional<long long> Quantity::Value() const { return scaledUp(0); }

std::string Quantity::String() const {
  if (!cached_.empty()) return cached_;
  if (zero()) return "0";
  std::string sign = negative_ ? "-" : "";
  Format format = format_;
  if (format == Format::BinarySI) {
    // Magnitudes below 1024 and fractions are shown in decimal.
    if (exp_ < 0 || cmpDigits(digits_ + std::string(static_cast<std::size_t>(exp_), '0'), "1024") < 0) {
      format = Format::DecimalSI;
    }
  }
  if (format == Format::BinarySI) {
    std::string v = digits_ + std::string(static_cast<std::size_t>(exp_), '0');
    int k = 0;
    while (k < 6) {
      std::string t = v;
      if (divSmall(t, 1024) != 0) break;
      v = t;
      ++k;
    }
    static const char* bin[] = {"", "Ki", "Mi", "Gi", "Ti", "Pi", "Ei"};
    return sign + v + bin[k];
  }
  std::string d = digits_;
  int e = exp_;
  int r = ((e % 3) + 3) % 3;
  if (r != 0) {
    d += std::string(static_cast<std::size_t>(r), '0');
    e -= r;
  }
  if (format == Format::DecimalExponent) {
    return e == 0 ? sign + d : sign + d + "e" + std::to_string(e);
  }
  static const std::pair<int, const char*> dec[] = {{-9, "n"}, {-6, "u"}, {-3, "m"}, {0, ""},  {3, "k"},
                                                    {6, "M"},  {9, "G"},  {12, "T"}, {15, "P"}, {18, "E"}};
  for (auto& [k, s] : dec) {
    if (k == e) return sign + d + s;
  }
  return sign + d + "e" + std::to_string(e);
}

std::string Quantity::GoSyntax() const {
  const char* f = format_ == Format::DecimalSI ? "DecimalSI"
                  : format_ == Format::BinarySI ? "BinarySI"
                                                : "DecimalExponent";
  if (small_) {
    return fmt::format(
        "resource.Quantity{{i:resource.int64Amount{{value:{}, scale:{}}}, d:resource.infDecAmount{{Dec:(*inf.Dec)(nil)}}, "
        "s:\"{}\", Format:\"{}\"}}",
        smallValue_, smallScale_, cached_, f);
  }
  return fmt::format(
      "resource.Quantity{{i:resource.int64Amount{{value:0, scale:0}}, d:resource.infDecAmount{{Dec:(*inf.Dec)(...)}}, "
      "s:\"\", Format:\"{}\"}}",
      f);
}

}  // namespace kube::validation
