// metav1::FieldsV1: the field set of a managed-fields entry, kept as the JSON text it arrived in
// (like Go's Raw []byte). Compact, and written back unchanged.
#pragma once

#include <string>

namespace kube::api::metav1 {

struct FieldsV1 {
  // One JSON value in compact form; empty means none (written as null).
  std::string raw;

  friend bool operator==(const FieldsV1&, const FieldsV1&) = default;
};

}  // namespace kube::api::metav1
