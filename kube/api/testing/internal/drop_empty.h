// DropEmpty's definition (included by kube/api/testing/stored_pod.h).
#pragma once

#include <optional>
#include <type_traits>

#include "kube/api/reflect.h"

namespace kube::api::testing {

namespace internal {

// Picks a branch by T at compile time and recurses; strings, numbers and other plain types stay as
// they are. Emptiness is tested before the elements are visited and no element is removed, so a
// list holding one empty list keeps size 1.
template <typename T>
void DropEmptyIn(T& value) {
  if constexpr (Record<T>) {
    ForEachField<T>([&](const auto& field) {
      // field is no constant inside the lambda, so the member pointer is read from its type.
      constexpr auto kPtr = std::remove_cvref_t<decltype(field)>::kPtr;
      DropEmptyIn(value.*kPtr);
    });
  } else if constexpr (kIsList<T>) {
    if (value.empty()) {
      value.SetNull();
      return;
    }
    for (auto& element : value) DropEmptyIn(element);
  } else if constexpr (kIsMap<T>) {
    if (value.empty()) {
      value.SetNull();
      return;
    }
    for (auto& entry : value) DropEmptyIn(entry.second);
  } else if constexpr (kIsPtr<T> || kIsOptional<T>) {
    if (value) DropEmptyIn(*value);
  }
}

}  // namespace internal

template <typename T>
void DropEmpty(T& value) {
  internal::DropEmptyIn(value);
}

}  // namespace kube::api::testing
