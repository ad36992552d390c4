/*
 * Copies an object's identifying metadata and kind into strings the result owns.
 */
#include "utils/object/identifiers.h"

namespace kelp::object {

ObjectIdentifiers IdentifiersOf(const kube::api::metav1::ObjectMeta& meta, std::string_view kind) {
  ObjectIdentifiers id;
  id.namespace_ = meta.namespace_;
  // With no name and generateName "web-", the display name becomes "web-..."; with both empty it
  // is just "...".
  id.name = meta.name.empty() ? meta.generateName + "..." : meta.name;
  id.uid = meta.uid;
  id.kind = std::string(kind);
  return id;
}

}  // namespace kelp::object
