// Generic protobuf encoding and decoding over the protobuf field tables (ProtoReflect<T>),
// following Kubernetes' generated.proto messages. Included only by generated code and the codec.
//
// Encoding leaves out members at their zero value (decoding gives the zero value back) and
// writes members that are present (pointers, optional scalars) even when zero. What protobuf
// cannot carry makes the encoding inexact (ProtoWriter::exact()): members the model does not
// know (unknownFields_) and lists or maps that are empty but not null.
//
// Decoding fills the typed record; a field number the model does not know, a wire type that
// does not fit the member, or malformed input fails with the path of the field. Recursion
// follows the nesting of the types (which do not refer to themselves), never of the input.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>

#include "kube/api/internal/proto_wire.h"
#include "kube/api/proto_reflect.h"
#include "kube/api/reflect.h"

namespace kube::api::internal {

// The message-valued builtins (defined in proto_codec.cc).
void ProtoEncodeInto(const metav1::Time& v, ProtoWriter& w);
void ProtoEncodeInto(const metav1::MicroTime& v, ProtoWriter& w);
void ProtoEncodeInto(const metav1::FieldsV1& v, ProtoWriter& w);
void ProtoEncodeInto(const resource::Quantity& v, ProtoWriter& w);
void ProtoEncodeInto(const intstr::IntOrString& v, ProtoWriter& w);
void ProtoEncodeInto(const RawJSON& v, ProtoWriter& w);
bool ProtoDecodeInto(metav1::Time& out, ProtoInput in, ProtoDecoder& d);
bool ProtoDecodeInto(metav1::MicroTime& out, ProtoInput in, ProtoDecoder& d);
bool ProtoDecodeInto(metav1::FieldsV1& out, ProtoInput in, ProtoDecoder& d);
bool ProtoDecodeInto(resource::Quantity& out, ProtoInput in, ProtoDecoder& d);
bool ProtoDecodeInto(intstr::IntOrString& out, ProtoInput in, ProtoDecoder& d);
bool ProtoDecodeInto(RawJSON& out, ProtoInput in, ProtoDecoder& d);

template <typename T>
inline constexpr bool kProtoString = std::is_same_v<T, std::string> || std::is_same_v<T, Bytes>;
template <typename T>
inline constexpr bool kProtoInt = std::is_integral_v<T> && !std::is_same_v<T, bool>;
template <typename T>
inline constexpr bool kProtoScalar =
    kProtoString<T> || kProtoInt<T> || std::is_same_v<T, bool> || std::is_same_v<T, double>;

// ---- encoding --------------------------------------------------------------------------------

template <typename T>
void ProtoWriteMessage(int number, const T& v, ProtoWriter& w, bool dropEmpty) {
  const auto mark = w.Begin(number);
  ProtoEncodeInto(v, w);
  w.End(mark, dropEmpty);
}

// A value that is there: written even when it is the zero value.
template <typename T>
void ProtoWriteAlways(int number, const T& v, ProtoWriter& w) {
  if constexpr (kProtoString<T>) {
    w.BytesField(number, v);
  } else if constexpr (std::is_same_v<T, bool>) {
    w.VarintField(number, v ? 1 : 0);
  } else if constexpr (kProtoInt<T>) {
    // Negative int32 values are sign-extended, as protobuf's int32 is.
    w.VarintField(number, static_cast<std::uint64_t>(static_cast<std::int64_t>(v)));
  } else if constexpr (std::is_same_v<T, double>) {
    std::uint64_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    w.Fixed64Field(number, bits);
  } else {
    ProtoWriteMessage(number, v, w, false);
  }
}

template <typename T>
void ProtoWriteMember(int number, const T& v, ProtoWriter& w) {
  if constexpr (kProtoScalar<T>) {
    if (v != T{}) ProtoWriteAlways(number, v, w);
  } else if constexpr (kIsOptional<T> || kIsPtr<T>) {
    if (v) ProtoWriteAlways(number, *v, w);
  } else if constexpr (kIsList<T>) {
    if (v.empty()) {
      if (!v.IsNull()) w.Inexact();
      return;
    }
    for (const auto& item : v) ProtoWriteAlways(number, item, w);
  } else if constexpr (kIsMap<T>) {
    if (v.empty()) {
      if (!v.IsNull()) w.Inexact();
      return;
    }
    for (const auto& [key, value] : v) {
      const auto mark = w.Begin(number);
      w.BytesField(1, key);
      ProtoWriteAlways(2, value, w);
      w.End(mark, false);
    }
  } else {
    ProtoWriteMessage(number, v, w, true);
  }
}

template <ProtoRecord T>
void ProtoEncodeRecord(const T& v, ProtoWriter& w) {
  if (!v.unknownFields_.empty()) w.Inexact();
  std::apply(
      [&](const auto&... field) {
        (
            [&](const auto& f) {
              using F = std::remove_cvref_t<decltype(f)>;
              if constexpr (requires { typename F::Type; }) {
                ProtoWriteMessage(f.number, static_cast<const typename F::Type&>(v), w, true);
              } else {
                ProtoWriteMember(f.number, v.*(F::kPtr), w);
              }
            }(field),
            ...);
      },
      ProtoReflect<T>::kFields);
}

// ---- decoding --------------------------------------------------------------------------------

template <typename T>
bool ProtoReadValue(T& out, unsigned wt, ProtoInput& in, ProtoDecoder& d) {
  if constexpr (kProtoString<T>) {
    if (wt != kLen) return d.WrongWireType(wt, kLen);
    ProtoInput s{};
    if (!in.Len(s)) return d.Truncated();
    out.assign(s.p, s.size());
    return true;
  } else if constexpr (std::is_same_v<T, bool> || kProtoInt<T>) {
    if (wt != kVarint) return d.WrongWireType(wt, kVarint);
    std::uint64_t v = 0;
    if (!in.Varint(v)) return d.Truncated();
    if constexpr (std::is_same_v<T, bool>) {
      out = v != 0;
    } else {
      out = static_cast<T>(v);  // int32 takes the low 32 bits, as protobuf does
    }
    return true;
  } else if constexpr (std::is_same_v<T, double>) {
    if (wt != kFixed64) return d.WrongWireType(wt, kFixed64);
    std::uint64_t bits = 0;
    if (!in.Fixed64(bits)) return d.Truncated();
    std::memcpy(&out, &bits, sizeof out);
    return true;
  } else {
    if (wt != kLen) return d.WrongWireType(wt, kLen);
    ProtoInput sub{};
    if (!in.Len(sub)) return d.Truncated();
    return ProtoDecodeInto(out, sub, d);
  }
}

template <typename T>
bool ProtoReadMember(T& out, unsigned wt, ProtoInput& in, ProtoDecoder& d) {
  if constexpr (kIsOptional<T> || kIsPtr<T>) {
    if (!out) out.emplace();
    return ProtoReadValue(*out, wt, in, d);
  } else if constexpr (kIsList<T>) {
    using E = typename T::value_type;
    if constexpr (std::is_same_v<E, bool> || kProtoInt<E>) {
      if (wt == kLen) {  // packed
        ProtoInput packed{};
        if (!in.Len(packed)) return d.Truncated();
        out.MakeNonNull();
        while (!packed.empty()) {
          E& item = out.emplace_back();
          if (!ProtoReadValue(item, kVarint, packed, d)) return d.At(out.size() - 1);
        }
        return true;
      }
    }
    E& item = out.emplace_back();
    if (!ProtoReadValue(item, wt, in, d)) return d.At(out.size() - 1);
    return true;
  } else if constexpr (kIsMap<T>) {
    if (wt != kLen) return d.WrongWireType(wt, kLen);
    ProtoInput entry{};
    if (!in.Len(entry)) return d.Truncated();
    std::string key;
    typename T::value_type::second_type value{};
    while (!entry.empty()) {
      std::uint64_t tag = 0;
      if (!entry.Varint(tag)) return d.Truncated();
      const auto ewt = static_cast<unsigned>(tag & 7);
      if ((tag >> 3) == 1) {
        if (!ProtoReadValue(key, ewt, entry, d)) return false;
      } else if ((tag >> 3) == 2) {
        if (!ProtoReadValue(value, ewt, entry, d)) return d.In("[" + key + "]");
      } else {
        return d.UnknownField(tag >> 3, ewt);
      }
    }
    out.MakeNonNull();
    out.AppendOrInsert(key, std::move(value));
    return true;
  } else {
    return ProtoReadValue(out, wt, in, d);
  }
}

using ProtoFieldReader = bool (*)(void* record, unsigned wt, ProtoInput& in, ProtoDecoder& d);

struct ProtoFieldDecoder {
  ProtoFieldReader read = nullptr;
  std::string_view name;
};

template <ProtoRecord T, std::size_t I>
bool ProtoReadField(void* record, unsigned wt, ProtoInput& in, ProtoDecoder& d) {
  using F = std::remove_cvref_t<decltype(std::get<I>(ProtoReflect<T>::kFields))>;
  T& r = *static_cast<T*>(record);
  if constexpr (requires { typename F::Type; }) {
    return ProtoReadValue(static_cast<typename F::Type&>(r), wt, in, d);
  } else {
    return ProtoReadMember(r.*(F::kPtr), wt, in, d);
  }
}

template <ProtoRecord T>
using ProtoFieldsOf = std::remove_cvref_t<decltype(ProtoReflect<T>::kFields)>;

// The readers of T's fields, indexed by field number.
template <ProtoRecord T>
inline constexpr auto kProtoFieldDecoders = [] {
  constexpr std::size_t kCount = std::tuple_size_v<ProtoFieldsOf<T>>;
  constexpr int kMax = std::apply(
      [](const auto&... f) {
        int m = 0;
        ((m = f.number > m ? f.number : m), ...);
        return m;
      },
      ProtoReflect<T>::kFields);
  std::array<ProtoFieldDecoder, kMax + 1> table{};
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    ((table[std::get<I>(ProtoReflect<T>::kFields).number] =
          ProtoFieldDecoder{&ProtoReadField<T, I>, std::get<I>(ProtoReflect<T>::kFields).name}),
     ...);
  }(std::make_index_sequence<kCount>{});
  return table;
}();

template <ProtoRecord T>
bool ProtoDecodeRecord(T& out, ProtoInput in, ProtoDecoder& d) {
  const auto& table = kProtoFieldDecoders<T>;
  while (!in.empty()) {
    std::uint64_t tag = 0;
    if (!in.Varint(tag)) return d.Truncated();
    const std::uint64_t number = tag >> 3;
    const auto wt = static_cast<unsigned>(tag & 7);
    if (number >= table.size() || table[number].read == nullptr) {
      return d.UnknownField(number, wt);
    }
    if (!table[number].read(&out, wt, in, d)) return d.In(table[number].name);
  }
  return true;
}

}  // namespace kube::api::internal
