// The shared cache over the in-memory API server of kube/client/fake.
#include "kube/runtime/cache/cache.h"

#include <gtest/gtest.h>

#include <thread>

#include "kube/api/corev1.h"
#include "kube/client/fake/fake_client.h"

namespace kube::runtime {
namespace {

using api::corev1::Pod;
using api::corev1::PodList;

// Checks that reads through the cache match what the server holds, before it starts, after the
// first sync and after later changes. The fixture seeds three pods on the server, and each test
// registers informers or indexes as it needs and then starts the cache on a background thread.
// Writes go straight to the server and reach the cache asynchronously, so a test that writes after
// the start polls before it asserts.
Pod pod(std::string ns, std::string name, std::string tier, const std::string& owner = "") {
  Pod p;
  p.metadata.namespace_ = std::move(ns);
  p.metadata.name = std::move(name);
  p.metadata.labels["tier"] = std::move(tier);
  if (!owner.empty()) p.metadata.annotations["owner"] = owner;
  api::metav1::ManagedFieldsEntry entry;
  entry.manager = "kubectl";
  p.metadata.managedFields.push_back(entry);
  return p;
}

// Waits up to 10 s for cond.
template <typename F>
bool eventually(F cond) {
  for (int i = 0; i < 1000; ++i) {
    if (cond()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // Catches a condition that became true during the last sleep.
  return cond();
}

class CacheTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (auto p : {pod("a", "p1", "web", "x"), pod("a", "p2", "db", "x"), pod("b", "p3", "web", "y")}) {
      ASSERT_TRUE(kube::client::Create(server_, p).ok());
    }
  }
  void start() {
    runner_ = std::jthread([this](std::stop_token stop) { (void)cache_.Start(stop); });
    ASSERT_FALSE(cache_.AwaitReady(runner_.get_stop_token()));
  }

  kube::client::fake::FakeClient server_;
  Cache cache_{server_, {}};
  // Declared last so that it is destroyed first: its destructor requests stop and joins while the
  // cache and server still exist.
  std::jthread runner_;
};

TEST_F(CacheTest, ReadsFailBeforeStart) {
  Pod p;
  // The error must differ from not-found, or a caller would take an unfilled cache for a missing
  // object.
  kelp::Error err = cache_.Get({"a", "p1"}, p);
  EXPECT_TRUE(err);
  EXPECT_FALSE(kube::client::IsNotFound(err));
}

TEST_F(CacheTest, GetAndListCopiesWithoutManagedFields) {
  cache_.GetInformer<Pod>();
  start();
  Pod p;
  ASSERT_FALSE(cache_.Get({"a", "p1"}, p));
  EXPECT_EQ(p.metadata.labels.at("tier"), "web");
  EXPECT_EQ(p.kind, "Pod");
  // pod() gives each pod one entry, so an empty list shows that the cache dropped it.
  EXPECT_TRUE(p.metadata.managedFields.empty());
  p.metadata.labels["tier"] = "changed";  // a copy: the store keeps its own
  Pod again;
  ASSERT_FALSE(cache_.Get({"a", "p1"}, again));
  EXPECT_EQ(again.metadata.labels.at("tier"), "web");

  kelp::Error missing = cache_.Get({"a", "nope"}, p);
  EXPECT_TRUE(kube::client::IsNotFound(missing));
  EXPECT_EQ(missing.message(), "pods \"nope\" not found");

  auto web = kube::client::labels::Parse("tier=web");
  ASSERT_TRUE(web.ok());
  PodList list;
  ASSERT_FALSE(cache_.List<Pod>(list, "", *web));
  ASSERT_EQ(list.items.size(), 2u);
  EXPECT_EQ(list.items[0].metadata.name, "p1");
  EXPECT_EQ(list.items[1].metadata.name, "p3");
  // The list still holds two items from the call before; a size of 2, not 4, shows that results
  // replace its content.
  ASSERT_FALSE(cache_.List<Pod>(list, "a"));
  EXPECT_EQ(list.items.size(), 2u);
}

TEST_F(CacheTest, FollowsChangesAndIndexes) {
  ASSERT_FALSE(cache_.IndexField<Pod>("owner", [](const Pod& p) {
    auto it = p.metadata.annotations.find("owner");
    return it == p.metadata.annotations.end() ? std::vector<std::string>{} : std::vector<std::string>{it->second};
  }));
  // A second index of the same name is refused and the first stays in force: this function would
  // index nothing, yet the lookup below finds two pods.
  EXPECT_TRUE(cache_.IndexField<Pod>("owner", [](const Pod&) { return std::vector<std::string>{}; }));
  start();
  std::vector<Pod> owned;
  ASSERT_FALSE(cache_.ByIndex<Pod>("owner", "x", owned));
  EXPECT_EQ(owned.size(), 2u);

  Pod p4 = pod("b", "p4", "web", "x");
  ASSERT_FALSE(kube::client::Create(server_, p4));
  Pod p1;
  ASSERT_TRUE(kube::client::Get(server_, "a", "p1", p1).ok());
  p1.metadata.annotations["owner"] = "y";
  ASSERT_FALSE(kube::client::Update(server_, p1));
  Pod p2;
  ASSERT_TRUE(kube::client::Get(server_, "a", "p2", p2).ok());
  ASSERT_FALSE(kube::client::Delete(server_, p2));

  // The delete was written last, so once p2 is gone the update of p1 has been applied too. Owner x
  // then goes from {p1, p2} to {p4}.
  EXPECT_TRUE(eventually([&] {
    Pod p;
    return cache_.Get({"b", "p4"}, p).ok() && kube::client::IsNotFound(cache_.Get({"a", "p2"}, p));
  }));
  ASSERT_FALSE(cache_.ByIndex<Pod>("owner", "x", owned));
  ASSERT_EQ(owned.size(), 1u);
  EXPECT_EQ(owned[0].metadata.name, "p4");
}

TEST_F(CacheTest, InformerCreatedAfterStartSyncsOnFirstRead) {
  start();  // no informer yet
  Pod p;
  // The first read has to create the informer and wait for its list, otherwise p3 would not be
  // found.
  ASSERT_FALSE(cache_.Get({"b", "p3"}, p));
  EXPECT_TRUE(cache_.WaitForCacheSync(runner_.get_stop_token()));
}

}  // namespace
}  // namespace kube::runtime
