/*
 * Joins an object's kind, its quoted namespace/name and the cause into one error; id.err is not
 * consulted.
 */
#include "utils/error/object_error.h"

namespace kelp {

Error NewObjectError(std::string_view message, const object::ObjectIdentifiers& id, const Error& cause) {
  return Errorf("{} {} \"{}\": {}", message, id.kind, object::NamespacedDisplayName(id), cause);
}

}  // namespace kelp
