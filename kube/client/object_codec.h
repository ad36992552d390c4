// How the typed operations reach the API object model: its JSON codec and its kind information
// (kube::api's Decode/Encode/TypeInfo contract). This is the one place that names the model.
#pragma once

#include <boost/json/value.hpp>
#include <string>

#include "kube/client/client.h"
#include "utils/error/result.h"

// The model's contract, declared here so that the client builds without the model; the model's
// own headers define these templates and their specialisations.
namespace kube::api {
template <typename T>
struct TypeInfo;
template <typename T>
kelp::Result<T> DecodeValue(const boost::json::value& value);
template <typename T>
boost::json::value EncodeValue(const T& object);
}  // namespace kube::api

namespace kube::client {

template <typename T>
struct ObjectCodec {
  using List = typename kube::api::TypeInfo<T>::List;

  static kelp::Result<T> Decode(const boost::json::value& v) {
    return kube::api::DecodeValue<T>(v);
  }
  static boost::json::value Encode(const T& object) { return kube::api::EncodeValue<T>(object); }
  static ResourceInfo Resource() {
    using I = kube::api::TypeInfo<T>;
    return ResourceInfo{std::string(I::group), std::string(I::version), std::string(I::plural),
                        std::string(I::kind), static_cast<bool>(I::namespaced)};
  }
};

}  // namespace kube::client
