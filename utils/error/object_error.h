// Object errors: a failed operation on a cluster object, named by kind and namespace/name, that
// wraps its cause so the cause's kind (not found, conflict, invalid) stays recognisable.
//
//   if (auto err = client.Update(pod))
//     return kelp::NewObjectError("unable to update", pod, err);
//   // unable to update Pod "team-a/web-1": <cause>; kube::client::IsConflict(...) sees through it
//
// Link kelp_object_error.
#pragma once

#include <string_view>

#include "base/error/error.h"
#include "utils/object/identifiers.h"

namespace kelp {

// The error formatted "<message> <kind> \"<namespace>/<display name>\": <cause>", wrapping cause.
Error NewObjectError(std::string_view message, const object::ObjectIdentifiers& id, const Error& cause);

template <typename T>
Error NewObjectError(std::string_view message, const T& obj, const Error& cause) {
  return NewObjectError(message, object::Identifiers(obj), cause);
}

}  // namespace kelp
