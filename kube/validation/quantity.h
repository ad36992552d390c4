// Resource quantities as Kubernetes reads, compares and prints them ("100m", "1Gi", "2e3").
//
// Values are kept exactly as a decimal number: non-zero values finer than 1n are rounded up
// (away from zero) to 1n, and binary-suffixed values are capped at 2^63-1, like Kubernetes
// does. String() gives Kubernetes' canonical text, which is the input itself when the input
// is already canonical.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kube::validation {

class Quantity {
 public:
  enum class Format { DecimalSI, BinarySI, DecimalExponent };

  Quantity() = default;  // zero

  // nullopt when the text is not a quantity.
  static std::optional<Quantity> Parse(std::string_view text);

  // -1, 0 or 1 as this is less than, equal to or greater than other.
  int Cmp(const Quantity& other) const;
  int Sign() const { return zero() ? 0 : (negative_ ? -1 : 1); }
  bool IsZero() const { return zero(); }
  Format format() const { return format_; }

  // The value times 1000 rounded up, as an integer when it fits in 64 bits.
  std::optional<long long> MilliValue() const;
  // The value rounded up to an integer, when it fits in 64 bits.
  std::optional<long long> Value() const;

  std::string String() const;
  // Go's %#v rendering of a Quantity value, used where Kubernetes prints the raw value.
  std::string GoSyntax() const;

 private:
  bool zero() const { return digits_ == "0"; }
  std::optional<long long> scaledUp(int scale) const;

  bool negative_ = false;
  std::string digits_ = "0";  // magnitude's digits, no leading zeros, no trailing zeros
  int exp_ = 0;               // value = digits * 10^exp
  Format format_ = Format::DecimalSI;
  std::string cached_;        // the input text when it is already canonical
  bool small_ = false;        // held as a 64-bit integer and scale by Kubernetes
  long long smallValue_ = 0;
  int smallScale_ = 0;
};

}  // namespace kube::validation
