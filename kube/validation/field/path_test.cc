/*
 * Checks the text that field paths print and that deriving one path from another leaves the first
 * as it was. Table rows run from the null path to long chains of names, indexes and keys.
 */
#include "kube/validation/field/path.h"

#include <gtest/gtest.h>

namespace kube::validation::field {
namespace {

TEST(PathTest, StringForms) {
  struct Case {
    Path path;
    std::string want;
  };
  // An empty name prints as [] whether it came from Child or Key, so both forms give "a[]".
  const Case cases[] = {
      {Path(), "<nil>"},
      {Path::New("metadata"), "metadata"},
      {Path::New({"spec", "containers"}), "spec.containers"},
      {Path::New("spec").Child("containers").Index(0).Child("image"), "spec.containers[0].image"},
      {Path::New("metadata").Child("labels").Key("app.kubernetes.io/name"), "metadata.labels[app.kubernetes.io/name]"},
      {Path::New("spec").Child({"securityContext", "sysctls"}).Index(12), "spec.securityContext.sysctls[12]"},
      {Path::New("a").Index(1).Index(2).Key("k").Child("b"), "a[1][2][k].b"},
      {Path::New("a").Key(""), "a[]"},
      {Path::New("a").Child(""), "a[]"},
      {Path::New("").Child("x"), "[].x"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.path.String(), c.want);
}

// Two children share one root, so a Child that altered its parent would show in the root's text or
// in the sibling's.
TEST(PathTest, ChildLeavesParentUnchanged) {
  Path root = Path::New("spec");
  Path a = root.Child("a");
  Path b = root.Child("b");
  EXPECT_EQ(root.String(), "spec");
  EXPECT_EQ(a.String(), "spec.a");
  EXPECT_EQ(b.String(), "spec.b");
  EXPECT_TRUE(Path().IsNull());
  EXPECT_FALSE(root.IsNull());
}

}  // namespace
}  // namespace kube::validation::field
