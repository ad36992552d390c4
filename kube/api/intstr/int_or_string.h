// intstr::IntOrString: a port or percentage that is written either as a JSON number or as a
// string. A record of three public members (merged member by member, like Go's struct).
#pragma once

#include <cstdint>
#include <string>

namespace kube::api::intstr {

struct IntOrString {
  enum Type : std::int32_t { kInt = 0, kString = 1 };

  Type type = kInt;
  std::int32_t intVal = 0;
  std::string strVal;

  static IntOrString FromInt(std::int32_t v) { return {kInt, v, {}}; }
  static IntOrString FromString(std::string v) { return {kString, 0, std::move(v)}; }

  // The text of the value: the number or the string.
  std::string String() const { return type == kString ? strVal : std::to_string(intVal); }

  friend bool operator==(const IntOrString&, const IntOrString&) = default;
};

}  // namespace kube::api::intstr
