// Field values of log entries and the sorted field set an entry carries.
//
//   entry.WithField("requeue", std::chrono::seconds(5))       // text: 5s, JSON: 5000000000
//   entry.WithField("sig", log::Signal(SIGTERM))              // text: terminated, JSON: 15
//   entry.WithField("labels", std::map<std::string, std::string>{{"app", "web"}})
//
// Text forms (key=value and pretty output): numbers in decimal, booleans true/false, durations
// as "1m30s", errors as their text, maps as "map[k1:v1 k2:v2]" in key order, lists as
// "[a b c]", the empty value and the empty error as "<nil>". JSON forms: numbers, booleans,
// durations as nanoseconds, errors as their text (the empty error as null), maps as objects,
// lists as arrays, a signal as its number.
#pragma once

#include <chrono>
#include <concepts>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "base/error/error.h"

namespace kelp::log {

class Value;

// A map value: entries sorted by key, keys unique.
using ValueMap = std::vector<std::pair<std::string, Value>>;
using ValueList = std::vector<Value>;

namespace internal {
template <typename T>
concept StringLike = std::is_convertible_v<const T&, std::string_view>;
template <typename T>
concept MapLike = requires(const T& m) {
  typename T::key_type;
  typename T::mapped_type;
  m.begin();
  m.end();
} && StringLike<typename T::key_type>;
template <typename T>
concept ListLike = !StringLike<T> && !MapLike<T> && requires(const T& l) {
  std::begin(l);
  std::end(l);
};
template <typename T>
concept Integer =
    std::is_integral_v<T> && !std::is_same_v<T, bool> && !std::is_same_v<T, char> && !std::is_same_v<T, char8_t>;
}  // namespace internal

class Value {
 public:
  // The empty value ("<nil>" / null).
  Value() noexcept = default;
  Value(bool v) noexcept : v_(v) {}  // NOLINT(google-explicit-constructor): implicit by design, as are the others
  template <internal::Integer T>
  Value(T v) noexcept {  // NOLINT(google-explicit-constructor,bugprone-exception-escape): holds a number
    if constexpr (std::is_signed_v<T>) {
      v_ = static_cast<std::int64_t>(v);
    } else {
      v_ = static_cast<std::uint64_t>(v);
    }
  }
  Value(double v) noexcept : v_(v) {}  // NOLINT(google-explicit-constructor)
  // NOLINTNEXTLINE(google-explicit-constructor,bugprone-exception-escape): keeps the float's shortest decimal form
  Value(float v) noexcept;
  Value(std::string v) noexcept : v_(std::move(v)) {}  // NOLINT(google-explicit-constructor)
  Value(std::string_view v) : v_(std::string(v)) {}    // NOLINT(google-explicit-constructor)
  Value(const char* v) : v_(std::string(v)) {}         // NOLINT(google-explicit-constructor)
  template <typename Rep, typename Period>
  Value(std::chrono::duration<Rep, Period> d) noexcept  // NOLINT(google-explicit-constructor)
      : v_(Duration{std::chrono::duration_cast<std::chrono::nanoseconds>(d).count()}) {}
  Value(kelp::Error err) noexcept : v_(std::move(err)) {}  // NOLINT(google-explicit-constructor)
  Value(ValueMap map);                                     // NOLINT(google-explicit-constructor): sorts, last key wins
  Value(ValueList list)                                    // NOLINT(google-explicit-constructor)
      : v_(std::make_shared<const ValueList>(std::move(list))) {}
  template <internal::MapLike M>
  Value(const M& m) : Value(toMap(m)) {}  // NOLINT(google-explicit-constructor)
  template <internal::ListLike L>
  Value(const L& l) : Value(ValueList(std::begin(l), std::end(l))) {}  // NOLINT(google-explicit-constructor)

  // A process signal: its conventional description in text, its number in JSON.
  static Value Signal(int number) noexcept;  // NOLINT(bugprone-exception-escape): stores a plain int

  enum class Kind { kNull, kBool, kInt, kUint, kFloat, kString, kDuration, kError, kSignal, kMap, kList };
  Kind kind() const noexcept { return static_cast<Kind>(v_.index()); }

  // Accessors; each requires the matching kind.
  bool Boolean() const { return std::get<bool>(v_); }
  std::int64_t Integer() const { return std::get<std::int64_t>(v_); }
  std::uint64_t UnsignedInteger() const { return std::get<std::uint64_t>(v_); }
  double Floating() const { return std::get<double>(v_); }
  const std::string& String() const { return std::get<std::string>(v_); }
  std::int64_t Nanoseconds() const { return std::get<Duration>(v_).ns; }
  const kelp::Error& error() const { return std::get<kelp::Error>(v_); }
  int Signal() const { return std::get<SignalNumber>(v_).number; }
  const ValueMap& map() const { return *std::get<std::shared_ptr<const ValueMap>>(v_); }
  const ValueList& list() const { return *std::get<std::shared_ptr<const ValueList>>(v_); }

  // Appends the text form (unquoted) or the JSON form.
  void AppendText(std::string& out) const;
  void AppendJson(std::string& out) const;

 private:
  struct Duration {
    std::int64_t ns;
  };
  struct SignalNumber {
    int number;
  };
  template <typename M>
  static ValueMap toMap(const M& m) {
    ValueMap out;
    for (const auto& [k, v] : m) out.emplace_back(std::string(std::string_view(k)), Value(v));
    return out;
  }

  // The order of the alternatives follows Kind.
  std::variant<std::monostate, bool, std::int64_t, std::uint64_t, double, std::string, Duration, kelp::Error,
               SignalNumber, std::shared_ptr<const ValueMap>, std::shared_ptr<const ValueList>>
      v_;
};

inline Value Signal(int number) noexcept { return Value::Signal(number); }  // NOLINT(bugprone-exception-escape)

struct Field {
  std::string key;
  Value value;
};

// An immutable-by-convention set of fields, sorted by key with unique keys.
class Fields {
 public:
  Fields() = default;
  // Later duplicates replace earlier ones.
  Fields(std::initializer_list<Field> fields);
  explicit Fields(std::vector<Field> fields);

  // Adds or replaces one field.
  void Set(std::string key, Value value);
  // Adds or replaces every field of other.
  void Merge(const Fields& other);

  const Value* Find(std::string_view key) const noexcept;
  bool empty() const noexcept { return fields_.empty(); }
  std::size_t size() const noexcept { return fields_.size(); }
  auto begin() const noexcept { return fields_.begin(); }
  auto end() const noexcept { return fields_.end(); }

 private:
  std::vector<Field> fields_;
};

}  // namespace kelp::log
