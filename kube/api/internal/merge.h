// Generic structural merge over the field tables (see kube/api/merge.h for the rules).
#pragma once

#include <algorithm>
#include <string_view>
#include <typeindex>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "base/error/error.h"
#include "kube/api/merge_options.h"
#include "kube/api/reflect.h"

namespace kube::api::internal {

struct Merger {
  const MergeOptions& options;
  kelp::Error error;
  bool Failed() const { return static_cast<bool>(error); }
};

// The zero values of the single-value rule.
inline bool IsZero(const std::string& v) { return v.empty(); }
inline bool IsZero(bool v) { return !v; }
template <typename N>
  requires std::is_arithmetic_v<N>
bool IsZero(N v) {
  return v == N{};
}
inline bool IsZero(const metav1::Time& v) { return v.IsZero(); }
inline bool IsZero(const metav1::MicroTime& v) { return v.IsZero(); }
inline bool IsZero(const metav1::FieldsV1& v) { return v.raw.empty(); }
inline bool IsZero(const resource::Quantity& v) { return v.IsUnset(); }
inline bool IsZero(const RawJSON& v) { return v.is_null(); }

template <typename T>
void MergeSingle(T& dst, const T& src, Merger& m) {
  const bool srcZero = IsZero(src);
  if (srcZero && m.options.ignoreEmpty) return;
  if (m.options.overwrite || IsZero(dst)) dst = src;
}

template <typename T>
void MergeAny(T& dst, const T& src, Merger& m);

inline void MergeValue(std::string& dst, const std::string& src, Merger& m) { MergeSingle(dst, src, m); }
template <typename N>
  requires std::is_arithmetic_v<N>
void MergeValue(N& dst, const N& src, Merger& m) {
  MergeSingle(dst, src, m);
}
// A byte string is taken whole.
inline void MergeValue(Bytes& dst, const Bytes& src, Merger& m) { MergeSingle<std::string>(dst, src, m); }
inline void MergeValue(RawJSON& dst, const RawJSON& src, Merger& m) { MergeSingle(dst, src, m); }
inline void MergeValue(metav1::FieldsV1& dst, const metav1::FieldsV1& src, Merger& m) { MergeSingle(dst, src, m); }

// Records with internal state are merged as single values.
template <typename T>
  requires(std::is_same_v<T, metav1::Time> || std::is_same_v<T, metav1::MicroTime> ||
           std::is_same_v<T, resource::Quantity>)
void MergeValue(T& dst, const T& src, Merger& m) {
  if (m.options.errorOnInternalFields) {
    m.error = kelp::Error::New("cannot merge a value with internal state");
    return;
  }
  MergeSingle(dst, src, m);
}

// IntOrString is a plain record of three members.
void MergeValue(intstr::IntOrString& dst, const intstr::IntOrString& src, Merger& m);

template <typename T>
void MergeValue(std::optional<T>& dst, const std::optional<T>& src, Merger& m) {
  if (!src) return;
  if (!dst) {
    dst = src;
    return;
  }
  MergeAny(*dst, *src, m);
}

template <typename T>
void MergeValue(Ptr<T>& dst, const Ptr<T>& src, Merger& m) {
  if (!src) return;
  if (!dst) {
    dst = src;
    return;
  }
  MergeInto(*dst, *src, m);
}

// An empty source list or map says nothing when empty values are ignored: the API server stores
// `args: []` or `nodeSelector: {}` of a pod as absent, so taking it would invent a change.
template <typename C>
bool SaysNothing(const C& src, const Merger& m) {
  return src.IsNull() || (src.empty() && m.options.ignoreEmpty);
}

template <typename V>
void MergeValue(Map<V>& dst, const Map<V>& src, Merger& m) {
  if (SaysNothing(src, m)) return;
  if (dst.IsNull()) {
    dst = src;
    return;
  }
  for (const auto& [key, value] : src) {
    auto it = dst.find(key);
    if (it == dst.end()) {
      dst.insert(key, value);
    } else {
      MergeAny(it->second, value, m);
    }
    if (m.Failed()) return;
  }
}

// A key member that says nothing: an empty text, list or map, a missing pointer or optional,
// or a zero record or number.
template <typename K>
bool IsMissingKey(const K& key) {
  if constexpr (kIsList<K> || kIsMap<K> || std::is_same_v<K, std::string>) {
    return key.empty();
  } else if constexpr (kIsPtr<K> || kIsOptional<K>) {
    return !key;
  } else {
    return key == K{};
  }
}

// Whether every element of list has a key member that is present and unlike every other's.
template <typename T, typename M>
bool KeysUnique(const List<T>& list, M member) {
  using K = std::remove_cvref_t<decltype(std::declval<const T&>().*member)>;
  if constexpr (std::is_same_v<K, std::string>) {
    std::unordered_set<std::string_view> seen;
    seen.reserve(list.size());
    for (const auto& e : list) {
      const std::string& key = e.*member;
      if (key.empty() || !seen.insert(key).second) return false;
    }
  } else {
    for (std::size_t i = 0; i < list.size(); ++i) {
      if (IsMissingKey(list[i].*member)) return false;
      for (std::size_t j = 0; j < i; ++j) {
        if (list[j].*member == list[i].*member) return false;
      }
    }
  }
  return true;
}

// Whether merging element into have would change nothing: have already holds every value that
// element sets. For records this is what "present" means, so that an element the API server
// completed with defaults (a projected token's expiry) still counts as the source's element.
template <typename T>
bool Holds(const T& have, const T& element, const MergeOptions& options) {
  if (have == element) return true;
  if constexpr (Record<T> || kIsList<T> || kIsMap<T> || kIsPtr<T> || kIsOptional<T>) {
    T merged = have;
    Merger probe{options, {}};
    MergeAny(merged, element, probe);
    return !probe.Failed() && merged == have;
  } else {
    return false;
  }
}

// A keyed list whose keys are present and unique on both sides: each source element merges into
// the target element with its key, in place, or is appended.
template <typename T, typename M>
void MergeByKey(List<T>& dst, const List<T>& src, M member, Merger& m) {
  using K = std::remove_cvref_t<decltype(std::declval<const T&>().*member)>;
  if constexpr (std::is_same_v<K, std::string>) {
    // The index points into dst's keys, so new elements are appended only after the loop; no
    // later source element could have matched them, the source's keys being unique.
    std::unordered_map<std::string_view, std::size_t> index;
    index.reserve(dst.size());
    for (std::size_t i = 0; i < dst.size(); ++i) index.emplace(dst[i].*member, i);
    std::vector<const T*> added;
    for (const auto& element : src) {
      auto it = index.find(element.*member);
      if (it == index.end()) {
        added.push_back(&element);
        continue;
      }
      MergeInto(dst[it->second], element, m);
      if (m.Failed()) return;
    }
    for (const T* element : added) dst.push_back(*element);
  } else {
    // Keys that are records or lists: an equal key, else a key that already holds the source's
    // (the API server completed it, or dropped its empty lists).
    for (const auto& element : src) {
      T* match = nullptr;
      for (auto& candidate : dst) {
        if (candidate.*member == element.*member) {
          match = &candidate;
          break;
        }
      }
      for (auto& candidate : dst) {
        if (match) break;
        if (Holds(candidate.*member, element.*member, m.options)) match = &candidate;
      }
      if (!match) {
        dst.push_back(element);
        continue;
      }
      MergeInto(*match, element, m);
      if (m.Failed()) return;
    }
  }
}

// A keyed list whose keys repeat or are missing on either side (unnamed ports, tolerations of
// one key): element i of the source merges into element i of the target, and source elements
// past the target's end are appended. Matching by a key that does not identify an element would
// pair elements that have nothing to do with each other and turn an unchanged list into a change.
template <typename T>
void MergeByPosition(List<T>& dst, const List<T>& src, Merger& m) {
  const std::size_t common = std::min(dst.size(), src.size());
  for (std::size_t i = 0; i < common; ++i) {
    MergeInto(dst[i], src[i], m);
    if (m.Failed()) return;
  }
  for (std::size_t i = common; i < src.size(); ++i) dst.push_back(src[i]);
}

template <typename T>
void MergeKeyedList(List<T>& dst, const List<T>& src, std::string_view key, Merger& m) {
  bool found = false;
  ForEachField<T>([&](const auto& field) {
    if (field.name != key || found) return;
    found = true;
    constexpr auto kPtr = std::remove_cvref_t<decltype(field)>::kPtr;
    if (KeysUnique(dst, kPtr) && KeysUnique(src, kPtr)) {
      MergeByKey(dst, src, kPtr, m);
    } else {
      MergeByPosition(dst, src, m);
    }
  });
  if (!found) m.error = kelp::Errorf("merge: {} has no member {}", Reflect<T>::kName, key);
}

// mergeSliceUnique: the target's elements, then each source element not yet present.
template <typename T>
void MergeSliceUnique(List<T>& dst, const List<T>& src, const MergeOptions& options) {
  for (std::size_t i = 0; i < src.size(); ++i) {
    bool present = false;
    for (const auto& have : dst) {
      if (Holds(have, src[i], options)) {
        present = true;
        break;
      }
    }
    if (!present) dst.push_back(src[i]);
  }
}

template <typename T>
void MergeValue(List<T>& dst, const List<T>& src, Merger& m) {
  if (SaysNothing(src, m)) return;
  if (dst.IsNull()) {
    dst = src;
    return;
  }
  if (const auto* rule = m.options.FindKeyedList(std::type_index(typeid(T)))) {
    if constexpr (Record<T>) {
      MergeKeyedList(dst, src, rule->key, m);
    } else {
      m.error = kelp::Errorf("merge: keyed list rule for a list of non-records (key {})", rule->key);
    }
    return;
  }
  MergeSliceUnique(dst, src, m.options);
}

void MergeUnknown(UnknownFields& dst, const UnknownFields& src, Merger& m);

template <Record T>
void MergeRecord(T& dst, const T& src, Merger& m) {
  ForEachField<T>([&](const auto& field) {
    if (m.Failed()) return;
    constexpr auto kPtr = std::remove_cvref_t<decltype(field)>::kPtr;
    MergeAny(dst.*kPtr, src.*kPtr, m);
  });
  if (!m.Failed()) MergeUnknown(dst.unknownFields_, src.unknownFields_, m);
}

template <typename T>
void MergeAny(T& dst, const T& src, Merger& m) {
  if constexpr (Record<T>) {
    MergeInto(dst, src, m);
  } else {
    MergeValue(dst, src, m);
  }
}

}  // namespace kube::api::internal
