/*
 * Turns quantity text such as "100m" or "1Gi" into an amount for arithmetic, together with a
 * record of how Kubernetes would hold and print that text. Parse first lets the API model's parser
 * accept or reject the input; only then do split and suffixOf cut it up again, without checks of
 * their own. Their result decides whether the value counts as small and whether the input text is
 * kept. Comparison and integer conversion read the amount alone, while String and GoSyntax also
 * use what Parse recorded.
 */
#include "kube/validation/quantity.h"

#include <fmt/format.h>

#include <charconv>
#include <cstdint>
#include <limits>

namespace kube::validation {
namespace {

using Amount = kube::api::resource::Quantity;

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// The parts of a quantity's text as Kubernetes splits them: sign, integer digits without
// leading zeros ("0" when there are none), fraction digits, suffix.
struct Parts {
  bool positive = true;
  std::string_view num, denom, suffix;
};

// Needs non-empty text that the API model's parser has accepted: str[0] is read unchecked, and
// whatever follows the digits becomes the suffix. "-0.5" gives positive false, num "0", denom "5"
// and an empty suffix.
Parts split(std::string_view str) {
  Parts p;
  std::size_t pos = 0;
  const std::size_t end = str.size();
  if (str[0] == '-' || str[0] == '+') p.positive = str[pos++] != '-';
  while (pos < end && str[pos] == '0') ++pos;
  std::size_t i = pos;
  while (i < end && isDigit(str[i])) ++i;
  p.num = i > pos ? str.substr(pos, i - pos) : std::string_view("0");
  pos = i;
  if (pos < end && str[pos] == '.') {
    i = ++pos;
    while (i < end && isDigit(str[i])) ++i;
    p.denom = str.substr(pos, i - pos);
    pos = i;
  }
  p.suffix = str.substr(pos);
  return p;
}

// The base-10 or binary exponent a suffix stands for.
struct Suffix {
  bool binary = false;
  int exponent = 0;
};

Suffix suffixOf(std::string_view s) {
  static constexpr std::pair<std::string_view, int> kBinary[] = {{"Ki", 10}, {"Mi", 20}, {"Gi", 30},
                                                                 {"Ti", 40}, {"Pi", 50}, {"Ei", 60}};
  static constexpr std::pair<std::string_view, int> kDecimal[] = {{"n", -9}, {"u", -6}, {"m", -3}, {"k", 3}, {"M", 6},
                                                                  {"G", 9},  {"T", 12}, {"P", 15}, {"E", 18}};
  for (const auto& [text, e] : kBinary) {
    if (s == text) return {true, e};
  }
  for (const auto& [text, e] : kDecimal) {
    if (s == text) return {false, e};
  }
  // A lone "E" has already matched the table as 10^18; here something must follow, as in "E3".
  // from_chars accepts a minus sign but no plus, so a plus is removed first.
  if (s.size() > 1 && (s[0] == 'e' || s[0] == 'E')) {
    std::string_view rest = s.substr(1);
    if (rest[0] == '+') rest.remove_prefix(1);
    int v = 0;
    std::from_chars(rest.data(), rest.data() + rest.size(), v);
    return {false, v};
  }
  return {};
}

Quantity::Format formatOf(Amount::Format f) {
  switch (f) {
    case Amount::Format::kBinarySI:
      return Quantity::Format::kBinarySI;
    case Amount::Format::kDecimalExponent:
      return Quantity::Format::kDecimalExponent;
    default:
      return Quantity::Format::kDecimalSI;
  }
}

// The amount divided by 10^scale and rounded up, when that fits in 64 bits.
std::optional<long long> scaled(const Amount& a, int scale) {
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  // Checked before converting, because the result must fit an int64. The range is symmetric, so
  // the lowest int64 value also gives nullopt. A scale other than 0 is converted as milli, so
  // callers pass only 0 or -3.
  if (a > Amount::FromScaled(kMax, scale) || a < Amount::FromScaled(-kMax, scale)) return std::nullopt;
  return scale == 0 ? a.Value() : a.MilliValue();
}

}  // namespace

std::optional<Quantity> Quantity::Parse(std::string_view str) {
  auto amount = Amount::Parse(str);
  if (!amount.ok()) return std::nullopt;
  Quantity q;
  q.amount_ = *amount;
  q.format_ = formatOf(amount->format());
  if (str == "0") {
    q.cached_ = "0";
    q.small_ = true;
    return q;
  }

  // Kubernetes keeps small values as a 64-bit integer and a scale, and keeps the input text
  // when it is already canonical.
  const Parts parts = split(str);
  const Suffix suf = suffixOf(parts.suffix);
  // Stays negative, meaning not small, for a binary suffix with fraction digits such as "1.5Gi".
  int precision = -1;
  long long scale = 0;
  long long mantissa = 1;
  if (suf.binary) {
    if (suf.exponent >= 0 && parts.denom.empty()) {
      mantissa = 1LL << suf.exponent;
      // Counts three decimal digits per ten bits: "1Gi" gives 15 - 1 - 9 - 1 = 4 and qualifies,
      // "1Pi" gives 15 - 1 - 15 - 1 = -2 and does not.
      precision =
          15 - static_cast<int>(parts.num.size()) - static_cast<int>(static_cast<float>(suf.exponent) * 3 / 10) - 1;
    }
  } else {
    scale = suf.exponent;
    precision = 18 - static_cast<int>(parts.num.size() + parts.denom.size());
  }
  if (precision >= 0) {
    // Fraction digits join the integer, so "1.5" becomes 15 at scale -1. The 64-bit scale keeps
    // this subtraction from overflowing at the lowest int exponent.
    scale -= static_cast<long long>(parts.denom.size());
    if (scale >= -9) {
      const std::string shifted = std::string(parts.num) + std::string(parts.denom);
      long long value = 0;
      auto [p, ec] = std::from_chars(shifted.data(), shifted.data() + shifted.size(), value);
      long long r = 0;
      if (ec == std::errc() && p == shifted.data() + shifted.size() && !__builtin_mul_overflow(value, mantissa, &r)) {
        q.small_ = true;
        q.smallValue_ = parts.positive ? r : -r;
        q.smallScale_ = static_cast<int>(scale);
        if (suf.binary) {
          // A count with a low bit among these three set is no multiple of 1024, so no larger
          // suffix fits: "100Ki" is kept, while "1024Mi" is left to print as "1Gi".
          if (suf.exponent % 10 == 0 && (value & 0x07) != 0) q.cached_ = std::string(str);
        } else if (scale % 3 == 0 && !shifted.ends_with("000") && shifted[0] != '0') {
          // "1500m" is kept, but "1000" is not and prints as "1k". split has removed leading
          // zeros, so "01" is kept too.
          q.cached_ = std::string(str);
        }
      }
    }
  }
  // Binary amounts between 0 and 1 that Kubernetes reads the long way are decimal.
  if (!q.small_ && q.format_ == Format::kBinarySI && !q.amount_.IsZero() && q.amount_ < Amount::FromScaled(1, 0) &&
      q.amount_ > Amount::FromScaled(-1, 0)) {
    q.format_ = Format::kDecimalSI;
  }
  return q;
}

int Quantity::Cmp(const Quantity& o) const {
  // Format and kept text play no part, so "1" equals "1000m".
  auto c = amount_.Cmp(o.amount_);
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

std::optional<long long> Quantity::MilliValue() const { return scaled(amount_, -3); }
std::optional<long long> Quantity::Value() const { return scaled(amount_, 0); }

std::string Quantity::String() const { return cached_.empty() ? amount_.String() : cached_; }

std::string Quantity::GoSyntax() const {
  const char* f = format_ == Format::kDecimalSI  ? "DecimalSI"
                  : format_ == Format::kBinarySI ? "BinarySI"
                                                 : "DecimalExponent";
  if (small_) {
    return fmt::format(
        "resource.Quantity{{i:resource.int64Amount{{value:{}, scale:{}}}, d:resource.infDecAmount{{Dec:(*inf.Dec)(nil)}}, "
        "s:\"{}\", Format:\"{}\"}}",
        smallValue_, smallScale_, cached_, f);
  }
  // Text is kept only for small values, so s is empty here.
  return fmt::format(
      "resource.Quantity{{i:resource.int64Amount{{value:0, scale:0}}, d:resource.infDecAmount{{Dec:(*inf.Dec)(...)}}, "
      "s:\"\", Format:\"{}\"}}",
      f);
}

}  // namespace kube::validation
