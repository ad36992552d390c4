// Owner references: making one object the controlling owner of another, as the garbage
// collector and EnqueueRequestForOwner read them.
#pragma once

#include <fmt/format.h>

#include <string>
#include <string_view>

#include "base/error/error.h"
#include "kube/api/metav1.h"
#include "kube/api/scheme.h"

namespace kube::runtime {

// The detail of the error for an object that another controller owns already.
class AlreadyOwnedError : public kelp::ErrorDetail {
 public:
  std::string namespace_, name;       // the owned object
  api::metav1::OwnerReference owner;  // its present controller
};

namespace internal {
// Whether two references name the same object: same API group, kind and name.
bool ReferSameObject(const api::metav1::OwnerReference& a, const api::metav1::OwnerReference& b);
// Adds ref to owned's references, or replaces the reference to the same object.
void UpsertOwnerReference(api::metav1::ObjectMeta& owned, api::metav1::OwnerReference ref);
// The namespace rule: a namespaced owner only for objects of its own namespace.
kelp::Error ValidateOwner(const api::metav1::ObjectMeta& owner, const api::metav1::ObjectMeta& owned);
// SetControllerReference on metadata with the owner's group/version/kind.
kelp::Error SetControllerReference(const api::metav1::ObjectMeta& owner, const api::GroupVersionKind& ownerKind,
                                   api::metav1::ObjectMeta& owned);
}  // namespace internal

// Makes owner the controller of owned: an owner reference with controller and
// blockOwnerDeletion true, replacing any reference to the same owner. Fails, changing nothing,
// when owned has another controller, when the namespaces break the rule above, or when the
// scheme does not know the owner's type.
template <typename Owner, typename Owned>
kelp::Error SetControllerReference(const Owner& owner, Owned& owned, const api::Scheme& scheme) {
  auto kinds = scheme.ObjectKinds<Owner>();
  if (!kinds.ok()) return kinds.error();
  return internal::SetControllerReference(owner.metadata, kinds->front(), owned.metadata);
}

// The object's controlling owner reference, or nullptr.
const api::metav1::OwnerReference* GetControllerOf(const api::metav1::ObjectMeta& meta);

}  // namespace kube::runtime
