// resource::Quantity: a fixed-point amount such as "100m", "1.5Gi" or "129e6", parsed and compared
// by value (1 equals 1000m) and written in canonical form ("1000m" is written "1", "1.5Gi" as
// "1536Mi"). The default value is the unset quantity: zero and without a format; it is written
// as "0" and is the zero value of the merge. A parsed "0" equals it but is not unset.
#pragma once

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/error/result.h"

namespace kube::api::resource {

class Quantity {
 public:
  enum class Format : std::uint8_t { kNone, kDecimalSI, kBinarySI, kDecimalExponent };

  Quantity() noexcept = default;
  Quantity(const Quantity& o) { copyFrom(o); }
  Quantity(Quantity&& o) noexcept { moveFrom(o); }
  Quantity& operator=(const Quantity& o) {
    if (this != &o) {
      release();
      copyFrom(o);
    }
    return *this;
  }
  Quantity& operator=(Quantity&& o) noexcept {
    if (this != &o) {
      release();
      moveFrom(o);
    }
    return *this;
  }
  ~Quantity() { release(); }
  // Parses a quantity; the error names the text and what is wrong with it.
  static kelp::Result<Quantity> Parse(std::string_view text);
  // For constants known to be valid; aborts the process on a bad one.
  static Quantity MustParse(std::string_view text);
  // value * 10^scale in the given format.
  static Quantity FromScaled(std::int64_t value, std::int32_t scale, Format format = Format::kDecimalSI) noexcept;

  // The canonical text.
  std::string String() const;
  bool IsZero() const noexcept { return !big_ && value_ == 0; }
  bool IsUnset() const noexcept { return IsZero() && format_ == Format::kNone; }
  Format format() const noexcept { return format_; }
  // The amount rounded up to a whole number, and in thousandths rounded up (saturating).
  std::int64_t Value() const noexcept;
  std::int64_t MilliValue() const noexcept;

  // Compares the amounts; the format does not count.
  std::strong_ordering Cmp(const Quantity& o) const noexcept;
  friend bool operator==(const Quantity& a, const Quantity& b) noexcept { return a.Cmp(b) == 0; }
  friend std::strong_ordering operator<=>(const Quantity& a, const Quantity& b) noexcept { return a.Cmp(b); }

 private:
  __extension__ typedef __int128 Int128;

  std::int64_t scaledValue(std::int32_t scale) const noexcept;
  Int128 mantissa() const noexcept { return big_ ? *bigValue_ : value_; }
  void setMantissa(Int128 m);
  void copyFrom(const Quantity& o);
  void moveFrom(Quantity& o) noexcept;
  void release() noexcept;

  // The amount is mantissa * 10^scale_, the mantissa without trailing decimal zeros (0 has
  // scale 0). Mantissas beyond 64 bits (up to 36 digits, such as 8Ei) are kept on the heap.
  union {
    std::int64_t value_ = 0;
    Int128* bigValue_;
  };
  std::int32_t scale_ = 0;
  Format format_ = Format::kNone;
  bool big_ = false;
};

}  // namespace kube::api::resource
