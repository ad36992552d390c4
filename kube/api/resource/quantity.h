// resource::Quantity: a fixed-point amount such as "100m", "1.5Gi" or "129e6", parsed and compared
// by value (1 equals 1000m) and written in canonical form ("1000m" is written "1", "1.5Gi" as
// "1536Mi"). The default value is the unset quantity: zero and without a format; it is written
// as "0" and is the zero value of the merge. A parsed "0" equals it but is not unset.
#pragma once

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>

#include "utils/error/result.h"

namespace kube::api::resource {

class Quantity {
 public:
  enum class Format : std::uint8_t { kNone, kDecimalSI, kBinarySI, kDecimalExponent };

  Quantity() noexcept = default;
  // Parses a quantity; the error names the text and what is wrong with it.
  static kelp::Result<Quantity> Parse(std::string_view text);
  // For constants known to be valid; aborts the process on a bad one.
  static Quantity MustParse(std::string_view text);
  // value * 10^scale in the given format.
  static Quantity FromScaled(std::int64_t value, std::int32_t scale,
                             Format format = Format::kDecimalSI) noexcept;

  // The canonical text.
  std::string String() const;
  bool IsZero() const noexcept { return value_ == 0; }
  bool IsUnset() const noexcept { return value_ == 0 && format_ == Format::kNone; }
  Format format() const noexcept { return format_; }
  // The amount rounded up to a whole number, and in thousandths rounded up (saturating).
  std::int64_t Value() const noexcept;
  std::int64_t MilliValue() const noexcept;

  // Compares the amounts; the format does not count.
  std::strong_ordering Cmp(const Quantity& o) const noexcept;
  friend bool operator==(const Quantity& a, const Quantity& b) noexcept {
    return a.Cmp(b) == 0;
  }
  friend std::strong_ordering operator<=>(const Quantity& a, const Quantity& b) noexcept {
    return a.Cmp(b);
  }

 private:
  std::int64_t scaledValue(std::int32_t scale) const noexcept;

  // The amount is value_ * 10^scale_, value_ without trailing decimal zeros (0 has scale 0).
  std::int64_t value_ = 0;
  std::int32_t scale_ = 0;
  Format format_ = Format::kNone;
};

}  // namespace kube::api::resource
