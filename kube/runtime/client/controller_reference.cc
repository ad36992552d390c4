/*
 * Builds an owner reference from the owner's metadata and kind and merges it into the owned
 * object's list. The namespace rule is checked first, then the present controller, and only after
 * both is the list touched, so a refusal leaves the owned object unchanged.
 */
#include "kube/runtime/client/controller_reference.h"

#include <memory>

namespace kube::runtime {
namespace internal {

// Version and uid are left out of the comparison: "v1" and "v2" both parse to the empty group and
// match, while "example.com/v1" does not. An owner recreated under its old name thus matches its
// former reference.
bool ReferSameObject(const api::metav1::OwnerReference& a, const api::metav1::OwnerReference& b) {
  return api::GroupVersion::Parse(a.apiVersion).group == api::GroupVersion::Parse(b.apiVersion).group &&
         a.kind == b.kind && a.name == b.name;
}

void UpsertOwnerReference(api::metav1::ObjectMeta& owned, api::metav1::OwnerReference ref) {
  for (auto& existing : owned.ownerReferences) {
    if (ReferSameObject(existing, ref)) {
      // The whole entry is overwritten in its place, so uid, version and flags all come from ref
      // and the order of the list stays.
      existing = std::move(ref);
      return;
    }
  }
  owned.ownerReferences.push_back(std::move(ref));
}

kelp::Error ValidateOwner(const api::metav1::ObjectMeta& owner, const api::metav1::ObjectMeta& owned) {
  // A cluster-scoped owner may own objects in any namespace. This must come first, or its empty
  // namespace would fail the comparison below.
  if (owner.namespace_.empty()) return {};
  if (owned.namespace_.empty()) {
    return kelp::Errorf("cluster-scoped resource must not have a namespace-scoped owner, owner's namespace {}",
                        owner.namespace_);
  }
  if (owner.namespace_ != owned.namespace_) {
    return kelp::Errorf("cross-namespace owner references are disallowed, owner's namespace {}, obj's namespace {}",
                        owner.namespace_, owned.namespace_);
  }
  return {};
}

kelp::Error SetControllerReference(const api::metav1::ObjectMeta& owner, const api::GroupVersionKind& ownerKind,
                                   api::metav1::ObjectMeta& owned) {
  if (kelp::Error err = ValidateOwner(owner, owned)) return err;
  api::metav1::OwnerReference ref;
  ref.apiVersion = ownerKind.GroupVersionOf().String();
  ref.kind = ownerKind.kind;
  ref.name = owner.name;
  ref.uid = owner.uid;
  ref.controller = true;
  ref.blockOwnerDeletion = true;
  // existing points into owned.ownerReferences, so it is read and copied into the detail here,
  // before the upsert can overwrite or reallocate the entries. A controller that is the same owner
  // is no obstacle and gets refreshed.
  if (const auto* existing = GetControllerOf(owned); existing && !ReferSameObject(*existing, ref)) {
    auto detail = std::make_shared<AlreadyOwnedError>();
    detail->namespace_ = owned.namespace_;
    detail->name = owned.name;
    detail->owner = *existing;
    return kelp::Error::WithDetail(fmt::format("Object {}/{} is already owned by another {} controller {}",
                                               owned.namespace_, owned.name, existing->kind, existing->name),
                                   detail);
  }
  UpsertOwnerReference(owned, std::move(ref));
  return {};
}

}  // namespace internal

// Returns the first reference whose controller flag is set and true; an unset flag counts as
// false. The pointer goes into meta's own vector and holds only until that vector changes.
const api::metav1::OwnerReference* GetControllerOf(const api::metav1::ObjectMeta& meta) {
  for (const auto& ref : meta.ownerReferences) {
    if (ref.controller.value_or(false)) return &ref;
  }
  return nullptr;
}

}  // namespace kube::runtime
