// How messages name a cluster object: its namespace, a display name, its UID and its kind.
//
//   auto [ns, name, uid, kind, err] = kelp::object::Identifiers(pod);
//   if (err) return err;
//   log.WithField("resource", fmt::format("{} {}/{}", kind, ns, name));
#pragma once

#include <string>
#include <string_view>

#include "base/error/error.h"
#include "kube/api/metav1.h"

namespace kelp::object {

struct ObjectIdentifiers {
  std::string namespace_;  // "" for an object without a namespace
  std::string name;        // the name; "<generateName>..." when the name is still empty
  std::string uid;         // "" until the object exists in the cluster
  std::string kind;        // the object's own type information; "" when it carries none
  kelp::Error err;         // always empty today; callers still check and return it
};

// The identifiers of an object given by its metadata and the kind it carries.
ObjectIdentifiers IdentifiersOf(const kube::api::metav1::ObjectMeta& meta, std::string_view kind);

// The identifiers of a typed API object (one with metadata and kind members).
template <typename T>
ObjectIdentifiers Identifiers(const T& obj) {
  return IdentifiersOf(obj.metadata, obj.kind);
}

// "namespace/name" with the display name; the namespace part is written even when empty.
inline std::string NamespacedDisplayName(const ObjectIdentifiers& id) { return id.namespace_ + "/" + id.name; }

}  // namespace kelp::object
