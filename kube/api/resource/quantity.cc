/*
 * Turns quantity text into a decimal mantissa and a power of ten, and computes comparisons,
 * rounded integers and canonical text from that pair. Parse works on the magnitude in 128 bits: it
 * applies the suffix, rounds to nano precision, strips trailing zeros, caps binary amounts and
 * adds the sign last. Because trailing zeros are stripped, String has to multiply them back in
 * before it picks a suffix. Mantissas outside 64 bits live in a heap cell owned by one Quantity,
 * and setMantissa, copyFrom, moveFrom and release together keep that ownership single.
 */
#include "kube/api/resource/quantity.h"

#include <cstdio>
#include <cstdlib>
#include <limits>

namespace kube::api::resource {
namespace {

__extension__ typedef __int128 Int128;

constexpr std::int32_t kNanoScale = -9;
const kelp::Error errFormatWrong = kelp::Error::New(
    "quantities must match the regular expression "
    "'^([+-]?[0-9.]+)([eEinumkKMGTP]*[-+]?[0-9]*)$'");
const kelp::Error errSuffix = kelp::Error::New("unable to parse quantity's suffix");
const kelp::Error errNumeric = kelp::Error::New("unable to parse numeric part of quantity");

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Gives 1 for n <= 0. The result fits 128 bits up to n = 38, so callers must bound n first.
Int128 pow10(int n) {
  Int128 r = 1;
  while (n-- > 0) r *= 10;
  return r;
}

int digitCount(Int128 v) {
  if (v < 0) v = -v;
  int n = 1;
  while (v >= 10) {
    v /= 10;
    ++n;
  }
  return n;
}

// Fills the buffer from its end, lowest digit first. A 128-bit value has at most 39 digits, so 48
// bytes also hold the sign.
std::string toString(Int128 v) {
  if (v == 0) return "0";
  const bool neg = v < 0;
  if (neg) v = -v;
  char buf[48];
  int i = sizeof(buf);
  while (v > 0) {
    buf[--i] = static_cast<char>('0' + static_cast<int>(v % 10));
    v /= 10;
  }
  if (neg) buf[--i] = '-';
  return std::string(buf + i, sizeof(buf) - static_cast<std::size_t>(i));
}

struct Suffix {
  int base;  // 10 or 2
  int exponent;
  Quantity::Format format;
};

// Tries the fixed suffixes first, so a lone "E" means 10^18 while "E3" falls through to the
// exponent branch. On false, out is left untouched.
bool interpretSuffix(std::string_view s, Suffix& out) {
  static constexpr struct {
    std::string_view text;
    Suffix suffix;
  } kTable[] = {
      {"", {10, 0, Quantity::Format::kDecimalSI}},   {"n", {10, -9, Quantity::Format::kDecimalSI}},
      {"u", {10, -6, Quantity::Format::kDecimalSI}}, {"m", {10, -3, Quantity::Format::kDecimalSI}},
      {"k", {10, 3, Quantity::Format::kDecimalSI}},  {"M", {10, 6, Quantity::Format::kDecimalSI}},
      {"G", {10, 9, Quantity::Format::kDecimalSI}},  {"T", {10, 12, Quantity::Format::kDecimalSI}},
      {"P", {10, 15, Quantity::Format::kDecimalSI}}, {"E", {10, 18, Quantity::Format::kDecimalSI}},
      {"Ki", {2, 10, Quantity::Format::kBinarySI}},  {"Mi", {2, 20, Quantity::Format::kBinarySI}},
      {"Gi", {2, 30, Quantity::Format::kBinarySI}},  {"Ti", {2, 40, Quantity::Format::kBinarySI}},
      {"Pi", {2, 50, Quantity::Format::kBinarySI}},  {"Ei", {2, 60, Quantity::Format::kBinarySI}},
  };
  for (const auto& e : kTable) {
    if (e.text == s) {
      out = e.suffix;
      return true;
    }
  }
  if (s.size() > 1 && (s[0] == 'e' || s[0] == 'E')) {
    std::size_t i = 1;
    bool neg = false;
    if (s[i] == '+' || s[i] == '-') neg = s[i++] == '-';
    // Any exponent of 32 bits, as Kubernetes reads them.
    if (i == s.size()) return false;
    while (i + 1 < s.size() && s[i] == '0') ++i;
    // With leading zeros gone, more than 10 digits cannot fit 32 bits, and at most 10 cannot
    // overflow the 64-bit sum below.
    if (s.size() - i > 10) return false;
    std::int64_t exp = 0;
    for (; i < s.size(); ++i) {
      if (!isDigit(s[i])) return false;
      exp = exp * 10 + (s[i] - '0');
    }
    if (neg) exp = -exp;
    // Checked after the sign is applied, since -2147483648 is allowed and 2147483648 is not.
    if (exp > std::numeric_limits<std::int32_t>::max() || exp < std::numeric_limits<std::int32_t>::min()) {
      return false;
    }
    out = {10, static_cast<int>(exp), Quantity::Format::kDecimalExponent};
    return true;
  }
  return false;
}

}  // namespace

kelp::Result<Quantity> Quantity::Parse(std::string_view str) {
  const auto fail = [&](const kelp::Error& why) {
    return kelp::Errorf("unable to parse quantity \"{}\": {}", str, why);
  };
  if (str.empty()) return fail(errFormatWrong);
  std::size_t pos = 0;
  bool negative = false;
  if (str[0] == '+' || str[0] == '-') negative = str[pos++] == '-';
  // Number: digits, optionally a point and more digits.
  const std::size_t numStart = pos;
  while (pos < str.size() && isDigit(str[pos])) ++pos;
  std::string_view num = str.substr(numStart, pos - numStart);
  std::string_view denom;
  if (pos < str.size() && str[pos] == '.') {
    const std::size_t d = ++pos;
    while (pos < str.size() && isDigit(str[pos])) ++pos;
    denom = str.substr(d, pos - d);
  }
  // Nothing numeric was read, as in "Ki" or "--1". Digits may be absent on one side of the point:
  // "1." and ".5" both go on.
  if (pos == numStart) return fail(errFormatWrong);
  // Suffix: letters, then an optional sign and digits.
  const std::size_t suffixStart = pos;
  // This scan is looser than the suffix table and so decides which error is reported: "1x" stops
  // here with the format error, while "1Gii" gets through and fails as an unknown suffix.
  static constexpr std::string_view kSuffixChars = "eEinumkKMGTP";
  while (pos < str.size() && kSuffixChars.find(str[pos]) != std::string_view::npos) ++pos;
  if (pos < str.size() && (str[pos] == '+' || str[pos] == '-')) ++pos;
  while (pos < str.size() && isDigit(str[pos])) ++pos;
  if (pos != str.size()) return fail(errFormatWrong);
  Suffix suffix;
  if (!interpretSuffix(str.substr(suffixStart), suffix)) return fail(errSuffix);

  // Mantissa of all digits; digits beyond what 128 bits hold only matter below the nano scale
  // or make the amount too large.
  constexpr Int128 kMaxInt64 = std::numeric_limits<std::int64_t>::max();
  Int128 mantissa = 0;
  // 64 bits wide because fraction digits can push it below the 32-bit range: "1.5e-2147483648"
  // starts from -1 and reaches -2147483649.
  std::int64_t scale = 0;
  bool capped = false;
  int significant = 0;
  for (char c : num) {
    if (significant == 0 && c == '0') continue;
    // Whole digits cannot be dropped without changing the amount, so a 37th is an error. Fraction
    // digits past the limit are dropped below and only remembered in roundUp.
    if (significant >= 36) return fail(errNumeric);
    mantissa = mantissa * 10 + (c - '0');
    ++significant;
  }
  bool roundUp = false;
  for (char c : denom) {
    if (significant >= 36) {
      roundUp = roundUp || c != '0';
      continue;
    }
    mantissa = mantissa * 10 + (c - '0');
    // Zeros right after the point lower the scale without using up digits: "0.05" gives mantissa
    // 5, scale -2.
    if (mantissa != 0) ++significant;
    --scale;
  }
  if (suffix.base == 10) {
    scale += suffix.exponent;
  } else {
    // A binary suffix has no exact power of ten, so it goes into the mantissa: "1.5Gi" is 15
    // doubled 30 times, 16106127360 at scale -1.
    for (int i = 0; i < suffix.exponent && !capped; ++i) {
      if (mantissa > (Int128(1) << 119)) {
        // Far above the binary cap below, unless most of the digits are fractional.
        if (scale < -17) return fail(errNumeric);
        // Even at scale -17 this is certain to exceed the cap: the mantissa is above 2^119, about
        // 6.6e35, and at least one doubling is still due, so the amount is above 1.3e19 against a
        // cap of about 9.2e18.
        capped = true;
        break;
      }
      mantissa *= 2;
    }
  }
  // Keep at most nano precision, rounding up (away from zero) like Kubernetes.
  if (scale < kNanoScale) {
    const std::int64_t drop = kNanoScale - scale;
    // The mantissa is below 10^37 here, so the division would leave nothing; skipping it also
    // keeps pow10 in range.
    if (drop > 36) {
      roundUp = roundUp || mantissa != 0;
      mantissa = 0;
    } else {
      const Int128 div = pow10(static_cast<int>(drop));
      roundUp = roundUp || mantissa % div != 0;
      mantissa /= div;
    }
    // The mantissa is still unsigned, so adding 1 moves away from zero for negative input too. For
    // "0.0000000001", 1 / 10 leaves 0 and this makes it 1n.
    if (roundUp) mantissa += 1;
    scale = kNanoScale;
  } else if (roundUp) {
    mantissa += 1;
  }
  // Zero needs its own branch, as the loop below would never end on it.
  if (mantissa == 0) {
    scale = 0;
  } else {
    while (mantissa % 10 == 0) {
      mantissa /= 10;
      ++scale;
    }
  }
  // Binary amounts are capped at the largest 64-bit integer, like Kubernetes does; decimal
  // ones may be larger.
  if (suffix.format == Quantity::Format::kBinarySI) {
    // Compares without scaling the mantissa up, which might overflow. A nonzero mantissa at scale
    // 19 or more is over the cap whatever its digits.
    const bool over = scale >= 0 ? (scale > 18 || mantissa > kMaxInt64 / pow10(static_cast<int>(scale)))
                                 : mantissa > kMaxInt64 * pow10(static_cast<int>(-scale));
    if (capped || over) {
      mantissa = kMaxInt64;
      scale = 0;
    }
  }
  // Stripping zeros can raise the scale past 32 bits, as in "10e2147483647". The lower end needs
  // no check, since the scale is at least -9 by now.
  if (scale > std::numeric_limits<std::int32_t>::max()) return fail(errNumeric);
  Quantity q;
  q.setMantissa(negative ? -mantissa : mantissa);
  q.scale_ = static_cast<std::int32_t>(scale);
  q.format_ = suffix.format;
  return q;
}

void Quantity::setMantissa(Int128 m) {
  release();
  if (m >= std::numeric_limits<std::int64_t>::min() && m <= std::numeric_limits<std::int64_t>::max()) {
    value_ = static_cast<std::int64_t>(m);
  } else {
    bigValue_ = new Int128(m);
    // Set only after the allocation has succeeded, so if new throws, release has nothing to
    // delete.
    big_ = true;
  }
}

void Quantity::copyFrom(const Quantity& o) {
  scale_ = o.scale_;
  format_ = o.format_;
  // Must come before setMantissa, whose release would otherwise act on the old state. Nothing is
  // freed here, so the caller has to release an existing heap mantissa first, as the copy
  // assignment does.
  big_ = false;
  value_ = 0;
  setMantissa(o.mantissa());
}

void Quantity::moveFrom(Quantity& o) noexcept {
  scale_ = o.scale_;
  format_ = o.format_;
  big_ = o.big_;
  if (big_) {
    bigValue_ = o.bigValue_;
    // The heap cell now belongs to this object; clearing the flag keeps the source's destructor
    // from deleting it again.
    o.big_ = false;
    o.value_ = 0;
  } else {
    value_ = o.value_;
  }
}

void Quantity::release() noexcept {
  if (big_) delete bigValue_;
  big_ = false;
  value_ = 0;
}

Quantity Quantity::MustParse(std::string_view text) {
  auto q = Parse(text);
  if (!q) {
    std::fprintf(stderr, "resource::Quantity::MustParse: %s\n", q.error().message().c_str());
    std::abort();
  }
  return *q;
}

Quantity Quantity::FromScaled(std::int64_t value, std::int32_t scale, Format format) noexcept {
  Quantity q;
  q.format_ = format;
  // Returns before the loop, which would not end on 0, but keeps the requested format. Other
  // values are normalised as in Parse: 1500 at scale -3 becomes 15 at scale -1.
  if (value == 0) return q;
  while (value % 10 == 0) {
    value /= 10;
    ++scale;
  }
  q.value_ = value;
  q.scale_ = scale;
  return q;
}

std::strong_ordering Quantity::Cmp(const Quantity& o) const noexcept {
  const Int128 va = mantissa(), vb = o.mantissa();
  const int sa = (va > 0) - (va < 0), sb = (vb > 0) - (vb < 0);
  if (sa != sb || sa == 0) return sa <=> sb;
  // Same sign: compare magnitudes by order of magnitude, then aligned (the aligned mantissas
  // have as many digits as the longer one, so they fit).
  const std::int64_t ma = std::int64_t{digitCount(va)} + scale_;
  // Digit count plus scale gives the order of magnitude, in 64 bits because the scale may be
  // 2147483647. For 999m against 1 it is 3 - 3 = 0 against 1 + 0 = 1.
  const std::int64_t mb = std::int64_t{digitCount(vb)} + o.scale_;
  // For negative amounts the larger magnitude is the smaller value, so the operands swap.
  if (ma != mb) return sa > 0 ? ma <=> mb : mb <=> ma;
  // With equal orders the scales differ by no more than the digit counts do. 1.5 against 2 becomes
  // 15 against 20 at scale -1.
  const std::int32_t low = std::min(scale_, o.scale_);
  const Int128 a = va * pow10(scale_ - low);
  const Int128 b = vb * pow10(o.scale_ - low);
  return a < b ? std::strong_ordering::less : (a > b ? std::strong_ordering::greater : std::strong_ordering::equal);
}

std::int64_t Quantity::scaledValue(std::int32_t scale) const noexcept {
  // mantissa * 10^(scale_ - scale), rounded up (away from zero), saturating.
  const Int128 m = mantissa();
  if (m == 0) return 0;
  Int128 v = m;
  if (v > std::numeric_limits<std::int64_t>::max() && scale_ >= scale) {
    return std::numeric_limits<std::int64_t>::max();
  }
  if (v < -std::numeric_limits<std::int64_t>::max() && scale_ >= scale) {
    return -std::numeric_limits<std::int64_t>::max();
  }
  std::int64_t diff = std::int64_t{scale_} - scale;
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  if (diff >= 0) {
    // The mantissa is nonzero, so each step grows it tenfold and the limit check ends the loop
    // after about 19 rounds, even for a huge scale.
    for (; diff > 0; --diff) {
      v *= 10;
      if (v > kMax) return kMax;
      if (v < -kMax) return -kMax;
    }
    return static_cast<std::int64_t>(v);
  }
  if (-diff > 36) return m > 0 ? 1 : (m < 0 ? -1 : 0);
  const Int128 div = pow10(static_cast<int>(-diff));
  Int128 q = v / div;
  // Division truncates towards zero, so a remainder adds one step outward. 250m is stored as 25 at
  // scale -2: 25 / 100 leaves 0 and Value gives 1.
  if (v % div != 0) q += v > 0 ? 1 : -1;
  return static_cast<std::int64_t>(q);
}

std::int64_t Quantity::Value() const noexcept { return scaledValue(0); }
std::int64_t Quantity::MilliValue() const noexcept { return scaledValue(-3); }

std::string Quantity::String() const {
  const Int128 value = mantissa();
  if (value == 0) return "0";
  Format format = format_;
  if (format == Format::kNone) format = Format::kDecimalSI;
  if (format == Format::kBinarySI) {
    const Int128 abs = value < 0 ? -value : value;
    const bool small = scale_ <= 0 ? (abs < Int128(1024) * pow10(-scale_)) : false;
    // Whole amounts that fit 128 bits are written with a binary suffix.
    if (small || scale_ < 0 || scale_ > 18 || digitCount(value) + scale_ > 37) {
      // Fractions have no binary form: "1.3Ki" is 1331.2 and comes out as "1331200m".
      format = Format::kDecimalSI;
    }
  }
  if (format == Format::kBinarySI) {
    // Puts the stripped decimal zeros back first, because divisibility by 1024 only shows on the
    // full amount. 7.5Ei is then divided five times, leaving 7680 and "Pi".
    Int128 v = value * pow10(scale_);
    int exp = 0;
    while (exp < 6 && v % 1024 == 0) {
      v /= 1024;
      ++exp;
    }
    static constexpr std::string_view kBinary[] = {"", "Ki", "Mi", "Gi", "Ti", "Pi", "Ei"};
    return toString(v) + std::string(kBinary[exp]);
  }
  Int128 m = value;
  std::int32_t exp = scale_;
  // The remainder of a negative exponent is negative in C++, hence the shift into 0..2. "0.1m" is
  // 1 at scale -4: r is 2, giving 100 at -6, "100u".
  const int r = ((exp % 3) + 3) % 3;
  m *= pow10(r);
  exp -= r;
  // Exponents outside the suffix table fall through to the "e" form, as 10^21 does.
  if (format == Format::kDecimalSI && exp >= -9 && exp <= 18) {
    static constexpr std::string_view kDecimal[] = {"n", "u", "m", "", "k", "M", "G", "T", "P", "E"};
    return toString(m) + std::string(kDecimal[(exp + 9) / 3]);
  }
  if (exp == 0) return toString(m);
  return toString(m) + "e" + std::to_string(exp);
}

}  // namespace kube::api::resource
