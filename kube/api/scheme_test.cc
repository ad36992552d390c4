/*
 * Tests the scheme's lookups in both directions, its refusal of conflicting registrations, the
 * builder's early stop, and the conversion between objects and group/version/kind.
 */
#include "kube/api/scheme.h"

#include <gtest/gtest.h>

#include "kube/api/coordinationv1.h"
#include "kube/api/corev1.h"

namespace kube::api {
namespace {

TEST(Scheme, BuiltInKindsBothWays) {
  Scheme scheme;
  // An Error tests true when it holds a failure, so ASSERT_FALSE here means that registration
  // succeeded.
  ASSERT_FALSE(AddBuiltinKinds(scheme));
  auto kinds = scheme.ObjectKinds<corev1::Pod>();
  ASSERT_TRUE(kinds.ok());
  ASSERT_EQ(kinds->size(), 1u);
  EXPECT_EQ((*kinds)[0], (GroupVersionKind{"", "v1", "Pod"}));
  EXPECT_EQ(scheme.TypeFor({"coordination.k8s.io", "v1", "Lease"}), std::type_index(typeid(coordinationv1::Lease)));
  EXPECT_TRUE(scheme.Recognizes({"", "v1", "WatchEvent"}));
  EXPECT_TRUE(scheme.Recognizes({"", "v1", "Status"}));
  EXPECT_FALSE(scheme.Recognizes({"", "v1", "Nope"}));
  // Container is not among the types AddBuiltinKinds registers, so the lookup by type returns an
  // error, not an empty list.
  EXPECT_FALSE(scheme.ObjectKinds<corev1::Container>().ok());
}

TEST(Scheme, RefusesADifferentTypeUnderATakenKind) {
  Scheme scheme;
  ASSERT_FALSE(scheme.AddKnownType<corev1::Pod>({"", "v1"}));
  EXPECT_FALSE(scheme.AddKnownType<corev1::Pod>({"", "v1"}));
  // The explicit kind "Pod" overrides ConfigMap's own name and forces the clash with the entry
  // above.
  EXPECT_TRUE(scheme.AddKnownType<corev1::ConfigMap>({"", "v1"}, "Pod"));
}

TEST(Scheme, BuilderStopsAtTheFirstError) {
  int ran = 0;
  SchemeBuilder b;
  b.Register([&](Scheme&) {
    ++ran;
    return kelp::Error();
  });
  b.Register([&](Scheme&) {
    ++ran;
    return kelp::Error::New("boom");
  });
  b.Register([&](Scheme&) {
    ++ran;
    return kelp::Error();
  });
  Scheme s;
  EXPECT_EQ(b.AddToScheme(s).message(), "boom");
  // The second function fails, so the count stops at 2 and the third never runs.
  EXPECT_EQ(ran, 2);
}

TEST(Scheme, TypeInfoAndGroupVersionKind) {
  static_assert(TypeInfo<corev1::Pod>::kind == "Pod");
  static_assert(TypeInfo<corev1::Pod>::plural == "pods");
  static_assert(TypeInfo<corev1::Pod>::namespaced);
  static_assert(!TypeInfo<corev1::Namespace>::namespaced);
  static_assert(std::is_same_v<TypeInfo<corev1::Pod>::List, corev1::PodList>);
  static_assert(TypeInfo<corev1::PodList>::kind == "PodList");
  static_assert(TypeInfo<coordinationv1::Lease>::apiVersion == "coordination.k8s.io/v1");
  corev1::Pod pod;
  SetGroupVersionKind(pod, GroupVersionKindOf<corev1::Pod>());
  // The core group is empty, so no slash is written, and parsing "v1" gives the empty group back.
  EXPECT_EQ(pod.apiVersion, "v1");
  EXPECT_EQ(GroupVersionKindFromObject(pod), (GroupVersionKind{"", "v1", "Pod"}));
  EXPECT_EQ(GroupVersion::Parse("apps/v1").group, "apps");
}

}  // namespace
}  // namespace kube::api
