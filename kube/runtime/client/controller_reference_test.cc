/*
 * Runs SetControllerReference over a table of owner and owned namespaces and prior references,
 * then checks the error text and the references left behind. The owner is a ConfigMap named
 * "owner" and the owned object a Pod named "owned", so the cases differ only in their namespaces
 * and prior references. A separate test covers an owner type that the scheme does not know.
 */
#include "kube/runtime/client/controller_reference.h"

#include <gtest/gtest.h>

#include "kube/api/corev1.h"
#include "kube/api/scheme.h"

namespace kube::runtime {
namespace {

using api::corev1::ConfigMap;
using api::corev1::Pod;
using api::metav1::OwnerReference;

// Leaves controller unset instead of false when not asked for, which GetControllerOf has to treat
// alike. The uid is built from r.name because name has been moved from by then.
OwnerReference ref(std::string apiVersion, std::string kind, std::string name, bool controller) {
  OwnerReference r;
  r.apiVersion = std::move(apiVersion);
  r.kind = std::move(kind);
  r.name = std::move(name);
  r.uid = "uid-" + r.name;
  if (controller) r.controller = true;
  return r;
}

// One row of the table. For a refused call, after repeats before, which proves that nothing was
// changed.
struct Case {
  std::string name;
  std::string ownerNamespace;
  std::string ownedNamespace;
  std::vector<OwnerReference> before;
  std::string error;               // empty: succeeds
  std::vector<std::string> after;  // kind/name[*] of the references afterwards (* = controller)
};

TEST(SetControllerReference, Table) {
  api::Scheme scheme;
  // The scheme must know ConfigMap, or each case would fail at the lookup of the owner's kind.
  ASSERT_FALSE(api::AddBuiltinKinds(scheme));
  // The "v2" row has the same empty group as the owner's "v1", so its entry is replaced and one
  // remains. The "example.com/v1" row shares kind and name but not the group, so it counts as a
  // foreign controller.
  const std::vector<Case> cases = {
      {"adds to an object without references", "ns", "ns", {}, "", {"ConfigMap/owner*"}},
      {"keeps other non-controlling references",
       "ns",
       "ns",
       {ref("apps/v1", "ReplicaSet", "rs", false)},
       "",
       {"ReplicaSet/rs", "ConfigMap/owner*"}},
      {"replaces a reference to the same owner in another version",
       "ns",
       "ns",
       {ref("v2", "ConfigMap", "owner", false)},
       "",
       {"ConfigMap/owner*"}},
      {"refuses another controller",
       "ns",
       "ns",
       {ref("apps/v1", "ReplicaSet", "rs", true)},
       "Object ns/owned is already owned by another ReplicaSet controller rs",
       {"ReplicaSet/rs*"}},
      {"refuses the same name in another group",
       "ns",
       "ns",
       {ref("example.com/v1", "ConfigMap", "owner", true)},
       "Object ns/owned is already owned by another ConfigMap controller owner",
       {"ConfigMap/owner*"}},
      {"refuses another namespace",
       "a",
       "b",
       {},
       "cross-namespace owner references are disallowed, owner's namespace a, obj's namespace b",
       {}},
      {"refuses a namespaced owner of a cluster-scoped object",
       "a",
       "",
       {},
       "cluster-scoped resource must not have a namespace-scoped owner, owner's namespace a",
       {}},
      {"allows a cluster-scoped owner", "", "b", {}, "", {"ConfigMap/owner*"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ConfigMap owner;
    owner.metadata.name = "owner";
    owner.metadata.namespace_ = c.ownerNamespace;
    owner.metadata.uid = "uid-owner";
    Pod owned;
    owned.metadata.name = "owned";
    owned.metadata.namespace_ = c.ownedNamespace;
    for (const auto& r : c.before) owned.metadata.ownerReferences.push_back(r);
    kelp::Error err = SetControllerReference(owner, owned, scheme);
    // Compares the full message; a successful call is expected to have an empty one.
    EXPECT_EQ(err.message(), c.error);
    // Picks the rows refused because of an existing controller. The namespace refusals start
    // without references and carry no such detail.
    if (!c.error.empty() && c.before.size() == 1 && c.before[0].controller) {
      EXPECT_NE(kelp::As<AlreadyOwnedError>(err), nullptr);
    }
    std::vector<std::string> after;
    for (const auto& r : owned.metadata.ownerReferences) {
      // Renders a reference as in the table, for example "ReplicaSet/rs*" for a controller and
      // "ReplicaSet/rs" otherwise. Order counts, since a new reference is appended at the end.
      after.push_back(r.kind + "/" + r.name + (r.controller.value_or(false) ? "*" : ""));
    }
    EXPECT_EQ(after, c.after);
    if (err.ok()) {
      const OwnerReference* controller = GetControllerOf(owned.metadata);
      ASSERT_NE(controller, nullptr);
      // In the row that starts from "v2" this shows that the version was rewritten and not just
      // the flag set.
      EXPECT_EQ(controller->apiVersion, "v1");
      EXPECT_EQ(controller->uid, "uid-owner");
      EXPECT_EQ(controller->blockOwnerDeletion, std::optional<bool>(true));
    }
  }
}

// With an empty scheme the template returns the lookup error before it reads any metadata, so the
// owned pod gains no reference.
TEST(SetControllerReference, UnknownOwnerTypeFails) {
  api::Scheme empty;
  ConfigMap owner;
  Pod owned;
  EXPECT_TRUE(SetControllerReference(owner, owned, empty));
  EXPECT_TRUE(owned.metadata.ownerReferences.empty());
}

}  // namespace
}  // namespace kube::runtime
