// The field tables of the typed API model. For every generated record type T,
// Reflect<T>::kFields is a tuple of Field<&T::member> entries in declaration order (members of
// inlined records flattened in place), Reflect<T>::Lookup maps a JSON name to its index, and
// Reflect<T>::kName is the type's name. The codec, comparison and merge are written once over
// these tables (kube/api/internal/).
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <tuple>
#include <type_traits>

#include <boost/json/value.hpp>

#include "kube/api/bytes.h"
#include "kube/api/intstr/int_or_string.h"
#include "kube/api/list.h"
#include "kube/api/map.h"
#include "kube/api/metav1/fields_v1.h"
#include "kube/api/metav1/time.h"
#include "kube/api/ptr.h"
#include "kube/api/resource/quantity.h"
#include "kube/api/unknown_fields.h"

namespace kube::api {

// Any JSON value, kept as it is (Kubernetes' runtime.RawExtension).
using RawJSON = boost::json::value;

enum FieldFlags : std::uint8_t {
  kOmitEmpty = 1,  // left out of the JSON when false, 0, "", null or an empty list or map
};

template <auto MemberPtr>
struct Field {
  static constexpr auto kPtr = MemberPtr;
  std::string_view name;    // the JSON name
  std::string_view quoted;  // "name": ready to write
  std::uint8_t flags;
};

template <typename T>
struct Reflect;  // specialised by the generated code

template <typename T>
concept Record = requires { Reflect<T>::kFields; };

// Calls f(field) for every field descriptor of T, in order.
template <Record T, typename F>
constexpr void ForEachField(F&& f) {
  std::apply([&](const auto&... field) { (f(field), ...); }, Reflect<T>::kFields);
}

// Calls f(field) for the field with the given index; returns whether the index was valid.
template <Record T, typename F>
bool VisitField(int index, F&& f) {
  return [&]<std::size_t... I>(std::index_sequence<I...>) {
    return ((index == static_cast<int>(I) ? (f(std::get<I>(Reflect<T>::kFields)), true) : false) || ...);
  }(std::make_index_sequence<std::tuple_size_v<decltype(Reflect<T>::kFields)>>{});
}

template <typename>
inline constexpr bool kIsList = false;
template <typename T>
inline constexpr bool kIsList<List<T>> = true;
template <typename>
inline constexpr bool kIsMap = false;
template <typename V>
inline constexpr bool kIsMap<Map<V>> = true;
template <typename>
inline constexpr bool kIsPtr = false;
template <typename T>
inline constexpr bool kIsPtr<Ptr<T>> = true;
template <typename>
inline constexpr bool kIsOptional = false;
template <typename T>
inline constexpr bool kIsOptional<std::optional<T>> = true;

}  // namespace kube::api
