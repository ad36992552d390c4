// A setting's value as the settings registry and the configuration files hold it: nothing, a
// boolean, an integer, a floating-point number, a text, a duration, a list or a map of values.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <variant>
#include <vector>

namespace kelp::cli {

using Duration = std::chrono::nanoseconds;

class Value {
 public:
  using List = std::vector<Value>;
  using Map = std::map<std::string, Value>;

  Value() = default;
  Value(bool b) : data_(b) {}                      // NOLINT(google-explicit-constructor): implicit by design
  Value(int i) : data_(std::int64_t{i}) {}         // NOLINT(google-explicit-constructor)
  Value(std::int64_t i) : data_(i) {}              // NOLINT(google-explicit-constructor)
  Value(double d) : data_(d) {}                    // NOLINT(google-explicit-constructor)
  Value(std::string s) : data_(std::move(s)) {}    // NOLINT(google-explicit-constructor)
  Value(const char* s) : data_(std::string(s)) {}  // NOLINT(google-explicit-constructor)
  Value(Duration d) : data_(d) {}                  // NOLINT(google-explicit-constructor)
  Value(List l) : data_(std::move(l)) {}           // NOLINT(google-explicit-constructor)
  Value(Map m) : data_(std::move(m)) {}            // NOLINT(google-explicit-constructor)
  // A list of texts.
  static Value Strings(const std::vector<std::string>& items);

  bool IsNull() const { return std::holds_alternative<std::monostate>(data_); }
  bool IsBool() const { return std::holds_alternative<bool>(data_); }
  bool IsInt() const { return std::holds_alternative<std::int64_t>(data_); }
  bool IsDouble() const { return std::holds_alternative<double>(data_); }
  bool IsString() const { return std::holds_alternative<std::string>(data_); }
  bool IsDuration() const { return std::holds_alternative<Duration>(data_); }
  bool IsList() const { return std::holds_alternative<List>(data_); }
  bool IsMap() const { return std::holds_alternative<Map>(data_); }

  // Accessors; calling one for another kind is a programming error.
  bool AsBool() const { return std::get<bool>(data_); }
  std::int64_t AsInt() const { return std::get<std::int64_t>(data_); }
  double AsDouble() const { return std::get<double>(data_); }
  const std::string& AsString() const { return std::get<std::string>(data_); }
  Duration AsDuration() const { return std::get<Duration>(data_); }
  const List& AsList() const { return std::get<List>(data_); }
  List& AsList() { return std::get<List>(data_); }
  const Map& AsMap() const { return std::get<Map>(data_); }
  Map& AsMap() { return std::get<Map>(data_); }

  // The plain text form: a text unchanged, true/false, decimal integers, the shortest
  // round-trip form of a floating-point number, the canonical duration form ("5m0s"), a list
  // as its items' forms separated by blanks in square brackets, a map as map[k:v k:v].
  std::string ToText() const;

  friend bool operator==(const Value&, const Value&) = default;

 private:
  std::variant<std::monostate, bool, std::int64_t, double, std::string, Duration, List, Map> data_;
};

// Formats a floating-point number in its shortest round-trip decimal form ("1.5", "1e+21").
std::string FormatFloat(double d);

}  // namespace kelp::cli
