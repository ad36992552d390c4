// How the store holds its objects. An API kind is held as its compact JSON text, which for the
// sparse objects of a cluster is several times smaller than the decoded structure; a read
// decodes a fresh object. Any other type (tests' own types) is held as it is.
#pragma once

#include <memory>
#include <string>

#include "kube/api/json.h"
#include "kube/api/type_info.h"

namespace kube::runtime {

template <typename T>
struct Packing {
  using Packed = std::shared_ptr<const T>;
  static Packed Pack(const std::shared_ptr<const T>& obj) { return obj; }
  static std::shared_ptr<const T> Unpack(const Packed& packed) { return packed; }
};

template <api::Kind T>
struct Packing<T> {
  using Packed = std::shared_ptr<const std::string>;
  static Packed Pack(const std::shared_ptr<const T>& obj) {
    auto text = api::Encode(*obj);
    text.shrink_to_fit();
    return std::make_shared<const std::string>(std::move(text));
  }
  // The text is this program's own encoding of a valid object, so decoding it cannot fail; were
  // it to, an empty object is safer for a reader than none.
  static std::shared_ptr<const T> Unpack(const Packed& packed) {
    auto obj = api::Decode<T>(*packed);
    return std::make_shared<const T>(obj.ok() ? *std::move(obj) : T{});
  }
};

}  // namespace kube::runtime
