// The type scheme: which C++ type is which group/version/kind, looked up both ways.
//
//   kube::api::Scheme scheme;
//   if (auto err = kube::api::AddBuiltinKinds(scheme)) ...  // the built-in kinds
//   auto kinds = scheme.ObjectKinds<corev1::Pod>();         // [{"", "v1", "Pod"}]
//   auto type = scheme.TypeFor({"", "v1", "Pod"});          // typeid(corev1::Pod)
//
// Registration happens during start-up; afterwards the scheme is only read and may be shared
// between threads.
#pragma once

#include <compare>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <typeindex>
#include <vector>

#include "base/error/result.h"
#include "kube/api/reflect.h"
#include "kube/api/type_info.h"

namespace kube::api {

struct GroupVersion {
  std::string group;
  std::string version;

  // "group/version", or "version" for the core group.
  std::string String() const { return group.empty() ? version : group + "/" + version; }
  // Parses an apiVersion ("apps/v1", "v1").
  static GroupVersion Parse(std::string_view apiVersion);
  friend auto operator<=>(const GroupVersion&, const GroupVersion&) = default;
};

struct GroupVersionKind {
  std::string group;
  std::string version;
  std::string kind;

  GroupVersion GroupVersionOf() const { return {group, version}; }
  // "group/version, Kind=kind", as Kubernetes prints it.
  std::string String() const;
  friend auto operator<=>(const GroupVersionKind&, const GroupVersionKind&) = default;
};

// The group/version/kind of a kind known at compile time.
template <Kind T>
GroupVersionKind GroupVersionKindOf() {
  return {std::string(TypeInfo<T>::group), std::string(TypeInfo<T>::version), std::string(TypeInfo<T>::kind)};
}

// Sets an object's apiVersion and kind from a group/version/kind.
template <typename T>
void SetGroupVersionKind(T& object, const GroupVersionKind& gvk) {
  object.apiVersion = gvk.GroupVersionOf().String();
  object.kind = gvk.kind;
}

// An object's group/version/kind as its apiVersion and kind members say.
template <typename T>
GroupVersionKind GroupVersionKindFromObject(const T& object) {
  GroupVersion gv = GroupVersion::Parse(object.apiVersion);
  return {std::move(gv.group), std::move(gv.version), object.kind};
}

class Scheme {
 public:
  // Registers type under gvk. Registering the same type again under the same gvk is fine; a
  // different type under a gvk already taken is an error.
  kelp::Error AddKnownType(const GroupVersionKind& gvk, std::type_index type, std::string_view typeName);

  // Registers T under gv with the kind name of the type (or the given kind).
  template <Record T>
  kelp::Error AddKnownType(const GroupVersion& gv, std::string_view kind = Reflect<T>::kName) {
    return AddKnownType({gv.group, gv.version, std::string(kind)}, typeid(T), Reflect<T>::kName);
  }

  // Every group/version/kind under which type is registered, in registration order; an error
  // when there is none.
  kelp::Result<std::vector<GroupVersionKind>> ObjectKinds(std::type_index type) const;
  template <typename T>
  kelp::Result<std::vector<GroupVersionKind>> ObjectKinds() const {
    return ObjectKinds(std::type_index(typeid(T)));
  }
  template <typename T>
  kelp::Result<std::vector<GroupVersionKind>> ObjectKinds(const T&) const {
    return ObjectKinds(std::type_index(typeid(T)));
  }

  // The type registered under gvk.
  std::optional<std::type_index> TypeFor(const GroupVersionKind& gvk) const;
  bool Recognizes(const GroupVersionKind& gvk) const { return TypeFor(gvk).has_value(); }
  // Every registered group/version/kind, sorted.
  std::vector<GroupVersionKind> AllKnownTypes() const;

 private:
  struct Entry {
    std::type_index type;
    std::string typeName;
  };
  std::map<GroupVersionKind, Entry> byKind_;
  std::map<std::type_index, std::vector<GroupVersionKind>> byType_;
};

// An ordered list of registration functions, run in order by AddToScheme.
class SchemeBuilder {
 public:
  using Func = std::function<kelp::Error(Scheme&)>;
  SchemeBuilder() = default;
  explicit SchemeBuilder(std::vector<Func> funcs) : funcs_(std::move(funcs)) {}
  void Register(Func f) { funcs_.push_back(std::move(f)); }
  // Runs the functions in order; returns the first error without running the rest.
  kelp::Error AddToScheme(Scheme& scheme) const;

 private:
  std::vector<Func> funcs_;
};

// Registers the group version's standard meta kinds: WatchEvent and the list, get, delete,
// create, update and patch options, plus the group-independent Status (under "v1").
kelp::Error AddMetaTypes(Scheme& scheme, const GroupVersion& gv);

// Registers every built-in kind of this model: core/v1 Pod, PodList, ConfigMap, ConfigMapList,
// Namespace, NamespaceList; coordination.k8s.io/v1 Lease, LeaseList; admission.k8s.io/v1 and
// v1beta1 AdmissionReview; and the meta kinds of each of those group versions.
kelp::Error AddBuiltinKinds(Scheme& scheme);

}  // namespace kube::api
