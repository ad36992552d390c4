/*
 * Exercises the in-memory client through its public calls, with a new FakeClient in each test so
 * that no state carries over. The tests cover writes and their errors, seeding, selectors and
 * pages, the reactor and call record, finalizers, and watches. Objects written by one call are
 * read back from the results of later ones, so most tests depend on the order of their steps. The
 * watch test is the one that needs a second thread, and it synchronises through a promise, a stop
 * token and join.
 */
#include "kube/client/fake/fake_client.h"

#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <future>
#include <thread>

#include "kube/api/status_error.h"
#include "kube/client/merge_patch.h"

namespace kube::client::fake {
namespace {

namespace json = boost::json;

const ResourceInfo kPods{"", "v1", "pods", "Pod", true};
const ResourceInfo kWidgets{"example.com", "v1", "widgets", "Widget", true};

// The pod carries no namespace, uid or resourceVersion, so whatever a test finds there came from
// the client. The phase starts as Pending, which lets a test tell whether a write touched the
// status.
json::value pod(const std::string& name, const std::string& app, const std::string& node = "") {
  return json::object{{"metadata", {{"name", name}, {"labels", {{"app", app}}}}},
                      {"spec", {{"nodeName", node}}},
                      {"status", {{"phase", "Pending"}}}};
}

// Every step must exist and the last must be a string. Otherwise Boost.JSON throws, and the test
// fails there instead of comparing an empty value.
std::string at(const json::value& v, std::initializer_list<std::string_view> path) {
  const json::value* cur = &v;
  for (auto p : path) cur = &cur->at(p);
  return std::string(cur->as_string());
}

TEST(FakeClientTest, WritesAnswerLikeTheApiServer) {
  FakeClient fake;
  auto created = fake.Create(kPods, "ns", pod("a", "web"));
  ASSERT_TRUE(created.ok()) << created.error().message();
  EXPECT_EQ(at(*created, {"kind"}), "Pod");
  EXPECT_EQ(at(*created, {"metadata", "namespace"}), "ns");
  EXPECT_FALSE(at(*created, {"metadata", "uid"}).empty());
  std::string rv = at(*created, {"metadata", "resourceVersion"});

  kelp::Error exists = fake.Create(kPods, "ns", pod("a", "web")).error();
  EXPECT_TRUE(IsAlreadyExists(exists));
  EXPECT_EQ(exists.message(), "pods \"a\" already exists");
  kelp::Error missing = fake.Get(kWidgets, "ns", "nope").error();
  EXPECT_TRUE(IsNotFound(missing));
  EXPECT_EQ(missing.message(), "widgets.example.com \"nope\" not found");

  // Update keeps the status; the status subresource changes only the status.
  json::value changed = *created;
  // Spec and status are both changed in one body, so a single Update shows that the first is taken
  // and the second ignored. The body still holds the resourceVersion from Create.
  changed.at("spec").as_object()["nodeName"] = "n1";
  changed.at("status").as_object()["phase"] = "Running";
  auto updated = fake.Update(kPods, "ns", "a", changed);
  ASSERT_TRUE(updated.ok());
  EXPECT_EQ(at(*updated, {"spec", "nodeName"}), "n1");
  EXPECT_EQ(at(*updated, {"status", "phase"}), "Pending");
  EXPECT_NE(at(*updated, {"metadata", "resourceVersion"}), rv);
  EXPECT_TRUE(IsConflict(fake.Update(kPods, "ns", "a", changed).error()));  // stale now
  // Starting from the latest result gives a current resourceVersion. The spec is changed to n2 as
  // well, so finding n1 afterwards proves that the status write left it alone.
  changed = *updated;
  changed.at("status").as_object()["phase"] = "Running";
  changed.at("spec").as_object()["nodeName"] = "n2";
  auto status = fake.Update(kPods, "ns", "a", changed, "status");
  ASSERT_TRUE(status.ok());
  EXPECT_EQ(at(*status, {"status", "phase"}), "Running");
  EXPECT_EQ(at(*status, {"spec", "nodeName"}), "n1");

  // A merge patch leaves keys it doesn't name, so app survives next to the new tier. With no
  // resourceVersion in the patch there is nothing to conflict with.
  auto patched = fake.Patch(kPods, "ns", "a", kMergePatchContentType, R"({"metadata":{"labels":{"tier":"x"}}})");
  ASSERT_TRUE(patched.ok()) << patched.error().message();
  EXPECT_EQ(at(*patched, {"metadata", "labels", "tier"}), "x");
  EXPECT_EQ(at(*patched, {"metadata", "labels", "app"}), "web");
  // A resourceVersion inside a patch acts as a precondition. The object has been written four
  // times by now, so "1" is stale.
  EXPECT_TRUE(IsConflict(
      fake.Patch(kPods, "ns", "a", kMergePatchContentType, R"({"metadata":{"resourceVersion":"1"}})").error()));

  // The refused delete must leave the pod in place, or the plain delete after it would fail.
  DeleteOptions wrongUid;
  wrongUid.preconditionUid = "other";
  EXPECT_TRUE(IsConflict(fake.Delete(kPods, "ns", "a", wrongUid).error()));
  ASSERT_TRUE(fake.Delete(kPods, "ns", "a").ok());
  EXPECT_TRUE(IsNotFound(fake.Get(kPods, "ns", "a").error()));
}

TEST(FakeClientTest, UpdateOfASeededObjectAddsNoEmptyMetadata) {
  FakeClient fake;
  json::value seeded = pod("a", "web");
  // Seed takes no namespace argument, so the object has to name its own for Update to find it
  // under "ns".
  seeded.as_object()["metadata"].as_object()["namespace"] = "ns";
  fake.Seed(kPods, seeded);
  auto updated = fake.Update(kPods, "ns", "a", seeded);
  ASSERT_TRUE(updated.ok()) << updated.error().message();
  const auto& meta = updated->at("metadata").as_object();
  EXPECT_FALSE(meta.contains("creationTimestamp")) << "a seeded object had none";
}

TEST(FakeClientTest, ListsBySelectorsInPages) {
  FakeClient fake;
  // Only a and d are both web and on n1: b differs by node and c by app. That makes each selector
  // matter in the combined query below.
  for (auto [name, app, node] :
       {std::tuple{"a", "web", "n1"}, {"b", "web", "n2"}, {"c", "db", "n1"}, {"d", "web", "n1"}}) {
    ASSERT_TRUE(fake.Create(kPods, "ns", pod(name, app, node)).ok());
  }
  // Matches the web selector but lives elsewhere, so it must appear only when the namespace is
  // empty: a, b, d and e make 4.
  ASSERT_TRUE(fake.Create(kPods, "other", pod("e", "web", "n1")).ok());
  auto names = [](const json::value& list) {
    std::vector<std::string> out;
    for (const auto& item : list.at("items").as_array()) {
      out.push_back(at(item, {"metadata", "name"}));
    }
    return out;
  };
  ListOptions web;
  web.labelSelector = "app=web";
  EXPECT_EQ(names(*fake.List(kPods, "ns", web)), (std::vector<std::string>{"a", "b", "d"}));
  EXPECT_EQ(names(*fake.List(kPods, "", web)).size(), 4u);
  web.fieldSelector = "spec.nodeName=n1";
  EXPECT_EQ(names(*fake.List(kPods, "ns", web)), (std::vector<std::string>{"a", "d"}));
  ListOptions page;
  // Four pods in ns with a limit of 3 give a, b, c, and the continue token from that page leads to
  // d alone.
  page.limit = 3;
  auto first = fake.List(kPods, "ns", page);
  EXPECT_EQ(names(*first).size(), 3u);
  page.continue_ = at(*first, {"metadata", "continue"});
  EXPECT_EQ(names(*fake.List(kPods, "ns", page)), std::vector<std::string>{"d"});
  ListOptions bad;
  // An unclosed set can't be parsed, and must give an Invalid error, not an empty list.
  bad.labelSelector = "app in (";
  EXPECT_TRUE(IsInvalid(fake.List(kPods, "ns", bad).error()));

  ListOptions db;
  db.labelSelector = "app=db";
  // A false kelp::Error means success. Only c has app=db, so the other three pods must remain.
  EXPECT_FALSE(fake.DeleteAllOf(kPods, "ns", db));
  EXPECT_EQ(names(*fake.List(kPods, "ns")), (std::vector<std::string>{"a", "b", "d"}));
}

TEST(FakeClientTest, ReactorFailsChosenCallsAndActionsAreRecorded) {
  FakeClient fake;
  fake.Seed(kPods, json::object{{"metadata", {{"name", "a"}, {"namespace", "ns"}}}});
  // The empty error lets a call go on to the store, so the Get works while each update fails.
  fake.SetReactor([](const FakeClient::Action& a) -> kelp::Error {
    if (a.verb == "update") return ConflictError(kPods, a.name);
    return {};
  });
  auto got = fake.Get(kPods, "ns", "a");
  ASSERT_TRUE(got.ok());
  EXPECT_TRUE(IsConflict(fake.Update(kPods, "ns", "a", *got).error()));
  auto actions = fake.Actions();
  // Seed is not recorded, but the update that the reactor failed is, which gives exactly two
  // actions.
  ASSERT_EQ(actions.size(), 2u);
  EXPECT_EQ(actions[0].verb, "get");
  EXPECT_EQ(actions[1].verb, "update");
  EXPECT_EQ(actions[1].name, "a");
}

TEST(FakeClientTest, FinalizersKeepTheObjectWhileDeleting) {
  FakeClient fake;
  json::value w = json::object{{"metadata", {{"name", "w"}, {"finalizers", json::array{"x"}}}}};
  ASSERT_TRUE(fake.Create(kWidgets, "ns", w).ok());
  // With a finalizer present, Delete succeeds but only marks the object with a deletionTimestamp,
  // so the Get below still finds it.
  ASSERT_TRUE(fake.Delete(kWidgets, "ns", "w").ok());
  auto still = fake.Get(kWidgets, "ns", "w");
  ASSERT_TRUE(still.ok());
  EXPECT_FALSE(at(*still, {"metadata", "deletionTimestamp"}).empty());
  // Null in a merge patch removes the key. With no finalizers left, the next Delete drops the
  // object.
  ASSERT_TRUE(fake.Patch(kWidgets, "ns", "w", kMergePatchContentType, R"({"metadata":{"finalizers":null}})").ok());
  ASSERT_TRUE(fake.Delete(kWidgets, "ns", "w").ok());
  EXPECT_TRUE(IsNotFound(fake.Get(kWidgets, "ns", "w").error()));
}

TEST(FakeClientTest, WatchSendsExistingThenLaterChanges) {
  FakeClient fake;
  ASSERT_TRUE(fake.Create(kPods, "ns", pod("a", "web")).ok());
  ASSERT_TRUE(fake.Create(kPods, "ns", pod("skip", "db")).ok());
  // Written only on the watcher thread and read after join, so it needs no lock.
  std::vector<std::string> seen;
  std::stop_source stop;
  ListOptions o;
  o.labelSelector = "app=web";
  std::promise<void> started;
  std::thread watcher([&] {
    kelp::Error err = fake.Watch(
        kPods, "ns", o,
        [&](WatchEvent&& e) {
          std::string type(kube::api::WatchEventTypeName(e.type));
          seen.push_back(type + " " + at(e.object, {"metadata", "name"}));
          // A promise can be set only once, hence the test for the first event.
          if (seen.size() == 1) started.set_value();
          // Returning false on the delete ends the watch. Nothing requests a stop here, so without
          // it join would wait forever.
          return e.type != kube::api::WatchEventType::kDeleted;
        },
        stop.get_token());
    EXPECT_FALSE(err);
  });
  started.get_future().wait();  // the existing object arrived: the watch is running
  ASSERT_TRUE(fake.Create(kPods, "ns", pod("b", "web")).ok());
  // Has the right label but the wrong namespace, so it must not show up in seen.
  ASSERT_TRUE(fake.Create(kPods, "other", pod("c", "web")).ok());
  ASSERT_TRUE(fake.Patch(kPods, "ns", "b", kMergePatchContentType, R"({"spec":{"nodeName":"n"}})").ok());
  ASSERT_TRUE(fake.Delete(kPods, "ns", "b").ok());
  watcher.join();
  EXPECT_EQ(seen, (std::vector<std::string>{"ADDED a", "ADDED b", "MODIFIED b", "DELETED b"}));

  // From a resource version: only what came after; a stop ends a quiet watch.
  auto list = fake.List(kPods, "ns");
  ListOptions from;
  // The list's version covers every change made so far, so a watch from here has nothing to send.
  from.resourceVersion = at(*list, {"metadata", "resourceVersion"});
  std::stop_source quiet;
  // Watch blocks the test's own thread, so the stop has to come from another one.
  std::thread stopper([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    quiet.request_stop();
  });
  int events = 0;
  EXPECT_FALSE(fake.Watch(
      kPods, "ns", from, [&](WatchEvent&&) { return ++events > 0; }, quiet.get_token()));
  stopper.join();
  EXPECT_EQ(events, 0);
}

}  // namespace
}  // namespace kube::client::fake
