// How the typed operations reach the API object model: its JSON codec and its kind information
// (kube::api's DecodeValue/EncodeValue/TypeInfo). This is the one place that names the model; a
// test may specialise ObjectCodec for a type of its own.
#pragma once

#include <boost/json/value.hpp>
#include <string>
#include <type_traits>

#include "base/error/result.h"
#include "kube/api/json.h"
#include "kube/api/proto_list.h"
#include "kube/api/protobuf.h"
#include "kube/api/type_info.h"
#include "kube/client/client.h"

namespace kube::client {
namespace internal {
// The list kind of T, or void for kinds that have none (list kinds themselves).
template <typename T, typename = void>
struct ListOf {
  using type = void;
};
template <typename T>
struct ListOf<T, std::void_t<typename kube::api::TypeInfo<T>::List>> {
  using type = typename kube::api::TypeInfo<T>::List;
};
}  // namespace internal

template <typename T>
struct ObjectCodec {
  using List = typename internal::ListOf<T>::type;

  static kelp::Result<T> Decode(const boost::json::value& v) { return kube::api::DecodeValue<T>(v); }
  static boost::json::value Encode(const T& object) { return kube::api::EncodeValue(object); }
  // Lists are asked for in protobuf when the kind and its list have a protobuf form (built-in
  // kinds; the API server serves custom resources only as JSON).
  static constexpr bool kListsInProtobuf = [] {
    if constexpr (std::is_void_v<List>) {
      return false;
    } else {
      return kube::api::ProtoRecord<T> && kube::api::ProtoRecord<List>;
    }
  }();
  // A list answer in its media type (kube::api's protobuf envelope, or JSON text).
  static kelp::Result<List> DecodeList(const RawAnswer& answer)
    requires(!std::is_void_v<List>)
  {
    if constexpr (kListsInProtobuf) {
      if (answer.contentType == kProtobufMediaType) {
        return kube::api::DecodeProtoObject<List>(answer.body);
      }
    }
    return kube::api::Decode<List>(answer.body);
  }
  // An object in kube::api's protobuf envelope (a protobuf watch event's object).
  static kelp::Result<T> DecodeProto(std::string_view data)
    requires kListsInProtobuf
  {
    return kube::api::DecodeProtoObject<T>(data);
  }
  static ResourceInfo Resource() {
    using I = kube::api::TypeInfo<T>;
    return ResourceInfo{std::string(I::group), std::string(I::version), std::string(I::plural), std::string(I::kind),
                        static_cast<bool>(I::namespaced)};
  }
};

}  // namespace kube::client
