// The reconciler's client, through the in-memory fake (the direct client over the raw fake).
#include "kube/runtime/client/fake/fake_client.h"

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include "kube/api/corev1.h"
#include "kube/api/status_error.h"

namespace kube::runtime {
namespace {

using api::corev1::ConfigMap;
using api::corev1::ConfigMapList;
using api::corev1::Pod;
using api::corev1::PodList;

// Builds a pod that is not stored yet, with no uid, resourceVersion, apiVersion or kind. Its one
// container gives the patch test an element 0 to change.
Pod pod(std::string ns, std::string name, const std::map<std::string, std::string>& labels = {}) {
  Pod p;
  p.metadata.namespace_ = std::move(ns);
  p.metadata.name = std::move(name);
  for (auto& [k, v] : labels) p.metadata.labels[k] = v;
  api::corev1::Container c;
  c.name = "main";
  c.image = "busybox";
  p.spec.containers.push_back(c);
  return p;
}

TEST(FakeClient, CreateAssignsServerFieldsAndRefusesDuplicates) {
  fake::FakeClient c;
  Pod p = pod("ns", "web");
  // Create takes p by reference and writes the stored state back into it, which the checks below
  // read without another Get.
  ASSERT_FALSE(c.Create(p));
  EXPECT_FALSE(p.metadata.uid.empty());
  EXPECT_FALSE(p.metadata.resourceVersion.empty());
  EXPECT_FALSE(p.metadata.creationTimestamp.IsZero());
  EXPECT_EQ(p.apiVersion, "v1");
  EXPECT_EQ(p.kind, "Pod");

  // A freshly built pod, not p, so that the name alone causes the refusal and no uid or
  // resourceVersion from the first Create plays a part.
  Pod again = pod("ns", "web");
  EXPECT_TRUE(kube::client::IsAlreadyExists(c.Create(again)));

  Pod read;
  ASSERT_FALSE(c.Get({"ns", "web"}, read));
  EXPECT_EQ(read.metadata.uid, p.metadata.uid);
  EXPECT_TRUE(kube::client::IsNotFound(c.Get({"ns", "missing"}, read)));
  EXPECT_EQ(read.metadata.name, "web") << "a failed read leaves the object alone";
}

TEST(FakeClient, UpdateWithStaleVersionConflicts) {
  fake::FakeClient c;
  Pod p = pod("ns", "web");
  ASSERT_FALSE(c.Create(p));
  // The copy must be taken before Update, which writes the new resourceVersion into p; stale keeps
  // the one from Create.
  Pod stale = p;
  p.metadata.labels["a"] = "1";
  ASSERT_FALSE(c.Update(p));
  EXPECT_NE(p.metadata.resourceVersion, stale.metadata.resourceVersion);
  stale.metadata.labels["b"] = "2";
  EXPECT_TRUE(kube::client::IsConflict(c.Update(stale)));
  Pod read;
  ASSERT_FALSE(c.Get({"ns", "web"}, read));
  // The refused update must leave the store as it was, so label "b" may not show up.
  EXPECT_EQ(read.metadata.labels.count("b"), 0u);
}

TEST(FakeClient, UpdateStatusStoresOnlyTheStatus) {
  fake::FakeClient c;
  Pod p = pod("ns", "web");
  ASSERT_FALSE(c.Create(p));
  p.status.phase = "Running";
  // Changed together with the status but outside it, so the Get below shows whether UpdateStatus
  // lets metadata through.
  p.metadata.labels["ignored"] = "yes";
  ASSERT_FALSE(c.UpdateStatus(p));
  Pod read;
  ASSERT_FALSE(c.Get({"ns", "web"}, read));
  EXPECT_EQ(read.status.phase, "Running");
  EXPECT_EQ(read.metadata.labels.count("ignored"), 0u);
}

TEST(FakeClient, MergePatchFromSnapshot) {
  fake::FakeClient c;
  Pod p = pod("ns", "web", {{"keep", "1"}, {"drop", "1"}});
  ASSERT_FALSE(c.Create(p));
  // The snapshot has to precede the edits, since the patch holds just the differences between it
  // and p.
  Pod before = p;
  p.metadata.labels.erase("drop");
  p.metadata.labels["new"] = "1";
  p.spec.containers[0].image = "busybox:2";
  // MergeFrom encodes before at once; the comparison with p waits until Data is called.
  Patch patch = MergeFrom(before);
  EXPECT_EQ(patch.ContentType(), "application/merge-patch+json");
  boost::json::value data = boost::json::parse(patch.Data(p));
  // In a merge patch null removes a key. "keep" is the same on both sides and is therefore left
  // out, while "drop" becomes null and "new" carries its value.
  EXPECT_EQ(data.at("metadata").at("labels"), boost::json::parse(R"({"drop":null,"new":"1"})"));
  // Merge patches replace arrays whole, so one changed image sends the full containers array, and
  // index 0 is present.
  EXPECT_EQ(data.at("spec").at("containers").at(0).at("image"), "busybox:2");
  EXPECT_EQ(data.as_object().count("status"), 0u) << "only what changed";
  ASSERT_FALSE(c.Patch(p, patch));
  Pod read;
  ASSERT_FALSE(c.Get({"ns", "web"}, read));
  EXPECT_EQ(read.metadata.labels.count("drop"), 0u);
  EXPECT_EQ(read.metadata.labels.at("new"), "1");
  EXPECT_EQ(read.spec.containers[0].image, "busybox:2");
  // Equal versions show that Patch wrote the server's answer back into p.
  EXPECT_EQ(read.metadata.resourceVersion, p.metadata.resourceVersion);
}

TEST(FakeClient, ListBySelectorAndNamespaceAndDelete) {
  fake::FakeClient c;
  // The selector tier=web matches p1 and p3, but of these only p1 lies in namespace "a".
  for (auto [ns, name, tier] : {std::tuple{"a", "p1", "web"}, {"a", "p2", "db"}, {"b", "p3", "web"}}) {
    Pod p = pod(ns, name, {{"tier", tier}});
    ASSERT_FALSE(c.Create(p));
  }
  auto web = kube::client::labels::Parse("tier=web");
  ASSERT_TRUE(web.ok());
  PodList list;
  ASSERT_FALSE(c.List(list, {.namespace_ = "a", .selector = *web}));
  ASSERT_EQ(list.items.size(), 1u);
  EXPECT_EQ(list.items[0].metadata.name, "p1");
  // Without a namespace the search covers both. The list still holds p1 from the call before, so a
  // size of 2 rather than 3 also shows that List replaces the old items.
  ASSERT_FALSE(c.List(list, {.selector = *web}));
  EXPECT_EQ(list.items.size(), 2u);

  Pod p1;
  ASSERT_FALSE(c.Get({"a", "p1"}, p1));
  ASSERT_FALSE(c.Delete(p1));
  EXPECT_TRUE(kube::client::IsNotFound(c.Get({"a", "p1"}, p1)));
  // The failed Get left p1 filled in, so this second Delete names the same pod and finds it gone.
  EXPECT_TRUE(kube::client::IsNotFound(c.Delete(p1)));

  // p1 is deleted already, which leaves p3 as the one match; p2 has tier=db and must survive.
  ASSERT_FALSE(c.DeleteAllOf<Pod>({.selector = *web}));
  ASSERT_FALSE(c.List(list));
  ASSERT_EQ(list.items.size(), 1u);
  EXPECT_EQ(list.items[0].metadata.name, "p2");
}

TEST(FakeClient, KindsAreKeptApart) {
  fake::FakeClient c;
  ConfigMap cm;
  cm.metadata.namespace_ = "ns";
  cm.metadata.name = "web";
  cm.data["k"] = "v";
  // Seed puts the object into the raw store without going through Create. The pod read below uses
  // the same namespace and name, so only the kind tells the two apart.
  c.Seed(cm);
  Pod p;
  EXPECT_TRUE(kube::client::IsNotFound(c.Get({"ns", "web"}, p)));
  ConfigMapList list;
  ASSERT_FALSE(c.List(list, {.namespace_ = "ns"}));
  ASSERT_EQ(list.items.size(), 1u);
  EXPECT_EQ(list.items[0].data.at("k"), "v");
}

}  // namespace
}  // namespace kube::runtime
