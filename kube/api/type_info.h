// TypeInfo<T>: the group, version, kind and resource of a top-level kind, known at compile time
// so that typed clients need no discovery:
//   TypeInfo<corev1::Pod>::group == "", ::version == "v1", ::kind == "Pod",
//   ::plural == "pods", ::namespaced == true, TypeInfo<corev1::Pod>::List is corev1::PodList.
// List kinds have TypeInfo too (kind "PodList"), with Item naming the element type.
#pragma once

#include <string_view>

namespace kube::api {

template <typename T>
struct TypeInfo;  // specialised by the generated code for every kind

template <typename T>
concept Kind = requires {
  TypeInfo<T>::kind;
  TypeInfo<T>::group;
};

}  // namespace kube::api
