/*
 * Checks the cut-down Pod against hand-built sources: one that mixes carried and dropped members,
 * and one whose maps and lists are empty or absent. Together they pin the difference between a
 * null list and a present, empty one, which a size check alone would miss.
 */
#include "kube/api/pod_fields.h"

#include <gtest/gtest.h>

namespace kube::api {
namespace {

TEST(PodChangableFields, CarriesOnlyTheChangeableFields) {
  metav1::ObjectMeta meta;
  meta.name = "web";
  meta.labels = {{"app", "web"}};
  meta.annotations = {{"a", "b"}};
  // One reference for each state of controller: true, unset and false. Only the first is filtered
  // out.
  meta.ownerReferences = {{.kind = "UpdatablePod", .name = "web", .controller = true},
                          {.kind = "ConfigMap", .name = "cfg"},
                          {.kind = "Other", .name = "o", .controller = false}};
  corev1::PodSpec spec;
  spec.containers = {{.name = "c", .image = "nginx", .command = {"x"}}};
  spec.activeDeadlineSeconds = 30;
  spec.nodeName = "node-1";

  corev1::Pod view = getPodChangableFields(meta, spec);
  EXPECT_EQ(view.metadata.name, "");
  EXPECT_EQ(view.metadata.labels, meta.labels);
  EXPECT_EQ(view.metadata.annotations, meta.annotations);
  ASSERT_EQ(view.metadata.ownerReferences.size(), 2u);
  EXPECT_EQ(view.metadata.ownerReferences[0].kind, "ConfigMap");
  EXPECT_EQ(view.metadata.ownerReferences[1].kind, "Other");
  ASSERT_EQ(view.spec.containers.size(), 1u);
  // Comparing the whole container also proves that the command was dropped.
  EXPECT_EQ(view.spec.containers[0], (corev1::Container{.name = "c", .image = "nginx"}));
  EXPECT_TRUE(view.spec.initContainers.IsNull());
  EXPECT_EQ(view.spec.activeDeadlineSeconds, 30);
  EXPECT_EQ(view.spec.nodeName, "");

  // Independent copies.
  view.metadata.labels["app"] = "x";
  // Storage shared with the view would show "x" here.
  EXPECT_EQ(meta.labels.at("app"), "web");
}

TEST(PodChangableFields, AbsentWhenTheSourceHasNone) {
  metav1::ObjectMeta meta;
  // Labels are present but empty while annotations stay null; both must come out null.
  meta.labels = Map<std::string>::Empty();
  meta.ownerReferences = {{.kind = "UpdatablePod", .controller = true}};
  corev1::Pod view = getPodChangableFields(meta, corev1::PodSpec{});
  EXPECT_TRUE(view.metadata.labels.IsNull());
  EXPECT_TRUE(view.metadata.annotations.IsNull());
  // Only a controller reference: a present, empty list.
  EXPECT_FALSE(view.metadata.ownerReferences.IsNull());
  EXPECT_TRUE(view.metadata.ownerReferences.empty());
  EXPECT_TRUE(view.spec.containers.IsNull());
  EXPECT_FALSE(view.spec.activeDeadlineSeconds.has_value());
}

}  // namespace
}  // namespace kube::api
