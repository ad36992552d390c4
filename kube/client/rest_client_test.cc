/*
 * Tests the REST client, its rate limiter, the typed operations and the kind mapper against a
 * scripted transport, with no network. A test queues answers in the order the client will ask for
 * them, makes its calls, then looks at the results and at the recorded requests. Each request
 * takes one answer off the front of the queue, so an extra or missing request shifts the answers
 * that follow. Typed operations are tried on a small custom kind that exists in JSON alone and on
 * the built-in Pod, which can also travel as protobuf. A kelp::Error tests true when it holds a
 * failure, so EXPECT_FALSE on one expects success.
 */
#include "kube/client/rest_client.h"

#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <deque>

#include "kube/api/corev1.h"
#include "kube/api/metav1.h"
#include "kube/api/protobuf.h"
#include "kube/api/status_error.h"
#include "kube/client/internal/test_tempdir.h"
#include "kube/client/internal/watch_frames.h"
#include "kube/client/rate_limiter.h"
#include "kube/client/rest_mapper.h"
#include "kube/client/typed.h"

// A tiny kind of the test's own, reaching the typed operations through its own ObjectCodec.
namespace kelp_test {
// Filled by position in DecodeWidget and in the tests, so the order of the fields matters: {"w",
// "ns", "7", "u-1"} puts "7" into resourceVersion and "u-1" into uid.
struct Meta {
  std::string name;
  std::string namespace_;
  std::string resourceVersion;
  std::string uid;
};
struct Widget {
  std::string apiVersion;
  std::string kind;
  Meta metadata;
  std::string color;
  std::string state;  // status
};
struct WidgetList {
  std::string resourceVersion;
  std::vector<Widget> items;
};

namespace json = boost::json;

// Gives "" both for a missing key and for a value that is not a string, so callers cannot tell the
// two from an empty string.
static std::string stringField(const json::object& o, std::string_view k) {
  const json::value* v = o.if_contains(k);
  return v != nullptr && v->is_string() ? std::string(v->get_string()) : std::string();
}

// A spec of the wrong type is the one malformed part that fails the decoding. Metadata or status
// of the wrong type is skipped and leaves its fields empty. UpdateStatusPatchDeleteList relies on
// the spec error to see how a typed Get reports an answer it cannot decode.
inline kelp::Result<Widget> DecodeWidget(const json::value& v) {
  if (!v.is_object()) return kelp::Error::New("expected an object");
  const json::object& o = v.get_object();
  Widget w;
  w.apiVersion = stringField(o, "apiVersion");
  w.kind = stringField(o, "kind");
  if (const json::value* m = o.if_contains("metadata"); m != nullptr && m->is_object()) {
    w.metadata = {stringField(m->get_object(), "name"), stringField(m->get_object(), "namespace"),
                  stringField(m->get_object(), "resourceVersion"), stringField(m->get_object(), "uid")};
  }
  if (const json::value* s = o.if_contains("spec"); s != nullptr) {
    if (!s->is_object()) return kelp::Error::New("spec: expected an object");
    w.color = stringField(s->get_object(), "color");
  }
  if (const json::value* s = o.if_contains("status"); s != nullptr && s->is_object()) {
    w.state = stringField(s->get_object(), "state");
  }
  return w;
}
}  // namespace kelp_test

namespace kube::client {
using kelp_test::Widget;
using kelp_test::WidgetList;
namespace json = boost::json;

template <>
struct ObjectCodec<Widget> {
  using List = WidgetList;
  static kelp::Result<Widget> Decode(const json::value& v) { return kelp_test::DecodeWidget(v); }
  // Writes apiVersion and kind as they stand, even when empty. CreateFillsKindAndWritesAnswerBack
  // starts from a Widget without them and expects both in the request.
  static json::value Encode(const Widget& w) {
    json::object meta{{"name", w.metadata.name}, {"namespace", w.metadata.namespace_}};
    // Left out when empty, so an object that is yet to be created sends no version at all rather
    // than an empty one.
    if (!w.metadata.resourceVersion.empty()) meta["resourceVersion"] = w.metadata.resourceVersion;
    // The double braces around color and state make Boost.JSON build an object with one key; with
    // single braces it would build an array of two strings.
    return json::object{{"apiVersion", w.apiVersion},
                        {"kind", w.kind},
                        {"metadata", meta},
                        {"spec", {{"color", w.color}}},
                        {"status", {{"state", w.state}}}};
  }
  static ResourceInfo Resource() { return {"example.com", "v1", "widgets", "Widget", true}; }
};

template <>
struct ObjectCodec<WidgetList> {
  using List = WidgetList;
  // A missing items key, or one that is not an array, gives an empty list. One item that fails to
  // decode fails the whole list with that item's error.
  static kelp::Result<WidgetList> Decode(const json::value& v) {
    WidgetList l;
    const json::object* o = v.if_object();
    if (o == nullptr) return kelp::Error::New("expected an object");
    if (const json::value* items = o->if_contains("items"); items != nullptr && items->is_array()) {
      for (const json::value& item : items->get_array()) {
        auto w = kelp_test::DecodeWidget(item);
        if (!w.ok()) return w.error();
        l.items.push_back(*w);
      }
    }
    return l;
  }
  static json::value Encode(const WidgetList&) { return json::object{}; }
  static ResourceInfo Resource() { return {"example.com", "v1", "widgets", "WidgetList", true}; }
};
}  // namespace kube::client

namespace kube::client {
namespace {

namespace json = boost::json;

// Answers requests from a queue and records them.
class FakeTransport : public Transport {
 public:
  // The tests fill this by position, so a new field belongs at the end. Do answers from body and
  // Stream from chunks, which is why watch tests pass "" as the body. Leaving out the last member
  // gives a JSON answer.
  struct Canned {
    int status;
    std::string body;
    std::vector<std::string> chunks;  // for streams
    kelp::Error error;                // for streams: the connection breaks after the chunks
    std::string contentType = "application/json";
  };
  std::deque<Canned> answers;
  std::vector<HttpRequest> requests;

  // Records the request before looking at the queue, so a request that has no answer left still
  // counts in requests.
  kelp::Result<HttpResponse> Do(const HttpRequest& r) override {
    requests.push_back(r);
    if (answers.empty()) return kelp::Error::New("no canned answer");
    Canned c = answers.front();
    answers.pop_front();
    return HttpResponse{c.status, 1, {{"content-type", c.contentType}}, c.body};
  }
  // Plays the chunks in order, each with the status of the answer. The handler is given the status
  // and the bytes but no content type, so a client that accepts both forms has to tell protobuf
  // from JSON by the bytes themselves.
  kelp::Result<int> Stream(const HttpRequest& r, const ChunkHandler& onChunk, std::stop_token) override {
    requests.push_back(r);
    if (answers.empty()) return kelp::Error::New("no canned answer");
    Canned c = answers.front();
    answers.pop_front();
    for (const auto& chunk : c.chunks) {
      // A handler that returns false ends the stream as a success: the remaining chunks and the
      // canned error are not delivered.
      if (!onChunk(c.status, chunk)) return c.status;
    }
    // Comes after the loop so that the chunks reach the client before the connection breaks, as
    // the "broken" watch case needs.
    if (c.error) return c.error;
    return c.status;
  }
};

// Builds a client over a FakeTransport and keeps a way to reach the fake.
struct Fixture {
  // Not owned: the transport belongs to client, so this pointer is good for as long as client
  // lives.
  FakeTransport* fake = nullptr;
  std::unique_ptr<RestClient> client;
  explicit Fixture(Config cfg = {}) {
    if (cfg.host.empty()) cfg.host = "https://api.test:6443";
    // The default token is set only when the test gave neither a token nor a token file; a test
    // that names a file therefore runs with the file as its one source of a token.
    if (cfg.bearerToken.empty() && cfg.bearerTokenFile.empty()) cfg.bearerToken = "tkn";
    auto t = std::make_unique<FakeTransport>();
    fake = t.get();
    client = std::make_unique<RestClient>(cfg, std::move(t));
  }
  void answer(int status, std::string body) { fake->answers.push_back({status, std::move(body)}); }
};

// Compares names exactly, case included, and gives "" when the header is absent.
std::string header(const HttpRequest& r, const std::string& name) {
  for (const auto& [k, v] : r.headers) {
    if (k == name) return v;
  }
  return {};
}

const ResourceInfo kPods{"", "v1", "pods", "Pod", true};
const ResourceInfo kNodes{"", "v1", "nodes", "Node", false};
const ResourceInfo kWidgets{"example.com", "v1", "widgets", "Widget", true};

// An empty group goes under /api and a named one under /apis/group. An empty namespace drops the
// namespaces part, which addresses the resource across all namespaces, and a resource that is not
// namespaced ignores the namespace it is given.
TEST(RestClientTest, PathsAndQueries) {
  EXPECT_EQ(ResourcePath(kPods, "default", "web"), "/api/v1/namespaces/default/pods/web");
  EXPECT_EQ(ResourcePath(kPods, ""), "/api/v1/pods");
  EXPECT_EQ(ResourcePath(kNodes, "ignored", "n1"), "/api/v1/nodes/n1");
  EXPECT_EQ(ResourcePath(kWidgets, "ns", "w", "status"), "/apis/example.com/v1/namespaces/ns/widgets/w/status");
  ListOptions o;
  o.labelSelector = "app=web,tier notin (a,b)";
  o.fieldSelector = "spec.nodeName=n1";
  o.limit = 50;
  o.continue_ = "abc==";
  // The selectors are percent-encoded: "=" becomes %3D, "," becomes %2C and a space %20, while
  // letters and "." stay. The literal is split inside an escape; joined, it reads nodeName%3Dn1.
  // The parameters are compared as one string, so their order is fixed too.
  EXPECT_EQ(ListQuery(o),
            "?labelSelector=app%3Dweb%2Ctier%20notin%20%28a%2Cb%29&fieldSelector=spec.nodeName%"
            "3Dn1&limit=50&continue=abc%3D%3D");
  ListOptions w;
  w.resourceVersion = "42";
  w.timeoutSeconds = 300;
  w.allowWatchBookmarks = true;
  EXPECT_EQ(ListQuery(w, true), "?resourceVersion=42&timeoutSeconds=300&watch=true&allowWatchBookmarks=true");
}

TEST(RestClientTest, RequestsCarryCredentialsAndTimeout) {
  Fixture f;
  f.answer(200, R"({"kind":"Pod","metadata":{"name":"web"}})");
  auto pod = f.client->Get(kPods, "default", "web");
  ASSERT_TRUE(pod.ok()) << pod.error().message();
  EXPECT_EQ(pod->at("metadata").at("name"), "web");
  // Refers into the vector of requests, so it must not be used after a further request is
  // recorded: push_back may move the elements.
  const HttpRequest& r = f.fake->requests.at(0);
  EXPECT_EQ(r.method, "GET");
  EXPECT_EQ(r.url, "https://api.test:6443/api/v1/namespaces/default/pods/web");
  EXPECT_EQ(header(r, "Authorization"), "Bearer tkn");
  EXPECT_EQ(header(r, "Accept"), "application/json");
  // The Config sets no timeout, so this is the client's own value for ordinary requests. A watch
  // is sent with 0 instead, as WatchDecodesEventsAcrossChunks checks.
  EXPECT_EQ(r.timeout, std::chrono::milliseconds(60'000));
}

// The five answers are queued up front and taken in order by the five Get calls. They show that
// the HTTP status alone does not decide: a 200 fails when its body is not JSON, is cut short or is
// a failure Status, and a 503 with an empty body is still told as service unavailable.
TEST(RestClientTest, FailureAnswersBecomeStatusErrors) {
  Fixture f;
  f.answer(404, R"({"kind":"Status","status":"Failure","reason":"NotFound","code":404,
                    "message":"pods \"web\" not found"})");
  f.answer(200, "<html>proxy says hi</html>");
  f.answer(200, R"({"kind":"Status","status":"Failure","reason":"Conflict","code":409})");
  f.answer(200, R"({"kind":"Pod","metadata":{"na)");
  f.answer(503, "");
  auto notFound = f.client->Get(kPods, "default", "web");
  EXPECT_TRUE(IsNotFound(notFound.error()));
  EXPECT_EQ(notFound.error().message(), "pods \"web\" not found");
  auto html = f.client->Get(kPods, "default", "web");
  ASSERT_FALSE(html.ok());
  // An answer that is no Status has no message of its own, so the error names the method and the
  // full URL that led to it.
  EXPECT_NE(
      html.error().message().find("GET https://api.test:6443/api/v1/namespaces/default/pods/web: unable to decode"),
      std::string::npos)
      << html.error().message();
  EXPECT_TRUE(IsConflict(f.client->Get(kPods, "default", "web").error()));
  EXPECT_FALSE(f.client->Get(kPods, "default", "web").ok());  // truncated JSON
  EXPECT_TRUE(IsServiceUnavailable(f.client->Get(kPods, "default", "web").error()));
}

TEST(RestClientTest, RereadsRotatedTokenOnceAfter401) {
  testing::TempDir dir;
  Config cfg;
  cfg.bearerTokenFile = dir.Write("token", "old");
  Fixture f(cfg);
  f.answer(200, "{}");
  ASSERT_TRUE(f.client->Get(kPods, "d", "a").ok());
  // The file changes between two requests. The next request still carries "old", so the token is
  // not read again for each request; the 401 is what makes the client read it anew.
  dir.Write("token", "new");
  f.answer(401, R"({"kind":"Status","status":"Failure","reason":"Unauthorized","code":401})");
  f.answer(200, "{}");
  ASSERT_TRUE(f.client->Get(kPods, "d", "a").ok());
  // One request for the first Get and two for the second: the one refused with 401 and its repeat
  // with the new token.
  ASSERT_EQ(f.fake->requests.size(), 3u);
  EXPECT_EQ(header(f.fake->requests[1], "Authorization"), "Bearer old");
  EXPECT_EQ(header(f.fake->requests[2], "Authorization"), "Bearer new");
  // A second 401 in a row is the answer.
  f.answer(401, "");
  f.answer(401, "");
  EXPECT_TRUE(IsUnauthorized(f.client->Get(kPods, "d", "a").error()));
}

TEST(RestClientTest, DeleteSendsOptionsOnlyWhenGiven) {
  Fixture f;
  f.answer(200, R"({"kind":"Status","status":"Success"})");
  f.answer(200, R"({"kind":"Pod"})");
  ASSERT_TRUE(f.client->Delete(kPods, "d", "web").ok());
  DeleteOptions o;
  // Zero is a real value here, a deletion without a grace period, and has to be sent rather than
  // dropped as if it were unset.
  o.gracePeriodSeconds = 0;
  o.propagationPolicy = "Foreground";
  o.preconditionUid = "u-1";
  ASSERT_TRUE(f.client->Delete(kPods, "d", "web", o).ok());
  EXPECT_EQ(f.fake->requests[0].body, "");
  // Both sides are parsed before the comparison, so the order of the keys and the white space do
  // not matter. The flat preconditionUid is sent nested, as preconditions.uid.
  EXPECT_EQ(json::parse(f.fake->requests[1].body),
            json::parse(R"({"kind":"DeleteOptions","apiVersion":"v1","gracePeriodSeconds":0,
                            "propagationPolicy":"Foreground","preconditions":{"uid":"u-1"}})"));
  f.answer(200, R"({"kind":"Status","status":"Success"})");
  ListOptions sel;
  sel.labelSelector = "app=web";
  EXPECT_FALSE(f.client->DeleteAllOf(kPods, "d", sel));
  EXPECT_EQ(f.fake->requests[2].method, "DELETE");
  // The list options become the query of a DELETE on the collection's path, which has no object
  // name. Without the selector the request would cover all pods of the namespace.
  EXPECT_EQ(f.fake->requests[2].url, "https://api.test:6443/api/v1/namespaces/d/pods?labelSelector=app%3Dweb");
}

TEST(RestClientTest, WatchDecodesEventsAcrossChunks) {
  Fixture f;
  // The first chunk ends inside the word MODIFIED, the second completes that object and the third
  // holds nothing but its newline. The decoder has to keep the unfinished bytes from one chunk to
  // the next and must not take the lone newline for an event.
  f.fake->answers.push_back({200,
                             "",
                             {R"({"type":"ADDED","object":{"kind":"Pod","metadata":{"name":"a"}}})"
                              "\n{\"type\":\"MODI",
                              R"(FIED","object":{"kind":"Pod","metadata":{"name":"b"}}})", "\n",
                              R"({"type":"BOOKMARK","object":{"kind":"Pod","metadata":{"resourceVersion":"9"}}})"
                              "\n"},
                             {}});
  std::vector<std::string> seen;
  ListOptions o;
  o.allowWatchBookmarks = true;
  kelp::Error err = f.client->Watch(kPods, "", o, [&](WatchEvent&& e) {
    seen.push_back(std::string(kube::api::WatchEventTypeName(e.type)));
    return true;
  });
  // The stream ends between two events, which counts as a normal end of the watch and not as a
  // failure.
  EXPECT_FALSE(err) << err.message();
  EXPECT_EQ(seen, (std::vector<std::string>{"ADDED", "MODIFIED", "BOOKMARK"}));
  EXPECT_EQ(f.fake->requests[0].timeout, std::chrono::milliseconds(0));
  EXPECT_NE(f.fake->requests[0].url.find("watch=true"), std::string::npos);
}

// Each case gives the stream, a check of the error and the number of events that must reach the
// handler before it. Events that were complete before the failure are still delivered.
TEST(RestClientTest, WatchFailuresAreErrors) {
  struct Case {
    std::string name;
    FakeTransport::Canned canned;
    std::function<bool(const kelp::Error&)> check;
    size_t events;
  };
  // The ERROR event of "gone" has a line break inside its JSON and none after it, so an event ends
  // where its JSON value ends, not at a newline. It becomes the returned error and is not passed
  // to the handler, hence one event. In "refused" the body of the 403 arrives in two chunks, which
  // have to be joined before the Status can be read.
  const std::vector<Case> cases = {
      {"gone",
       {200,
        "",
        {R"({"type":"ADDED","object":{}})"
         "\n"
         R"({"type":"ERROR","object":{"kind":"Status","status":"Failure","reason":"Expired",
             "code":410,"message":"too old resource version: 1"}})"},
        {}},
       [](const kelp::Error& e) { return IsResourceExpired(e) && e.message().find("too old") != std::string::npos; },
       1},
      {"closed-mid-event",
       {200, "", {R"({"type":"ADDED","object":{}})", "\n{\"type\":\"ADD"}, {}},
       [](const kelp::Error& e) {
         return e.message() == "watch pods: the server closed the stream in the middle of an event";
       },
       1},
      {"garbage",
       {200, "", {"hello world\n"}, {}},
       [](const kelp::Error& e) { return e.message().find("unable to decode watch event") != std::string::npos; },
       0},
      {"unknown-type",
       {200, "", {R"({"type":"EXPLODED","object":{}})"}, {}},
       [](const kelp::Error& e) { return e.message().find("unknown type \"EXPLODED\"") != std::string::npos; },
       0},
      {"refused",
       {403, "", {R"({"kind":"Status","status":"Failure","reason":"Forbidden","code":403,)", R"("message":"no"})"}, {}},
       [](const kelp::Error& e) { return IsForbidden(e); },
       0},
      {"broken",
       {200, "", {R"({"type":"ADDED","object":{}})"}, kelp::Error::New("connection reset")},
       [](const kelp::Error& e) { return e.message().find("connection reset") != std::string::npos; },
       1},
  };
  for (const auto& c : cases) {
    Fixture f;
    f.fake->answers.push_back(c.canned);
    size_t events = 0;
    kelp::Error err = f.client->Watch(kPods, "", {}, [&](WatchEvent&&) {
      ++events;
      return true;
    });
    ASSERT_TRUE(err) << c.name;
    EXPECT_TRUE(c.check(err)) << c.name << ": " << err.message();
    EXPECT_EQ(events, c.events) << c.name;
  }
}

TEST(TokenBucketTest, BurstThenSteadyRate) {
  // The bucket's clock reads this variable by reference, so time stands still until the test moves
  // it, and the variable must outlive the bucket.
  auto now = std::chrono::steady_clock::time_point{};
  // The rate is 20 per second and the burst 30. The first 30 reservations cost no wait; after that
  // a token comes every 1000 / 20 = 50 ms, so the 31st waits 50 ms and the 32nd 100 ms.
  TokenBucket bucket(20, 30, [&] { return now; });
  for (int i = 0; i < 30; ++i) EXPECT_EQ(bucket.Reserve().count(), 0) << i;
  EXPECT_EQ(bucket.Reserve(), std::chrono::milliseconds(50));
  EXPECT_EQ(bucket.Reserve(), std::chrono::milliseconds(100));  // queued behind the first
  // Ten seconds at 20 per second would bring 200 tokens, but the bucket holds no more than 30, so
  // the 31st reservation below has to wait again.
  now += std::chrono::seconds(10);                              // refills, up to the burst
  for (int i = 0; i < 30; ++i) EXPECT_EQ(bucket.Reserve().count(), 0) << i;
  EXPECT_GT(bucket.Reserve().count(), 0);
  // A rate of 0 means no limit, not a bucket that never fills.
  TokenBucket unlimited(0, 0);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(unlimited.Reserve().count(), 0);
}

TEST(TokenBucketTest, EachResourceTypeHasItsOwnBucket) {
  // This clock is never moved, so no bucket refills and a wait of zero can come only from a burst
  // that is not yet spent.
  auto now = std::chrono::steady_clock::time_point{};
  ResourceRateLimiters limiters(20, 30, [&] { return now; });
  for (int i = 0; i < 30; ++i) EXPECT_EQ(limiters.For("", "pods").Reserve().count(), 0) << i;
  EXPECT_GT(limiters.For("", "pods").Reserve().count(), 0);
  // Pods spent their burst; leases, another group's pods and discovery did not.
  EXPECT_EQ(limiters.For("coordination.k8s.io", "leases").Reserve().count(), 0);
  // The key is group and resource together: these pods share a name with the spent bucket but not
  // its group.
  EXPECT_EQ(limiters.For("example.com", "pods").Reserve().count(), 0);
  EXPECT_EQ(limiters.For("", "").Reserve().count(), 0);
  // The same key has to give the same bucket object. If each call made a new one, the loop above
  // would start from a full burst every time and nothing would be limited.
  EXPECT_EQ(&limiters.For("", "pods"), &limiters.For("", "pods"));
}

// ---- typed operations ----

TEST(TypedTest, CreateFillsKindAndWritesAnswerBack) {
  Fixture f;
  f.answer(201, R"({"apiVersion":"example.com/v1","kind":"Widget","metadata":{"name":"w",
                    "namespace":"ns","uid":"u-1","resourceVersion":"7"},"spec":{"color":"red"}})");
  Widget w;
  w.metadata.name = "w";
  w.metadata.namespace_ = "ns";
  w.color = "red";
  ASSERT_FALSE(Create(*f.client, w));
  const HttpRequest& r = f.fake->requests.at(0);
  EXPECT_EQ(r.method, "POST");
  EXPECT_EQ(r.url, "https://api.test:6443/apis/example.com/v1/namespaces/ns/widgets");
  EXPECT_EQ(header(r, "Content-Type"), "application/json");
  json::value sent = json::parse(r.body);
  EXPECT_EQ(sent.at("apiVersion"), "example.com/v1");
  EXPECT_EQ(sent.at("kind"), "Widget");
  // The Widget had neither a uid nor a version before the call; Create puts the server's answer
  // into the caller's object.
  EXPECT_EQ(w.metadata.uid, "u-1");
  EXPECT_EQ(w.metadata.resourceVersion, "7");
}

TEST(TypedTest, UpdateStatusPatchDeleteList) {
  Fixture f;
  Widget w;
  w.apiVersion = "example.com/v1";
  w.kind = "Widget";
  w.metadata = {"w", "ns", "7", "u-1"};
  w.color = "red";
  Widget before = w;

  f.answer(409, R"({"kind":"Status","status":"Failure","reason":"Conflict","code":409,
                    "message":"the object has been modified"})");
  kelp::Error err = Update(*f.client, w);
  // The error is wrapped in another message first: the kind of a failure has to survive the
  // wrapping for callers who add context.
  EXPECT_TRUE(IsConflict(kelp::Errorf("unable to update: {}", err)));
  EXPECT_EQ(w.metadata.resourceVersion, "7");  // untouched on failure
  EXPECT_EQ(f.fake->requests.back().method, "PUT");
  EXPECT_EQ(f.fake->requests.back().url, "https://api.test:6443/apis/example.com/v1/namespaces/ns/widgets/w");

  f.answer(200, R"({"kind":"Widget","metadata":{"name":"w","namespace":"ns","resourceVersion":"8"},
                    "status":{"state":"ok"}})");
  w.state = "ok";
  ASSERT_FALSE(UpdateStatus(*f.client, w));
  EXPECT_EQ(f.fake->requests.back().url, "https://api.test:6443/apis/example.com/v1/namespaces/ns/widgets/w/status");
  EXPECT_EQ(w.metadata.resourceVersion, "8");

  f.answer(200, R"({"kind":"Widget","metadata":{"name":"w","namespace":"ns","resourceVersion":"9"},
                    "spec":{"color":"blue"}})");
  // UpdateStatus left w at version 8 and state "ok". Starting again from before makes color the
  // one difference between the two objects.
  w = before;
  w.color = "blue";
  ASSERT_FALSE(MergePatchFrom(*f.client, w, before));
  EXPECT_EQ(f.fake->requests.back().method, "PATCH");
  EXPECT_EQ(header(f.fake->requests.back(), "Content-Type"), "application/merge-patch+json");
  // The patch holds the difference between the two encodings. Name, namespace, version 7 and state
  // are equal on both sides and drop out, which leaves the color alone.
  EXPECT_EQ(json::parse(f.fake->requests.back().body), json::parse(R"({"spec":{"color":"blue"}})"));
  EXPECT_EQ(w.metadata.resourceVersion, "9");

  // The server answers this deletion with a Status instead of a Widget, and the typed Delete must
  // accept that as success.
  f.answer(200, R"({"kind":"Status","status":"Success"})");
  ASSERT_FALSE(Delete(*f.client, w));
  EXPECT_EQ(f.fake->requests.back().method, "DELETE");

  f.answer(200, R"({"kind":"WidgetList","items":[{"metadata":{"name":"a"}},{"metadata":{"name":"b"}}]})");
  WidgetList list;
  ListOptions o;
  o.labelSelector = "app=x";
  ASSERT_FALSE(List<Widget>(*f.client, "ns", list, o));
  ASSERT_EQ(list.items.size(), 2u);
  EXPECT_EQ(list.items[1].metadata.name, "b");

  f.answer(200, R"({"kind":"Widget","spec":"not an object"})");
  Widget bad;
  err = Get(*f.client, "ns", "w", bad);
  ASSERT_TRUE(err);
  // The codec's own message, "spec: expected an object", follows the prefix that the typed Get
  // adds with the name of the kind.
  EXPECT_EQ(err.message(), "unable to decode Widget: spec: expected an object");
}

// Built-in kinds are listed in protobuf; a field the model does not know makes the list be asked
// for again in JSON; custom kinds are listed in JSON.
TEST(TypedTest, ListsBuiltInKindsInProtobuf) {
  using kube::api::corev1::Pod;
  using kube::api::corev1::PodList;
  Fixture f;
  PodList served;
  served.apiVersion = "v1";
  served.kind = "PodList";
  served.metadata.resourceVersion = "42";
  served.items.emplace_back().metadata.name = "a";
  served.items.emplace_back().metadata.name = "b";
  served.items[1].spec.containers.emplace_back().name = "c";
  // The chunks and the error are left empty because a list is read through Do, which takes the
  // body. The content type is given here since the default is JSON.
  f.fake->answers.push_back({200, kube::api::EncodeProtoObject(served), {}, {}, "application/vnd.kubernetes.protobuf"});
  PodList list;
  ASSERT_FALSE(List<Pod>(*f.client, "ns", list));
  EXPECT_EQ(header(f.fake->requests.back(), "Accept"), "application/vnd.kubernetes.protobuf, application/json");
  EXPECT_EQ(list, served);

  // A newer server: the protobuf answer holds field number 111 of PodList.
  std::string newer;
  // The mark ties the two envelope calls together: what is appended between them becomes the
  // enclosed object, so the unknown field has to be added before EndProtoEnvelope.
  const auto mark = kube::api::BeginProtoEnvelope(newer, "v1", "PodList");
  newer += kube::api::EncodeProto(served);
  // The bytes f8 06 are a varint: 0x78 + 6 * 128 = 888 = 111 * 8 + 0, which is field 111 with wire
  // type 0, itself a varint. The last byte is its value, 1.
  newer += std::string("\xf8\x06\x01", 3);
  kube::api::EndProtoEnvelope(newer, mark);
  f.fake->answers.push_back({200, newer, {}, {}, "application/vnd.kubernetes.protobuf"});
  f.answer(200, R"({"kind":"PodList","apiVersion":"v1","metadata":{"resourceVersion":"43"},
                    "items":[{"metadata":{"name":"a"},"spec":{"future":1}}]})");
  // This one call uses up two answers, the protobuf one with the unknown field and then the JSON
  // one. The list ends with one item and version 43, so the JSON answer replaces what the list
  // held before.
  ASSERT_FALSE(List<Pod>(*f.client, "ns", list));
  EXPECT_EQ(header(f.fake->requests.back(), "Accept"), "application/json");
  ASSERT_EQ(list.items.size(), 1u);
  EXPECT_EQ(list.metadata.resourceVersion, "43");
  // JSON keeps a field the model does not know as raw text, so it is not lost.
  EXPECT_EQ(list.items[0].spec.unknownFields_.Raw(), R"("future":1)");

  // A custom kind is asked for in JSON only.
  f.answer(200, R"({"kind":"WidgetList","items":[]})");
  WidgetList widgets;
  ASSERT_FALSE(List<Widget>(*f.client, "ns", widgets));
  EXPECT_EQ(header(f.fake->requests.back(), "Accept"), "application/json");
}

// Failure answers to a request that accepted protobuf may be a protobuf Status: their kind is
// told as from a JSON one.
TEST(RestClientTest, ProtobufStatusAnswersBecomeStatusErrors) {
  struct Case {
    int code;
    const char* reason;
    bool (*is)(const kelp::Error&);
  };
  // Two rows share code 410 and differ only in the reason, so the code alone cannot tell Expired
  // from Gone. In the last row the HTTP status is 200 and the Status inside says 409.
  const Case cases[] = {
      {404, "NotFound", IsNotFound},           {409, "Conflict", IsConflict},
      {410, "Expired", IsResourceExpired},     {410, "Gone", IsGone},
      {500, "InternalError", IsInternalError}, {200, "Conflict", IsConflict},  // a failure Status in a success answer
  };
  for (const auto& c : cases) {
    Fixture f;
    kube::api::metav1::Status status;
    status.apiVersion = "v1";
    status.kind = "Status";
    status.status = "Failure";
    status.reason = c.reason;
    status.code = c.code == 200 ? 409 : c.code;
    status.message = std::string("it went wrong: ") + c.reason;
    f.fake->answers.push_back(
        {c.code, kube::api::EncodeProtoObject(status), {}, {}, "application/vnd.kubernetes.protobuf"});
    auto answer = f.client->ListRaw(kPods, "ns", {}, kProtobufOrJSON);
    ASSERT_FALSE(answer.ok()) << c.reason;
    EXPECT_TRUE(c.is(answer.error())) << c.reason << ": " << answer.error().message();
    // The message is the server's own, without the method and URL that an undecodable answer gets.
    EXPECT_EQ(answer.error().message(), status.message) << c.reason;
  }
}

// ---- protobuf watches ----

kube::api::corev1::Pod watchedPod(std::string name, std::string resourceVersion) {
  // An empty name is allowed; the bookmark in the frame tests uses one, as it carries nothing but
  // a version.
  kube::api::corev1::Pod pod;
  pod.apiVersion = "v1";
  pod.kind = "Pod";
  pod.metadata.name = std::move(name);
  pod.metadata.resourceVersion = std::move(resourceVersion);
  pod.spec.containers.emplace_back().name = "c";
  return pod;
}

// Gives a bare enveloped Status with no frame around it. It serves as the object of an ERROR frame
// and, unframed, as the body of a refused watch.
std::string protoStatus(const char* reason, int code, const char* message) {
  kube::api::metav1::Status status;
  status.apiVersion = "v1";
  status.kind = "Status";
  status.status = "Failure";
  status.reason = reason;
  status.code = code;
  status.message = message;
  return kube::api::EncodeProtoObject(status);
}

constexpr const char* kProtobufWatchType = "application/vnd.kubernetes.protobuf;stream=watch";

// Collects "TYPE:name:resourceVersion" of the events of a raw watch, decoding protobuf objects.
kelp::Error rawWatch(Fixture& f, std::vector<std::string>& seen) {
  return f.client->WatchRaw(kPods, "", {}, kProtobufWatchOrJSON, [&](RawWatchEvent&& e) {
    kube::api::corev1::Pod pod;
    // An event carries its object in one of two forms: protobuf bytes, or a JSON value in object
    // when those bytes are empty.
    if (!e.protobuf.empty()) {
      auto decoded = kube::api::DecodeProtoObject<kube::api::corev1::Pod>(e.protobuf);
      // Ends the watch before anything is added to seen, so a bad object shows up as a missing
      // entry when the test compares.
      if (!decoded.ok()) return false;
      pod = *std::move(decoded);
    } else if (auto decoded = kube::api::DecodeValue<kube::api::corev1::Pod>(e.object)) {
      pod = *std::move(decoded);
    }
    std::string type(kube::api::WatchEventTypeName(e.type));
    seen.push_back(type + ":" + pod.metadata.name + ":" + pod.metadata.resourceVersion);
    return true;
  });
}

// The frames decode to the same events wherever the stream is cut into chunks.
TEST(RestClientTest, ProtobufWatchDecodesFramesCutAnywhere) {
  using kube::api::EncodeProtoObject;
  std::string stream;
  internal::AppendWatchFrame(stream, "ADDED", EncodeProtoObject(watchedPod("a", "1")));
  internal::AppendWatchFrame(stream, "MODIFIED", EncodeProtoObject(watchedPod("b", "2")));
  internal::AppendWatchFrame(stream, "BOOKMARK", EncodeProtoObject(watchedPod("", "3")));
  const std::vector<std::string> want{"ADDED:a:1", "MODIFIED:b:2", "BOOKMARK::3"};
  // Runs from 1 to size - 1 so that neither chunk is empty. The cuts fall inside length prefixes,
  // inside objects and exactly between frames. A new Fixture for each cut gives a new client, with
  // no bytes left over from the cut before.
  for (size_t cut = 1; cut < stream.size(); ++cut) {
    Fixture f;
    f.fake->answers.push_back({200, "", {stream.substr(0, cut), stream.substr(cut)}, {}, kProtobufWatchType});
    std::vector<std::string> seen;
    kelp::Error err = rawWatch(f, seen);
    ASSERT_FALSE(err) << "cut at " << cut << ": " << err.message();
    ASSERT_EQ(seen, want) << "cut at " << cut;
    ASSERT_EQ(header(f.fake->requests[0], "Accept"),
              "application/vnd.kubernetes.protobuf;stream=watch, application/json");
  }

  // A server without a protobuf form answers in JSON.
  Fixture f;
  // The request is the same as above and accepts both forms, but the answer is JSON. The event has
  // no newline after it and must still be delivered.
  f.fake->answers.push_back(
      {200, "", {R"({"type":"ADDED","object":{"kind":"Pod","metadata":{"name":"j","resourceVersion":"4"}}})"}, {}});
  std::vector<std::string> seen;
  ASSERT_FALSE(rawWatch(f, seen));
  EXPECT_EQ(seen, (std::vector<std::string>{"ADDED:j:4"}));
}

TEST(RestClientTest, ProtobufWatchFailuresAreErrors) {
  using kube::api::EncodeProtoObject;
  // Each stream starts with this one sound event, so every case also shows that a bad frame does
  // not take back or hold up the event before it.
  std::string good;
  internal::AppendWatchFrame(good, "ADDED", EncodeProtoObject(watchedPod("a", "1")));
  auto framed = [&](std::string_view type, std::string_view object) {
    std::string s = good;
    internal::AppendWatchFrame(s, type, object);
    return s;
  };
  struct Case {
    std::string name;
    std::string stream;
    std::function<bool(const kelp::Error&)> check;
  };
  auto says = [](const std::string& text) {
    // Captures text by value because the returned check outlives the string passed to says.
    return [text](const kelp::Error& e) { return e.message().find(text) != std::string::npos; };
  };
  // A frame is a four-byte big-endian length and then that many bytes. "truncated" keeps 20 bytes
  // of the second frame, the length and 16 more. "over-limit" announces 0x01000001 = 16777217
  // bytes and must fail on the length alone, as four bytes follow. "no-object" has length 5: 0a 03
  // and "ADD", field 1 with no field 2. Its literal is split because the letters after \x03 would
  // be read as hex digits, and the explicit sizes keep the zero bytes.
  const std::vector<Case> cases = {
      {"expired", framed("ERROR", protoStatus("Expired", 410, "too old resource version: 1")),
       [](const kelp::Error& e) { return IsResourceExpired(e) && e.message().find("too old") != std::string::npos; }},
      {"gone", framed("ERROR", protoStatus("Gone", 410, "gone")), [](const kelp::Error& e) { return IsGone(e); }},
      {"internal", framed("ERROR", protoStatus("InternalError", 500, "etcd")),
       [](const kelp::Error& e) { return IsInternalError(e); }},
      {"error-not-status", framed("ERROR", "k8s"), says("error event that is not a Status")},
      {"truncated", good + framed("ADDED", EncodeProtoObject(watchedPod("b", "2"))).substr(good.size(), 20),
       says("watch pods: the server closed the stream in the middle of an event")},
      {"over-limit", good + std::string("\x01\x00\x00\x01", 4) + "xxxx", says("over the limit")},
      {"garbage", good + std::string("\x00\x00\x00\x03\xff\xff\xff", 7),
       says("unable to decode watch event: truncated watch event")},
      {"no-object",
       good + std::string("\x00\x00\x00\x05\x0a\x03"
                          "ADD",
                          9),
       says("watch event without type or object")},
      {"object-not-protobuf", framed("ADDED", "{}"), says("its object is not in protobuf")},
      {"unknown-type", framed("EXPLODED", EncodeProtoObject(watchedPod("b", "2"))), says("unknown type \"EXPLODED\"")},
  };
  for (const auto& c : cases) {
    Fixture f;
    f.fake->answers.push_back({200, "", {c.stream}, {}, kProtobufWatchType});
    std::vector<std::string> seen;
    kelp::Error err = rawWatch(f, seen);
    ASSERT_TRUE(err) << c.name;
    EXPECT_TRUE(c.check(err)) << c.name << ": " << err.message();
    // One entry in every case: nothing of the bad frame reaches the handler.
    EXPECT_EQ(seen, (std::vector<std::string>{"ADDED:a:1"})) << c.name;
  }

  // A failure answer in protobuf.
  Fixture f;
  // The body of a refusal is the enveloped Status itself, without a length prefix, so for this
  // status the client must not read it as frames.
  f.fake->answers.push_back(
      {403, "", {protoStatus("Forbidden", 403, "no")}, {}, "application/vnd.kubernetes.protobuf"});
  std::vector<std::string> seen;
  kelp::Error err = rawWatch(f, seen);
  EXPECT_TRUE(IsForbidden(err)) << err.message();
  EXPECT_EQ(err.message(), "no");
}

// Built-in kinds are watched in protobuf. An object with a field the model does not know makes
// the watch go on in JSON from the last delivered version, and later watches of the kind are
// JSON from the start.
TEST(TypedTest, WatchesBuiltInKindsInProtobufUntilAFieldIsUnknown) {
  using kube::api::corev1::Pod;
  Fixture f;
  std::string stream;
  internal::AppendWatchFrame(stream, "ADDED", kube::api::EncodeProtoObject(watchedPod("a", "5")));
  std::string newer;
  const auto mark = kube::api::BeginProtoEnvelope(newer, "v1", "Pod");
  newer += kube::api::EncodeProto(watchedPod("b", "6"));
  newer += std::string("\xf8\x06\x01", 3);  // field 111
  kube::api::EndProtoEnvelope(newer, mark);
  internal::AppendWatchFrame(stream, "MODIFIED", newer);
  // Three answers for two Watch calls: this stream and the JSON one after it belong to the first
  // call, the DELETED event to the second.
  f.fake->answers.push_back({200, "", {stream}, {}, kProtobufWatchType});
  f.fake->answers.push_back({200,
                             "",
                             {R"({"type":"MODIFIED","object":{"apiVersion":"v1","kind":"Pod",)"
                              R"("metadata":{"name":"b","resourceVersion":"6"},"spec":{"future":1}}})"},
                             {}});
  f.fake->answers.push_back(
      {200, "", {R"({"type":"DELETED","object":{"metadata":{"name":"b","resourceVersion":"7"}}})"}, {}});

  std::vector<std::string> seen;
  std::string future;
  auto handler = [&](TypedWatchEvent<Pod>&& e) {
    std::string type(kube::api::WatchEventTypeName(e.type));
    seen.push_back(type + ":" + e.object.metadata.name + ":" + e.object.metadata.resourceVersion);
    if (e.object.metadata.name == "b") future = e.object.spec.unknownFields_.Raw();
    return true;
  };
  ASSERT_FALSE(Watch<Pod>(*f.client, "ns", {}, handler));
  // b:6 is seen once. The protobuf form with the unknown field is held back and the JSON form is
  // delivered in its place, so the handler gets the object complete.
  EXPECT_EQ(seen, (std::vector<std::string>{"ADDED:a:5", "MODIFIED:b:6"}));
  // Checked before the second watch, whose DELETED event is also for b and has no spec, so it
  // would overwrite the text.
  EXPECT_EQ(future, R"("future":1)");
  ASSERT_EQ(f.fake->requests.size(), 2u);
  EXPECT_EQ(header(f.fake->requests[0], "Accept"),
            "application/vnd.kubernetes.protobuf;stream=watch, application/json");
  EXPECT_EQ(header(f.fake->requests[1], "Accept"), "application/json");
  // The watch goes on from 5, the version of the last event that was delivered. Going on from 6
  // would skip the change to b for good.
  EXPECT_NE(f.fake->requests[1].url.find("resourceVersion=5"), std::string::npos) << f.fake->requests[1].url;

  ASSERT_FALSE(Watch<Pod>(*f.client, "ns", {}, handler));
  EXPECT_EQ(seen.back(), "DELETED:b:7");
  EXPECT_EQ(header(f.fake->requests[2], "Accept"), "application/json");
}

TEST(TypedTest, WatchDecodesTypedEvents) {
  Fixture f;
  f.fake->answers.push_back(
      {200,
       "",
       {R"({"type":"ADDED","object":{"kind":"Widget","metadata":{"name":"a"},"spec":{"color":"red"}}})"
        "\n"
        R"({"type":"DELETED","object":{"kind":"Widget","metadata":{"name":"a"}}})"},
       {}});
  std::vector<std::string> seen;
  kelp::Error err = Watch<Widget>(*f.client, "ns", {}, [&](TypedWatchEvent<Widget>&& e) {
    std::string type(kube::api::WatchEventTypeName(e.type));
    seen.push_back(type + ":" + e.object.metadata.name + ":" + e.object.color);
    return true;
  });
  EXPECT_FALSE(err) << err.message();
  // The deleted object came without a spec, so its color is empty; it is not filled in from the
  // earlier event.
  EXPECT_EQ(seen, (std::vector<std::string>{"ADDED:a:red", "DELETED:a:"}));
}

// ---- discovery ----

TEST(RestMapperTest, CachesAndRefreshesOnMiss) {
  Fixture f;
  RestMapper mapper(*f.client);
  // widgets/status has the kind Widget too. It is a subresource, told by the slash in its name,
  // and must not be taken for the resource of the kind.
  f.answer(200, R"({"kind":"APIResourceList","groupVersion":"example.com/v1","resources":[
      {"name":"widgets","kind":"Widget","namespaced":true},
      {"name":"widgets/status","kind":"Widget","namespaced":true},
      {"name":"gadgets","kind":"Gadget","namespaced":false}]})");
  auto widget = mapper.Mapping("example.com", "v1", "Widget");
  ASSERT_TRUE(widget.ok()) << widget.error().message();
  EXPECT_EQ(widget->resource, "widgets");
  EXPECT_TRUE(widget->namespaced);
  auto gadget = mapper.Mapping("example.com", "v1", "Gadget");
  ASSERT_TRUE(gadget.ok());
  EXPECT_FALSE(gadget->namespaced);
  EXPECT_EQ(f.fake->requests.size(), 1u);  // served from the cache
  EXPECT_EQ(f.fake->requests[0].url, "https://api.test:6443/apis/example.com/v1");

  // A kind added since: the miss refreshes the group/version.
  f.answer(200, R"({"resources":[{"name":"widgets","kind":"Widget","namespaced":true},
                                 {"name":"sprockets","kind":"Sprocket","namespaced":true}]})");
  // Sprocket was not in the first answer, so the cached group/version is fetched once more before
  // the kind is looked up again.
  auto sprocket = mapper.Mapping("example.com", "v1", "Sprocket");
  ASSERT_TRUE(sprocket.ok()) << sprocket.error().message();
  EXPECT_EQ(sprocket->resource, "sprockets");

  // One answer is queued for this first lookup in the core group. If the mapper fetched a second
  // time, the transport would fail with "no canned answer".
  f.answer(200, R"({"resources":[{"name":"pods","kind":"Pod","namespaced":true}]})");
  auto nope = mapper.Mapping("", "v1", "Nope");
  ASSERT_FALSE(nope.ok());
  EXPECT_TRUE(IsNoMatch(nope.error()));
  EXPECT_EQ(nope.error().message(), "no matches for kind \"Nope\" in version \"v1\"");
  EXPECT_EQ(f.fake->requests.back().url, "https://api.test:6443/api/v1");

  // A group/version the server does not have gives the same no-match error as an unknown kind,
  // even though this body is plain text and not a Status.
  f.answer(404, "404 page not found");
  EXPECT_TRUE(IsNoMatch(mapper.Mapping("missing.io", "v1", "X").error()));

  // ServerGroupVersions asks twice, for the core versions first and then for the named groups, so
  // the answers must be queued in that order. The result keeps it: core versions first, then the
  // groups as the server lists them.
  f.answer(200, R"({"versions":["v1"]})");
  f.answer(200, R"({"groups":[{"name":"apps","versions":[{"groupVersion":"apps/v1"}]},
                              {"name":"example.com","versions":[{"groupVersion":"example.com/v1"}]}]})");
  auto gvs = mapper.ServerGroupVersions();
  ASSERT_TRUE(gvs.ok()) << gvs.error().message();
  EXPECT_EQ(*gvs, (std::vector<std::string>{"v1", "apps/v1", "example.com/v1"}));
}

}  // namespace
}  // namespace kube::client
