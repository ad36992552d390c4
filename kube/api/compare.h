// Structural comparison of typed API values. Compare lists the differences between two values
// of the same type, empty when they are equal, at most 10 of them, each "path: first != second"
// ("%v != %v" at the top level). Rules:
//   - members in declaration order, by their JSON names joined with "."; list elements as
//     "slice[i]", map entries as "map[key]"; members unknown to the model by their names;
//   - times and quantities by their own equality (1 equals 1000m), floats rounded to 10 places;
//   - a null list differs from an empty one ("<nil slice>"), a null map from an empty one
//     ("<nil map>"), a missing pointer is "<nil pointer>", a key on one side only
//     "<does not have key>", an element past the shorter list "<no value>";
//   - records, lists and maps are shown in their JSON form.
#pragma once

#include <algorithm>
#include <limits>
#include <string>
#include <vector>

#include "kube/api/internal/compare.h"

namespace kube::api {

template <typename T>
std::vector<std::string> Compare(const T& a, const T& b) {
  internal::Comparer c;
  internal::CompareAny(a, b, c);
  return c.Take();
}

// Every difference, not only the first 10: for decisions, where a cut list would hide some.
template <typename T>
std::vector<std::string> CompareAll(const T& a, const T& b) {
  internal::Comparer c(std::numeric_limits<std::size_t>::max());
  internal::CompareAny(a, b, c);
  return c.Take();
}

// The lines Compare would give: the first 10 of a CompareAll list.
inline std::vector<std::string> FirstDiffs(const std::vector<std::string>& all) {
  return {all.begin(), all.begin() + static_cast<std::ptrdiff_t>(std::min(all.size(), internal::kMaxDiffs))};
}

// Compares through pointers; a null pointer against an object gives one text with the object's
// full value and "<nil pointer>".
template <typename T>
std::vector<std::string> Compare(const T* a, const T* b) {
  if (a && b) return Compare(*a, *b);
  internal::Comparer c;
  if (a) c.Diff(internal::Text(*a), internal::kNilPointer);
  if (b) c.Diff(internal::kNilPointer, internal::Text(*b));
  return c.Take();
}

// The contents of an object for logs: the object compared with nothing.
template <typename T>
std::vector<std::string> Contents(const T& object) {
  return Compare<T>(&object, nullptr);
}

}  // namespace kube::api
