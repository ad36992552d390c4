// PruneUnknown: drops, at every depth, the members a typed value keeps only because the model
// does not know them (unknownFields_). An API server does the same to an object of a custom
// resource whose structural schema was generated from this model, so a value pruned here equals
// what such a server stores and gives back.
#pragma once

#include <type_traits>

#include "kube/api/reflect.h"

namespace kube::api {

template <typename T>
void PruneUnknown(T& value) {
  if constexpr (Record<T>) {
    value.unknownFields_.Clear();
    ForEachField<T>([&](const auto& field) { PruneUnknown(value.*(std::remove_cvref_t<decltype(field)>::kPtr)); });
  } else if constexpr (kIsList<T>) {
    for (auto& element : value) PruneUnknown(element);
  } else if constexpr (kIsMap<T>) {
    for (auto& entry : value) PruneUnknown(entry.second);
  } else if constexpr (kIsPtr<T>) {
    if (value) PruneUnknown(*value);
  }
}

}  // namespace kube::api
