// Resource quantities as the Pod rules read, compare and print them ("100m", "1Gi", "2e3").
//
// The amount is kube::api::resource::Quantity's, so the rules and the API model read a
// quantity the same way (rounded up to 1n, binary amounts capped at 2^63-1, exponents of 32
// bits). This class adds what Kubernetes' error texts show of a quantity: String() keeps the
// input text where Kubernetes keeps it (an input already in canonical form, such as "+1" or
// "1E3"), and GoSyntax() renders the value as Go's %#v does.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "kube/api/resource/quantity.h"

namespace kube::validation {

class Quantity {
 public:
  enum class Format { kDecimalSI, kBinarySI, kDecimalExponent };

  Quantity() = default;  // zero

  // nullopt when the text is not a quantity (kube::api::resource::Quantity::Parse fails).
  static std::optional<Quantity> Parse(std::string_view text);

  // -1, 0 or 1 as this is less than, equal to or greater than other.
  int Cmp(const Quantity& other) const;
  int Sign() const { return Cmp(Quantity()); }
  bool IsZero() const { return amount_.IsZero(); }
  Format format() const { return format_; }
  const kube::api::resource::Quantity& amount() const { return amount_; }

  // The value times 1000 rounded up, as an integer when it fits in 64 bits.
  std::optional<long long> MilliValue() const;
  // The value rounded up to an integer, when it fits in 64 bits.
  std::optional<long long> Value() const;

  std::string String() const;
  // Go's %#v rendering of a Quantity value, used where Kubernetes prints the raw value.
  std::string GoSyntax() const;

 private:
  kube::api::resource::Quantity amount_;
  Format format_ = Format::kDecimalSI;
  std::string cached_;  // the input text when Kubernetes keeps it
  bool small_ = false;  // Kubernetes holds the value as a 64-bit integer and a scale
  long long smallValue_ = 0;
  int smallScale_ = 0;
};

}  // namespace kube::validation
