/*
 * Maps Kubernetes group/version/kind names to C++ types and back, and fills that registry with the
 * built-in kinds. Registration writes both maps in one step, so a lookup by name and a lookup by
 * type agree. AddBuiltinKinds runs its registration functions through a SchemeBuilder, which stops
 * at the first error, while AddMetaTypes attempts each registration and then reports the first
 * error.
 */
#include "kube/api/scheme.h"

#include <fmt/format.h>

#include "kube/api/admissionv1.h"
#include "kube/api/admissionv1beta1.h"
#include "kube/api/coordinationv1.h"
#include "kube/api/corev1.h"
#include "kube/api/metav1.h"

namespace kube::api {

// Splits at the first slash without validating either part: "apps/v1" gives "apps" and "v1", "v1"
// gives an empty group, and "a/b/c" gives the version "b/c".
GroupVersion GroupVersion::Parse(std::string_view apiVersion) {
  const auto slash = apiVersion.find('/');
  if (slash == std::string_view::npos) return {"", std::string(apiVersion)};
  return {std::string(apiVersion.substr(0, slash)), std::string(apiVersion.substr(slash + 1))};
}

std::string GroupVersionKind::String() const { return fmt::format("{}/{}, Kind={}", group, version, kind); }

kelp::Error Scheme::AddKnownType(const GroupVersionKind& gvk, std::type_index type, std::string_view typeName) {
  // An empty group is accepted because that is how the core group is written.
  if (gvk.version.empty() || gvk.kind.empty()) {
    return kelp::Errorf("version and kind are required when registering {}", typeName);
  }
  auto it = byKind_.find(gvk);
  if (it != byKind_.end()) {
    // Returning before the maps are touched keeps duplicates out of byType_. AddBuiltinKinds needs
    // this, since its four AddMetaTypes calls each register Status under "v1".
    if (it->second.type == type) return {};
    return kelp::Errorf("double registration of different types for {}: old={}, new={}", gvk.String(),
                        it->second.typeName, typeName);
  }
  byKind_.emplace(gvk, Entry{type, std::string(typeName)});
  // One type may hold several kinds: after AddBuiltinKinds, ListOptions is listed under four group
  // versions.
  byType_[type].push_back(gvk);
  return {};
}

kelp::Result<std::vector<GroupVersionKind>> Scheme::ObjectKinds(std::type_index type) const {
  auto it = byType_.find(type);
  if (it == byType_.end()) {
    return kelp::Errorf("no kind is registered for the type {} in scheme", type.name());
  }
  return it->second;
}

std::optional<std::type_index> Scheme::TypeFor(const GroupVersionKind& gvk) const {
  auto it = byKind_.find(gvk);
  if (it == byKind_.end()) return std::nullopt;
  return it->second.type;
}

std::vector<GroupVersionKind> Scheme::AllKnownTypes() const {
  std::vector<GroupVersionKind> out;
  out.reserve(byKind_.size());
  for (const auto& [gvk, entry] : byKind_) out.push_back(gvk);
  return out;
}

kelp::Error SchemeBuilder::AddToScheme(Scheme& scheme) const {
  for (const auto& f : funcs_) {
    // Nothing is rolled back: what earlier functions registered stays in the scheme.
    if (auto err = f(scheme)) return err;
  }
  return {};
}

kelp::Error AddMetaTypes(Scheme& scheme, const GroupVersion& gv) {
  kelp::Error err;
  const auto add = [&](kelp::Error e) {
    // Keeps the first error only; later registrations still run.
    if (!err) err = std::move(e);
  };
  add(scheme.AddKnownType<metav1::WatchEvent>(gv));
  add(scheme.AddKnownType<metav1::ListOptions>(gv));
  add(scheme.AddKnownType<metav1::GetOptions>(gv));
  add(scheme.AddKnownType<metav1::DeleteOptions>(gv));
  add(scheme.AddKnownType<metav1::CreateOptions>(gv));
  add(scheme.AddKnownType<metav1::UpdateOptions>(gv));
  add(scheme.AddKnownType<metav1::PatchOptions>(gv));
  // Ignores gv on purpose of the key: Status goes under the core "v1" for whichever group version
  // is passed.
  add(scheme.AddKnownType<metav1::Status>({"", "v1"}));
  return err;
}

namespace {

template <Kind T>
kelp::Error addKind(Scheme& scheme) {
  return scheme.AddKnownType<T>({std::string(TypeInfo<T>::group), std::string(TypeInfo<T>::version)},
                                TypeInfo<T>::kind);
}

}  // namespace

kelp::Error AddBuiltinKinds(Scheme& scheme) {
  const SchemeBuilder builder({
      addKind<corev1::Pod>,
      addKind<corev1::PodList>,
      addKind<corev1::ConfigMap>,
      addKind<corev1::ConfigMapList>,
      addKind<corev1::Namespace>,
      addKind<corev1::NamespaceList>,
      addKind<coordinationv1::Lease>,
      addKind<coordinationv1::LeaseList>,
      addKind<admissionv1::AdmissionReview>,
      addKind<admissionv1beta1::AdmissionReview>,
      [](Scheme& s) {
        return AddMetaTypes(s, {"", "v1"});
      },
      [](Scheme& s) {
        return AddMetaTypes(s, {"coordination.k8s.io", "v1"});
      },
      [](Scheme& s) {
        return AddMetaTypes(s, {"admission.k8s.io", "v1"});
      },
      [](Scheme& s) {
        return AddMetaTypes(s, {"admission.k8s.io", "v1beta1"});
      },
  });
  return builder.AddToScheme(scheme);
}

}  // namespace kube::api
