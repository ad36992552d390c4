// Generic structural merge over the field tables (see kube/api/merge.h for the rules).
#pragma once

#include <typeindex>

#include "kube/api/merge_options.h"
#include "kube/api/reflect.h"
#include "utils/error/error.h"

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

inline void MergeValue(std::string& dst, const std::string& src, Merger& m) {
  MergeSingle(dst, src, m);
}
template <typename N>
  requires std::is_arithmetic_v<N>
void MergeValue(N& dst, const N& src, Merger& m) {
  MergeSingle(dst, src, m);
}
// A byte string is taken whole.
inline void MergeValue(Bytes& dst, const Bytes& src, Merger& m) {
  MergeSingle<std::string>(dst, src, m);
}
inline void MergeValue(RawJSON& dst, const RawJSON& src, Merger& m) { MergeSingle(dst, src, m); }
inline void MergeValue(metav1::FieldsV1& dst, const metav1::FieldsV1& src, Merger& m) {
  MergeSingle(dst, src, m);
}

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

template <typename V>
void MergeValue(Map<V>& dst, const Map<V>& src, Merger& m) {
  if (src.IsNull()) return;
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

// The element of list whose member named key equals that of element, or nullptr. found is set
// when T has such a member.
template <typename T>
T* FindByKey(List<T>& list, const T& element, std::string_view key, bool& found) {
  T* match = nullptr;
  ForEachField<T>([&](const auto& field) {
    if (field.name != key || found) return;
    found = true;
    constexpr auto kPtr = std::remove_cvref_t<decltype(field)>::kPtr;
    for (auto& candidate : list) {
      if (candidate.*kPtr == element.*kPtr) {
        match = &candidate;
        return;
      }
    }
  });
  return match;
}

// mergeSliceUnique: the target's elements, then each source element not yet present.
template <typename T>
void MergeSliceUnique(List<T>& dst, const List<T>& src) {
  const std::size_t before = dst.size();
  for (std::size_t i = 0; i < src.size(); ++i) {
    bool present = false;
    for (const auto& have : dst) {
      if (have == src[i]) {
        present = true;
        break;
      }
    }
    if (!present) dst.push_back(src[i]);
  }
  (void)before;
}

template <typename T>
void MergeValue(List<T>& dst, const List<T>& src, Merger& m) {
  if (src.IsNull()) return;
  if (dst.IsNull()) {
    dst = src;
    return;
  }
  if (const auto* rule = m.options.FindKeyedList(std::type_index(typeid(T)))) {
    if constexpr (Record<T>) {
      for (const auto& element : src) {
        bool found = false;
        T* match = FindByKey(dst, element, rule->key, found);
        if (!found) {
          m.error = kelp::Errorf("merge: {} has no member {}", Reflect<T>::kName, rule->key);
          return;
        }
        if (match) {
          MergeInto(*match, element, m);
          if (m.Failed()) return;
        } else {
          dst.push_back(element);
        }
      }
      return;
    } else {
      m.error = kelp::Errorf("merge: keyed list rule for a list of non-records (key {})",
                             rule->key);
      return;
    }
  }
  MergeSliceUnique(dst, src);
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
