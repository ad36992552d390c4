// The key of a namespaced or cluster-scoped object: "namespace/name", or "name" alone.
#pragma once

#include <string>
#include <string_view>
#include <tuple>

namespace kube::runtime {

struct ObjectKey {
  std::string namespace_;
  std::string name;

  std::string String() const { return namespace_.empty() ? name : namespace_ + "/" + name; }
  friend bool operator==(const ObjectKey&, const ObjectKey&) = default;
  friend auto operator<=>(const ObjectKey& a, const ObjectKey& b) {
    return std::tie(a.namespace_, a.name) <=> std::tie(b.namespace_, b.name);
  }
};

// The key of any object with metadata.namespace_ and metadata.name.
template <typename T>
ObjectKey KeyOf(const T& obj) {
  return ObjectKey{obj.metadata.namespace_, obj.metadata.name};
}

}  // namespace kube::runtime
