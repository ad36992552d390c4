// Kubernetes' rules for object metadata that do not depend on the kind of object: name
// rules, labels, annotations, finalizers, owner references and label selectors.
//
// Maps are checked in ascending key order (Kubernetes itself walks them in random order).
#pragma once

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kube/validation/field/error.h"
#include "kube/validation/names.h"

namespace kube::validation {

inline constexpr long long kTotalAnnotationSizeLimitB = 256 * (1 << 10);  // 256 KiB
inline constexpr std::string_view kIsNegativeErrorMsg = "must be greater than or equal to 0";
inline constexpr std::string_view kFieldImmutableErrorMsg = "field is immutable";

// A name rule: prefix is true when the value is a generateName prefix, which may end in "-".
using NameFunc = Messages (*)(std::string_view name, bool prefix);

Messages NameIsDNSSubdomain(std::string_view name, bool prefix);
Messages NameIsDNSLabel(std::string_view name, bool prefix);
Messages NameIsDNS1035Label(std::string_view name, bool prefix);
inline Messages ValidateNamespaceName(std::string_view name, bool prefix) { return NameIsDNSLabel(name, prefix); }
inline Messages ValidateServiceAccountName(std::string_view name, bool prefix) {
  return NameIsDNSSubdomain(name, prefix);
}
inline Messages ValidatePodName(std::string_view name, bool prefix) { return NameIsDNSSubdomain(name, prefix); }

field::ErrorList ValidateNonnegativeField(long long value, const field::Path& path);
field::ErrorList ValidateLabelName(std::string_view name, const field::Path& path);
// One label: its key as a qualified name, its value as a label value (both at path).
field::ErrorList ValidateLabel(std::string_view key, std::string_view value, const field::Path& path);
// One annotation key: a qualified name in any letter case.
field::ErrorList ValidateAnnotationKey(std::string_view key, const field::Path& path);
field::ErrorList ValidateFinalizerName(std::string_view name, const field::Path& path);
field::ErrorList ValidateFinalizers(const std::vector<std::string>& finalizers, const field::Path& path);

// Sorted keys of a map of any kind.
template <typename Map>
std::vector<std::string> SortedKeys(const Map& m) {
  std::vector<std::string> keys;
  keys.reserve(m.size());
  for (const auto& [k, v] : m) keys.emplace_back(k);
  std::sort(keys.begin(), keys.end());
  return keys;
}

template <typename Map>
field::ErrorList ValidateLabels(const Map& labels, const field::Path& path) {
  field::ErrorList errs;
  for (const auto& k : SortedKeys(labels)) field::Append(errs, ValidateLabel(k, labels.find(k)->second, path));
  return errs;
}

// Annotation keys, then their total size (keys plus values) against 256 KiB.
template <typename Map>
field::ErrorList ValidateAnnotations(const Map& annotations, const field::Path& path) {
  field::ErrorList errs;
  long long total = 0;
  for (const auto& k : SortedKeys(annotations)) {
    field::Append(errs, ValidateAnnotationKey(k, path));
    total += static_cast<long long>(k.size() + annotations.find(k)->second.size());
  }
  if (total > kTotalAnnotationSizeLimitB) errs.push_back(field::TooLong(path, "", kTotalAnnotationSizeLimitB));
  return errs;
}

// One owner reference, as the metadata rules see it.
struct OwnerReferenceFields {
  std::string apiVersion;
  std::string kind;
  std::string name;
  std::string uid;
  std::optional<bool> controller;
};
field::ErrorList ValidateOwnerReferences(const std::vector<OwnerReferenceFields>& refs, const field::Path& path);

// One managed-fields entry, as the metadata rules see it.
struct ManagedFieldsEntryFields {
  std::string manager;
  std::string operation;
  std::string fieldsType;
  std::string subresource;
};
inline constexpr std::size_t kFieldManagerMaxLength = 128;
inline constexpr std::size_t kMaxSubresourceNameLength = 256;

// A field manager's name: at most 128 bytes, printable characters only (empty is allowed).
field::ErrorList ValidateFieldManager(std::string_view manager, const field::Path& path);
// Each entry under path[i]: operation Apply or Update, fieldsType empty or FieldsV1, its
// manager, a subresource of at most 256 bytes.
field::ErrorList ValidateManagedFields(const std::vector<ManagedFieldsEntryFields>& entries, const field::Path& path);

// The object metadata fields the creation rules look at.
struct ObjectMetaFields {
  std::string name;
  std::string generateName;
  std::string namespace_;
  long long generation = 0;
};
// Name and generateName under nameFn, namespace required or forbidden, generation. Labels,
// annotations, owner references and finalizers are checked by the functions above, in
// that order, after this one.
field::ErrorList ValidateObjectMetaNames(const ObjectMetaFields& meta, bool requiresNamespace, NameFunc nameFn,
                                         const field::Path& path);

// One requirement of a label selector: the operator against the values, then the key.
field::ErrorList ValidateLabelSelectorRequirement(std::string_view key, std::string_view op,
                                                  const std::vector<std::string>& values, const field::Path& path);

struct LabelSelectorRequirementFields {
  std::string key;
  std::string op;  // the operator
  std::vector<std::string> values;
};

// A label selector: its match labels as labels, then each requirement under
// matchExpressions[i].
template <typename Map>
field::ErrorList ValidateLabelSelector(const Map& matchLabels,
                                       const std::vector<LabelSelectorRequirementFields>& matchExpressions,
                                       const field::Path& path) {
  field::ErrorList errs = ValidateLabels(matchLabels, path.Child("matchLabels"));
  for (std::size_t i = 0; i < matchExpressions.size(); ++i) {
    const auto& r = matchExpressions[i];
    field::Append(errs,
                  ValidateLabelSelectorRequirement(r.key, r.op, r.values, path.Child("matchExpressions").Index(i)));
  }
  return errs;
}

}  // namespace kube::validation
