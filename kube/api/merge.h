// Structural merge of typed API values: Merge(target, source, options) folds source into target.
//   - absent source (null pointer, list or map, or with options.ignoreEmpty an empty list or
//     map): target unchanged; absent target: takes source;
//   - single values (text, numbers, booleans, byte strings, and the records with internal state:
//     times and quantities): source replaces target when options.overwrite, unless the source is
//     zero and options.ignoreEmpty;
//   - records: member by member; pointers: the referenced values;
//   - maps: per source key, merge into the target's entry, or add the entry (even a zero one);
//   - lists whose element type has a keyed-list rule: when every element on both sides has its
//     key member set and no key repeats, each source element is merged into the target element
//     with an equal key member, or appended; otherwise (unnamed ports, tolerations of one key)
//     source element i is merged into target element i and the rest of the source appended;
//   - other lists: mergeSliceUnique (source elements not yet present are appended; a record
//     counts as present when a target element already holds every value it sets).
// Fails only when a keyed-list rule names a member the element type does not have.
#pragma once

#include "base/error/result.h"
#include "kube/api/internal/merge.h"
#include "kube/api/merge_options.h"

namespace kube::api {

template <typename T>
kelp::Error Merge(T& target, const T& source, const MergeOptions& options) {
  internal::Merger m{options, {}};
  internal::MergeAny(target, source, m);
  return m.error;
}

// The list rule for lists without a keyed-list rule: target's elements unchanged and in order,
// then every source element not already present, in source order. Never fails.
template <typename T>
kelp::Result<List<T>> mergeSliceUnique(List<T> target, const List<T>& source, const MergeOptions& options) {
  if (target.IsNull()) return List<T>(source);
  internal::MergeSliceUnique(target, source, options);
  return target;
}

}  // namespace kube::api
