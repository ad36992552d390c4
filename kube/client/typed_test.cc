// The typed operations with the real object model (corev1), against the in-memory FakeClient.
#include "kube/client/typed.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "kube/api/corev1.h"
#include "kube/api/label_selector.h"
#include "kube/api/status_error.h"
#include "kube/client/fake/fake_client.h"

namespace kube::client {
namespace {

using kube::api::corev1::ConfigMap;
using kube::api::corev1::ConfigMapList;
using kube::api::corev1::Container;
using kube::api::corev1::Pod;
using kube::api::corev1::PodList;

Pod newPod(const std::string& name, const std::string& app) {
  Pod p;
  p.metadata.name = name;
  p.metadata.namespace_ = "ns";
  // The list selector further down picks pods by this app label.
  p.metadata.labels["app"] = app;
  Container c;
  c.name = "c";
  c.image = "busybox:1.36";
  p.spec.containers.push_back(c);
  return p;
}

// Walks one pod through create, read, patch, status update, list and delete. A kelp::Error tests
// true when it holds an error, so ASSERT_FALSE means the call succeeded.
TEST(TypedModelTest, PodLifecycleWritesAnswersBack) {
  fake::FakeClient fake;
  EXPECT_EQ(ResourceOf<Pod>().resource, "pods");
  EXPECT_TRUE(ResourceOf<Pod>().namespaced);

  Pod pod = newPod("web", "a");
  ASSERT_FALSE(Create(fake, pod));
  EXPECT_EQ(pod.apiVersion, "v1");
  EXPECT_EQ(pod.kind, "Pod");
  EXPECT_FALSE(pod.metadata.uid.empty());
  EXPECT_FALSE(pod.metadata.resourceVersion.empty());
  // Create writes into its argument through a non-const reference, so a temporary pod cannot bind
  // to it; dereferencing the unique_ptr gives an lvalue that lives until the statement ends.
  EXPECT_TRUE(IsAlreadyExists(Create(fake, *std::make_unique<Pod>(newPod("web", "a")))));

  Pod read;
  ASSERT_FALSE(Get(fake, "ns", "web", read));
  EXPECT_EQ(read, pod);
  Pod missing;
  EXPECT_TRUE(IsNotFound(Get(fake, "ns", "nope", missing)));

  // A merge patch from the pod as read: only the image travels.
  Pod changed = read;
  changed.spec.containers[0].image = "busybox:1.37";
  // The answer goes into changed only. read keeps the resourceVersion from before the patch, which
  // the stale update below relies on.
  ASSERT_FALSE(MergePatchFrom(fake, changed, read));
  EXPECT_EQ(changed.spec.containers[0].image, "busybox:1.37");
  EXPECT_NE(changed.metadata.resourceVersion, read.metadata.resourceVersion);

  // The stale copy conflicts; the status goes through its subresource.
  read.metadata.labels["x"] = "y";
  EXPECT_TRUE(IsConflict(Update(fake, read)));
  changed.status.phase = "Running";
  ASSERT_FALSE(UpdateStatus(fake, changed));
  EXPECT_EQ(changed.status.phase, "Running");

  ASSERT_FALSE(Create(fake, *std::make_unique<Pod>(newPod("db", "b"))));
  PodList list;
  ListOptions o;
  o.labelSelector = labels::Selector::FromSet(std::map<std::string, std::string>{{"app", "a"}})->String();
  ASSERT_FALSE(List<Pod>(fake, "ns", list, o));
  ASSERT_EQ(list.items.size(), 1u);
  EXPECT_EQ(list.items[0].metadata.name, "web");
  EXPECT_EQ(list.items[0].status.phase, "Running");
  // The selector matches the model's label map directly.
  EXPECT_TRUE(labels::Parse("app=a")->Matches(list.items[0].metadata.labels));

  ASSERT_FALSE(Delete(fake, changed));
  EXPECT_TRUE(IsNotFound(Get(fake, "ns", "web", read)));
  // web is already gone, so this removes db; empty list options select every pod in ns.
  ASSERT_FALSE(DeleteAllOf<Pod>(fake, "ns", {}));
  ASSERT_FALSE(List<Pod>(fake, "ns", list));
  EXPECT_TRUE(list.items.empty());
}

TEST(TypedModelTest, WatchDecodesModelObjects) {
  fake::FakeClient fake;
  ConfigMap cm;
  cm.metadata.name = "cm";
  cm.metadata.namespace_ = "ns";
  cm.data["k"] = "v";
  ASSERT_FALSE(Create(fake, cm));
  std::vector<std::string> seen;
  std::promise<void> started;
  std::thread watcher([&] {
    kelp::Error err = Watch<ConfigMap>(fake, "ns", {}, [&](TypedWatchEvent<ConfigMap>&& e) {
      std::string type(kube::api::WatchEventTypeName(e.type));
      seen.push_back(type + " " + e.object.data.at("k"));
      // set_value throws if called twice, so only the first event signals.
      if (seen.size() == 1) started.set_value();
      // Returning false ends the watch, which lets the thread finish and join() return.
      return e.type != kube::api::WatchEventType::kDeleted;
    });
    EXPECT_FALSE(err) << err.message();
  });
  // The update must wait until the first event has arrived; otherwise the watch could start too
  // late to see the value v.
  started.get_future().wait();
  cm.data["k"] = "w";
  ASSERT_FALSE(Update(fake, cm));
  ASSERT_FALSE(Delete(fake, cm));
  watcher.join();
  // The watcher thread writes seen and this thread reads it only after join(), so it needs no
  // lock. The deleted event carries the last stored data, w.
  EXPECT_EQ(seen, (std::vector<std::string>{"ADDED v", "MODIFIED w", "DELETED w"}));
}

}  // namespace
}  // namespace kube::client
