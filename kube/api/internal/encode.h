// Generic JSON encoding over the field tables, following Go's encoding/json as Kubernetes uses
// it: members in declaration order, omitempty, map keys sorted, "<", ">" and "&" escaped.
#pragma once

#include <boost/json.hpp>

#include <cstdint>
#include <string>

#include "kube/api/reflect.h"

namespace kube::api::internal {

// Appends the JSON text of typed values to a string that Writer holds by reference, so the string
// must outlive the Writer. EncodeRecord walks a record's field table and hands the members it
// keeps to EncodeAny, which sends nested records to EncodeInto and other types to an EncodeValue
// overload. Lists, maps and optionals call EncodeAny again for what they hold, so nesting is
// handled by recursion. Separators are the job of the container and record encoders, which track
// with a `first` flag whether a comma is due.
class Writer {
 public:
  explicit Writer(std::string& out) : out_(out) {}
  void Raw(char c) { out_.push_back(c); }
  void Raw(std::string_view s) { out_.append(s); }
  void String(std::string_view s);
  void Int(std::int64_t v);
  void Uint(std::uint64_t v);
  void Double(double v);
  void Bool(bool v) { out_.append(v ? "true" : "false"); }
  void Null() { out_.append("null"); }
  void Json(const boost::json::value& v);
  std::string& Out() { return out_; }

 private:
  std::string& out_;
};

void EncodeValue(const Bytes& v, Writer& w);
void EncodeValue(const metav1::Time& v, Writer& w);
void EncodeValue(const metav1::MicroTime& v, Writer& w);
void EncodeValue(const metav1::FieldsV1& v, Writer& w);
void EncodeValue(const resource::Quantity& v, Writer& w);
void EncodeValue(const intstr::IntOrString& v, Writer& w);
inline void EncodeValue(const RawJSON& v, Writer& w) { w.Json(v); }
inline void EncodeValue(const std::string& v, Writer& w) { w.String(v); }
inline void EncodeValue(bool v, Writer& w) { w.Bool(v); }
inline void EncodeValue(double v, Writer& w) { w.Double(v); }
template <typename Int>
  requires(std::is_integral_v<Int> && !std::is_same_v<Int, bool>)
void EncodeValue(Int v, Writer& w) {
  // Unsigned values take their own path so that one above the int64 maximum does not come out
  // negative.
  if constexpr (std::is_signed_v<Int>) {
    w.Int(v);
  } else {
    w.Uint(v);
  }
}

template <typename T>
void EncodeAny(const T& v, Writer& w);

template <typename T>
void EncodeValue(const std::optional<T>& v, Writer& w) {
  if (v) {
    EncodeAny(*v, w);
  } else {
    w.Null();
  }
}

template <typename T>
void EncodeValue(const Ptr<T>& v, Writer& w) {
  if (v) {
    // Goes straight to EncodeInto, so the pointee needs an EncodeInto overload; an optional goes
    // through EncodeAny and may hold a scalar.
    EncodeInto(*v, w);
  } else {
    w.Null();
  }
}

template <typename T>
void EncodeValue(const List<T>& v, Writer& w) {
  // A null list becomes `null`, while an empty one that is not null falls through and becomes
  // `[]`.
  if (v.IsNull()) return w.Null();
  w.Raw('[');
  bool first = true;
  for (const auto& item : v) {
    if (!first) w.Raw(',');
    first = false;
    EncodeAny(item, w);
  }
  w.Raw(']');
}

template <typename V>
void EncodeValue(const Map<V>& v, Writer& w) {
  if (v.IsNull()) return w.Null();
  w.Raw('{');
  bool first = true;
  // Nothing is sorted here: the key order in the output is the iteration order of Map.
  for (const auto& [key, value] : v) {
    if (!first) w.Raw(',');
    first = false;
    w.String(key);
    w.Raw(':');
    EncodeAny(value, w);
  }
  w.Raw('}');
}

template <typename T>
void EncodeAny(const T& v, Writer& w) {
  if constexpr (Record<T>) {
    EncodeInto(v, w);
  } else {
    EncodeValue(v, w);
  }
}

// Go's omitempty: false, 0, "", null pointers, and empty (or null) lists and maps. Records,
// times and quantities are never empty.
template <typename T>
bool IsEmptyForOmit(const T& v) {
  if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, Bytes> || kIsList<T> || kIsMap<T>) {
    return v.empty();
  } else if constexpr (std::is_arithmetic_v<T>) {
    return v == T{};
  } else if constexpr (kIsPtr<T> || kIsOptional<T>) {
    // Presence decides, not the value: an optional holding 0 is still written.
    return !v.has_value();
  } else {
    return false;
  }
}

// Whether the encoder leaves out a member with these field flags and this value.
template <typename T>
bool OmittedWhenEncoded(const T& member, std::uint8_t flags) {
  return (flags & kOmitEmpty) && IsEmptyForOmit(member);
}

template <Record T>
void EncodeRecord(const T& v, Writer& w) {
  w.Raw('{');
  bool first = true;
  ForEachField<T>([&](const auto& field) {
    const auto& member = v.*(std::remove_cvref_t<decltype(field)>::kPtr);
    // Leaves only the lambda, so the walk goes on with the next field; `first` stays as it was and
    // no stray comma appears.
    if (OmittedWhenEncoded(member, field.flags)) return;
    if (!first) w.Raw(',');
    first = false;
    // No colon is added after this, so `quoted` has to hold the quoted name together with its
    // colon.
    w.Raw(field.quoted);
    EncodeAny(member, w);
  });
  if (!v.unknownFields_.empty()) {
    if (!first) w.Raw(',');
    // Raw() is pasted between the braces as it is, so it must be a comma-separated run of members
    // without braces of its own.
    w.Raw(v.unknownFields_.Raw());
  }
  w.Raw('}');
}

}  // namespace kube::api::internal
