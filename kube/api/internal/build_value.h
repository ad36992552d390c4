// Builds the parsed form of a typed object's JSON directly over the field tables, without
// writing and parsing the text. The result equals parsing Encode(v): the same members in the
// same order, integers as int64 (uint64 beyond its range), and a double that prints without a
// fraction or exponent read back as an integer. Values are pushed onto Boost.JSON's
// value_stack, which assembles each object and array once, as the parser does.
#pragma once

#include <boost/json.hpp>

#include <string>

#include "kube/api/internal/encode.h"
#include "kube/api/reflect.h"

namespace kube::api::internal {

// Pushes a parsed value (a RawJSON member, or JSON the model keeps as text) onto st.
void PushJSON(const boost::json::value& v, boost::json::value_stack& st);
// Pushes the members of an object given as JSON text ("k":v,...) as key/value pairs; returns
// how many.
std::size_t PushMembersFromText(std::string_view members, boost::json::value_stack& st);
// Pushes JSON text written by the encoder (null when it does not parse).
void PushFromText(std::string_view text, boost::json::value_stack& st);
// Pushes a double as Encode writes it and the parser reads it back.
void PushDouble(double v, boost::json::value_stack& st);

template <typename T>
void PushAny(const T& v, boost::json::value_stack& st);

// The stack a record's generated PushInto pushes onto. Being of this namespace, it lets
// PushAny find those out-of-line builders by argument-dependent lookup, as EncodeAny finds
// EncodeInto through Writer; each record's builder is then compiled once, not in every
// translation unit that encodes an object.
struct ValueStackRef {
  boost::json::value_stack& stack;
};

template <Record T>
void PushRecord(const T& v, boost::json::value_stack& st) {
  std::size_t n = 0;
  ForEachField<T>([&](const auto& field) {
    const auto& member = v.*(std::remove_cvref_t<decltype(field)>::kPtr);
    if (OmittedWhenEncoded(member, field.flags)) return;
    st.push_key(field.name);
    PushAny(member, st);
    ++n;
  });
  if (!v.unknownFields_.empty()) n += PushMembersFromText(v.unknownFields_.Raw(), st);
  st.push_object(n);
}

template <typename T>
void PushAny(const T& v, boost::json::value_stack& st) {
  if constexpr (Record<T>) {
    PushInto(v, ValueStackRef{st});
  } else if constexpr (std::is_same_v<T, std::string>) {
    st.push_string(v);
  } else if constexpr (std::is_same_v<T, bool>) {
    st.push_bool(v);
  } else if constexpr (std::is_same_v<T, double>) {
    PushDouble(v, st);
  } else if constexpr (std::is_integral_v<T>) {
    if (std::is_signed_v<T> || static_cast<std::uint64_t>(v) <= static_cast<std::uint64_t>(INT64_MAX)) {
      st.push_int64(static_cast<std::int64_t>(v));
    } else {
      st.push_uint64(static_cast<std::uint64_t>(v));
    }
  } else if constexpr (std::is_same_v<T, RawJSON>) {
    PushJSON(v, st);
  } else if constexpr (std::is_same_v<T, resource::Quantity>) {
    st.push_string(v.String());
  } else if constexpr (std::is_same_v<T, intstr::IntOrString>) {
    if (v.type == intstr::IntOrString::kString) {
      st.push_string(v.strVal);
    } else {
      st.push_int64(v.intVal);
    }
  } else if constexpr (std::is_same_v<T, metav1::Time> || std::is_same_v<T, metav1::MicroTime>) {
    if (v.IsZero()) {
      st.push_null();
    } else {
      st.push_string(v.String());
    }
  } else if constexpr (kIsOptional<T> || kIsPtr<T>) {
    if (v) {
      PushAny(*v, st);
    } else {
      st.push_null();
    }
  } else if constexpr (kIsList<T>) {
    if (v.IsNull()) return st.push_null();
    for (const auto& item : v) PushAny(item, st);
    st.push_array(v.size());
  } else if constexpr (kIsMap<T>) {
    if (v.IsNull()) return st.push_null();
    for (const auto& [key, item] : v) {
      st.push_key(key);
      PushAny(item, st);
    }
    st.push_object(v.size());
  } else {
    // Kept as text in the model (FieldsV1, Bytes): written, then read back.
    std::string text;
    Writer w(text);
    EncodeValue(v, w);
    PushFromText(text, st);
  }
}

// The parsed form of Encode(v), allocated from sp.
template <Record T>
boost::json::value BuildValue(const T& v, boost::json::storage_ptr sp) {
  // The stack's own working memory starts in a local buffer.
  unsigned char temp[4096];
  boost::json::value_stack st({}, temp, sizeof temp);
  st.reset(std::move(sp));
  PushInto(v, ValueStackRef{st});
  return st.release();
}

}  // namespace kube::api::internal
