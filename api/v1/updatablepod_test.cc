/*
 * Pins down how the UpdatablePod types behave at their edges: the exact JSON they encode to,
 * decoding, copying, scheme registration, the label key and the view of changeable pod fields.
 * Several tests start from sample() and alter their own object before comparing. The last test
 * compares the committed resource definition with the generated one.
 */
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <fstream>
#include <sstream>

#include "api/v1/groupversion_info.h"
#include "api/v1/updatablepod_types.h"
#include "kube/api/compare.h"
#include "kube/api/json.h"
#include "kube/api/pod_fields.h"

namespace kelp::v1 {
namespace {

using kube::api::Decode;
using kube::api::Encode;

UpdatablePod sample() {
  UpdatablePod u;
  u.metadata.name = "web-1";
  u.metadata.namespace_ = "team-a";
  u.metadata.labels = {{"app", "web"}};
  u.spec.containers = {{.name = "c", .image = "nginx"}};
  u.status.conditions = {{.type = "Ready", .status = "True"}};
  return u;
}

TEST(UpdatablePod, SpecAndStatusAreInline) {
  UpdatablePod u = sample();
  // The whole text is compared, so member order counts too, as do members written while unset:
  // creationTimestamp and both condition times as null, resources as an empty object.
  EXPECT_EQ(
      Encode(u),
      R"({"metadata":{"name":"web-1","namespace":"team-a","creationTimestamp":null,"labels":{"app":"web"}},)"
      R"("spec":{"containers":[{"name":"c","image":"nginx","resources":{}}]},)"
      R"("status":{"conditions":[{"type":"Ready","status":"True","lastProbeTime":null,"lastTransitionTime":null}]}})");
  u.status.kelpreason = "rebuilt";
  u.status.phase = "Running";
  const auto v = boost::json::parse(Encode(u));
  EXPECT_EQ(v.at("status").at("kelpreason"), "rebuilt");
  EXPECT_EQ(v.at("status").at("phase"), "Running");
  // An object with nothing set still writes metadata, spec and status; the unset container list
  // appears as null, while status has nothing to show.
  EXPECT_EQ(Encode(UpdatablePod{}),
            R"({"metadata":{"creationTimestamp":null},"spec":{"containers":null},"status":{}})");
}

TEST(UpdatablePod, DecodesWhatItEncodes) {
  UpdatablePod u = sample();
  // sample() leaves apiVersion and kind empty, and Encode then omits them; setting them here
  // brings them into the round trip.
  u.apiVersion = std::string(GroupVersion.String());
  u.kind = "UpdatablePod";
  u.status.kelpreason = "x";
  auto back = Decode<UpdatablePod>(Encode(u));
  ASSERT_TRUE(back.ok()) << back.error().message();
  EXPECT_EQ(*back, u);
  EXPECT_TRUE(kube::api::Compare(*back, u).empty());
  // A number where a string belongs must fail with the full path to the member, including the list
  // index.
  auto bad = Decode<UpdatablePod>(R"({"spec":{"containers":[{"name":1}]}})");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().message(),
            "unable to decode UpdatablePod: spec.containers[0].name: expected string, got number");
}

TEST(UpdatablePodList, NullAndEmptyItemsStayApart) {
  UpdatablePodList list;
  EXPECT_EQ(Encode(list), R"({"metadata":{},"items":null})");
  auto copy = kube::api::DeepCopy(&list);
  EXPECT_TRUE(copy->items.IsNull());
  list.items = kube::api::List<UpdatablePod>::Empty();
  EXPECT_EQ(Encode(list), R"({"metadata":{},"items":[]})");
  // copy2 starts with null items, so a copy that skipped empty lists would leave it null and fail
  // below.
  UpdatablePodList copy2;
  kube::api::DeepCopyInto(list, copy2);
  EXPECT_FALSE(copy2.items.IsNull());
  EXPECT_EQ(Encode(copy2), R"({"metadata":{},"items":[]})");
  auto decoded = Decode<UpdatablePodList>(R"({"items":null})");
  EXPECT_TRUE(decoded->items.IsNull());
}

TEST(UpdatablePod, DeepCopyIsIndependent) {
  const UpdatablePod src = sample();
  auto copy = kube::api::DeepCopy(&src);
  // Changes a map entry and elements of two lists in the copy; storage shared with src would show
  // up in the checks on src.
  copy->metadata.labels["app"] = "other";
  copy->spec.containers[0].image = "busybox";
  copy->status.conditions[0].status = "False";
  EXPECT_EQ(src.metadata.labels.at("app"), "web");
  EXPECT_EQ(src.spec.containers[0].image, "nginx");
  EXPECT_EQ(src.status.conditions[0].status, "True");
  EXPECT_EQ(kube::api::DeepCopy<UpdatablePod>(nullptr), nullptr);
}

TEST(UpdatablePod, SchemeRegistration) {
  kube::api::Scheme scheme;
  ASSERT_FALSE(AddToScheme(scheme));
  auto kinds = scheme.ObjectKinds<UpdatablePod>();
  ASSERT_TRUE(kinds.ok());
  // Exactly one kind matters: SetupWebhookWithManager returns an error for a type registered under
  // several.
  ASSERT_EQ(kinds->size(), 1u);
  EXPECT_EQ((*kinds)[0], (kube::api::GroupVersionKind{KELP_API_GROUP, "v1", "UpdatablePod"}));
  EXPECT_TRUE(scheme.Recognizes({KELP_API_GROUP, "v1", "UpdatablePodList"}));
  // WatchEvent is not among the two types registered by name; it comes from the AddMetaTypes step.
  EXPECT_TRUE(scheme.Recognizes({KELP_API_GROUP, "v1", "WatchEvent"}));
  // Registering twice is harmless.
  EXPECT_FALSE(AddToScheme(scheme));
  // These are checked while compiling, so a wrong kind, plural, group or scope stops the build
  // instead of failing a test.
  static_assert(kube::api::TypeInfo<UpdatablePod>::kind == "UpdatablePod");
  static_assert(kube::api::TypeInfo<UpdatablePod>::plural == "updatablepods");
  static_assert(kube::api::TypeInfo<UpdatablePod>::group == KELP_API_GROUP);
  static_assert(kube::api::TypeInfo<UpdatablePod>::namespaced);
}

TEST(UpdatablePod, NodeNameLabelKey) {
  // With the group "kelp.io" the key is "kelp.kelp.io/spec.nodeName".
  EXPECT_EQ(NodeNameLabelKey, std::string("kelp.") + KELP_API_GROUP + "/spec.nodeName");
}

TEST(UpdatablePod, ChangeableFieldsViewOfTheInlineSpec) {
  UpdatablePod u = sample();
  u.spec.activeDeadlineSeconds = 60;
  u.metadata.ownerReferences = {{.kind = "ConfigMap", .name = "c"}};
  // Metadata and spec go in as separate arguments, so one value from each is checked in the view.
  auto view = kube::api::getPodChangableFields(u.metadata, u.spec);
  EXPECT_EQ(view.spec.activeDeadlineSeconds, 60);
  EXPECT_EQ(view.metadata.ownerReferences.size(), 1u);
}

// Returns an empty string when the file cannot be opened, the same as for an empty file.
std::string readFile(const char* path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

TEST(CustomResourceDefinition, CommittedFileIsCurrent) {
  const std::string generated = readFile(KELP_CRD_GENERATED);
  // Without this check, two unreadable files would both read as empty and compare equal.
  ASSERT_FALSE(generated.empty());
  EXPECT_EQ(readFile(KELP_CRD_COMMITTED), generated)
      << KELP_CRD_COMMITTED << " is out of date: run the kelp_crd_update target and commit it";
}

}  // namespace
}  // namespace kelp::v1
