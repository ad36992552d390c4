// Deep copies. Typed API values are plain values: copying one copies everything it holds (lists,
// maps, pointed-to records, unknown members), so a copy never shares mutable parts with its
// source. These helpers give the copy operations their Kubernetes names.
#pragma once

#include <memory>

namespace kube::api {

// Makes out a deep copy of in.
template <typename T>
void DeepCopyInto(const T& in, T& out) {
  out = in;
}

// A new deep copy of *in, or nullptr for a null in.
template <typename T>
std::unique_ptr<T> DeepCopy(const T* in) {
  return in ? std::make_unique<T>(*in) : nullptr;
}

}  // namespace kube::api
