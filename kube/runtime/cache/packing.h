// How the store holds its objects. An API kind is held in a compact serialised form, which for
// the sparse objects of a cluster is several times smaller than the decoded structure; a read
// decodes a fresh object. A kind with a protobuf form is held as protobuf (in Kubernetes'
// envelope, which keeps apiVersion and kind) when that form carries all of the object; an
// object that protobuf cannot carry whole (members the model does not know, empty rather than
// null lists) and any other kind are held as compact JSON text. The two are told apart by the
// envelope's magic bytes, which JSON text never starts with. Either way a read gives what the
// object's JSON form holds. Any other type (tests' own types) is held as it is.
#pragma once

#include <memory>
#include <string>

#include "kube/api/json.h"
#include "kube/api/protobuf.h"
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
    std::string bytes;
    if constexpr (api::ProtoRecord<T>) {
      bool exact = false;
      bytes = api::EncodeProtoObject(*obj, &exact);
      if (!exact) bytes = api::Encode(*obj);
    } else {
      bytes = api::Encode(*obj);
    }
    bytes.shrink_to_fit();
    return std::make_shared<const std::string>(std::move(bytes));
  }
  // The bytes are this program's own encoding of a valid object, so decoding them cannot fail;
  // were it to, an empty object is safer for a reader than none.
  static std::shared_ptr<const T> Unpack(const Packed& packed) {
    if constexpr (api::ProtoRecord<T>) {
      if (packed->starts_with(api::kProtoMagic)) {
        auto obj = api::DecodeProtoObject<T>(*packed, /*trusted=*/true);
        return std::make_shared<const T>(obj.ok() ? *std::move(obj) : T{});
      }
    }
    auto obj = api::Decode<T>(*packed);
    return std::make_shared<const T>(obj.ok() ? *std::move(obj) : T{});
  }
};

}  // namespace kube::runtime
