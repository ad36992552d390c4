// Generic JSON decoding over the field tables. Included only by generated code and the codec.
// Recursion follows the nesting of the types, never the nesting of the input: values that the
// model does not know are copied whole (Boost.JSON's parser bounds their depth).
#pragma once

#include <boost/json.hpp>

#include <charconv>
#include <limits>
#include <string>
#include <vector>

#include "kube/api/internal/decode_error.h"
#include "kube/api/reflect.h"

namespace kube::api::internal {

bool DecodeBase64(std::string_view in, std::string& out);
std::string SerializeCompact(const boost::json::value& v);

// Decoding of one value into out. Returns false and fills e on failure. null leaves out as it
// is (the zero value, a null list, map or pointer), like Go.
inline bool DecodeValue(const boost::json::value& v, std::string& out, DecodeError& e) {
  if (auto* s = v.if_string()) {
    out.assign(s->data(), s->size());
    return true;
  }
  return v.is_null() || e.Expected("string", v);
}

inline bool DecodeValue(const boost::json::value& v, bool& out, DecodeError& e) {
  if (auto* b = v.if_bool()) {
    out = *b;
    return true;
  }
  return v.is_null() || e.Expected("boolean", v);
}

template <typename Int>
  requires(std::is_integral_v<Int> && !std::is_same_v<Int, bool>)
bool DecodeValue(const boost::json::value& v, Int& out, DecodeError& e) {
  if (auto* i = v.if_int64()) {
    if (*i < std::numeric_limits<Int>::min() || *i > std::numeric_limits<Int>::max()) {
      return e.Fail("number " + std::to_string(*i) + " out of range");
    }
    out = static_cast<Int>(*i);
    return true;
  }
  if (auto* u = v.if_uint64()) {
    if (*u > static_cast<std::uint64_t>(std::numeric_limits<Int>::max())) {
      return e.Fail("number " + std::to_string(*u) + " out of range");
    }
    out = static_cast<Int>(*u);
    return true;
  }
  return v.is_null() || e.Expected("integer", v);
}

inline bool DecodeValue(const boost::json::value& v, double& out, DecodeError& e) {
  if (v.is_number()) {
    out = v.to_number<double>();
    return true;
  }
  return v.is_null() || e.Expected("number", v);
}

bool DecodeValue(const boost::json::value& v, Bytes& out, DecodeError& e);
bool DecodeValue(const boost::json::value& v, metav1::Time& out, DecodeError& e);
bool DecodeValue(const boost::json::value& v, metav1::MicroTime& out, DecodeError& e);
bool DecodeValue(const boost::json::value& v, metav1::FieldsV1& out, DecodeError& e);
bool DecodeValue(const boost::json::value& v, resource::Quantity& out, DecodeError& e);
bool DecodeValue(const boost::json::value& v, intstr::IntOrString& out, DecodeError& e);
bool DecodeValue(const boost::json::value& v, RawJSON& out, DecodeError& e);

template <typename T>
bool DecodeValue(const boost::json::value& v, std::optional<T>& out, DecodeError& e) {
  if (v.is_null()) {
    out.reset();
    return true;
  }
  return DecodeValue(v, out.emplace(), e);
}

template <typename T>
bool DecodeValue(const boost::json::value& v, Ptr<T>& out, DecodeError& e) {
  if (v.is_null()) {
    out.reset();
    return true;
  }
  return DecodeInto(v, out.emplace(), e);
}

template <typename T>
bool DecodeValue(const boost::json::value& v, List<T>& out, DecodeError& e) {
  if (v.is_null()) return true;
  auto* arr = v.if_array();
  if (!arr) return e.Expected("array", v);
  out.MakeNonNull();
  out.reserve(arr->size());
  std::size_t i = 0;
  for (const auto& item : *arr) {
    T& slot = out.emplace_back();
    bool ok;
    if constexpr (Record<T>) {
      ok = DecodeInto(item, slot, e);
    } else {
      ok = DecodeValue(item, slot, e);
    }
    if (!ok) {
      e.reversedPath.push_back("[" + std::to_string(i) + "]");
      return false;
    }
    ++i;
  }
  return true;
}

template <typename V>
bool DecodeValue(const boost::json::value& v, Map<V>& out, DecodeError& e) {
  if (v.is_null()) return true;
  auto* obj = v.if_object();
  if (!obj) return e.Expected("object", v);
  out.MakeNonNull();
  out.reserve(obj->size());
  for (const auto& kv : *obj) {
    V value{};
    bool ok;
    if constexpr (Record<V>) {
      ok = DecodeInto(kv.value(), value, e);
    } else {
      ok = DecodeValue(kv.value(), value, e);
    }
    if (!ok) {
      e.reversedPath.push_back("[" + std::string(kv.key()) + "]");
      return false;
    }
    out.AppendOrInsert(kv.key(), std::move(value));
  }
  return true;
}

// Decodes a JSON object into the record out, field by field; unknown members are kept.
template <Record T>
bool DecodeRecord(const boost::json::value& v, T& out, DecodeError& e) {
  if (v.is_null()) return true;
  auto* obj = v.if_object();
  if (!obj) return e.Expected("object", v);
  for (const auto& kv : *obj) {
    const std::string_view key = kv.key();
    const int index = Reflect<T>::Lookup(key);
    bool ok = true;
    if (index < 0) {
      out.unknownFields_.Set(key, kv.value());
    } else {
      VisitField<T>(index, [&](const auto& field) {
        auto& member = out.*(std::remove_cvref_t<decltype(field)>::kPtr);
        using M = std::remove_cvref_t<decltype(member)>;
        if constexpr (Record<M>) {
          ok = DecodeInto(kv.value(), member, e);
        } else {
          ok = DecodeValue(kv.value(), member, e);
        }
      });
    }
    if (!ok) {
      e.reversedPath.emplace_back(key);
      return false;
    }
  }
  return true;
}

}  // namespace kube::api::internal
