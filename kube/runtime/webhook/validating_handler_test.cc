/*
 * Drives the validating handler end to end with hand-written reviews of a tiny kind, and checks
 * the answers, the metrics and the webhook path. review() builds the envelope, post() wraps it in
 * a request, and the handler made from hooks() decodes the objects with decodeThing before it
 * judges them. The hooks set no decodeCounted, so these requests take the thorough way through
 * ReadAdmissionRequest. WriteAdmissionResponse is also called directly, to compare its body with
 * serialized JSON.
 */
#include "kube/runtime/webhook/validating_handler.h"

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <algorithm>
#include <chrono>
#include <thread>

#include "kube/api/status_error.h"
#include "kube/runtime/metrics/runtime_metrics.h"

namespace kube::runtime::webhook {
namespace {

namespace json = boost::json;

// A tiny kind: {"metadata":{"name":...},"size":N}; size must be a number.
struct Thing {
  std::string name;
  int64_t size = 0;
};

// Turns empty text into a null value, so a missing object and a JSON null both end in "expected an
// object". A missing size is no error and leaves 0.
kelp::Result<Thing> decodeThing(std::string_view text) {
  json::error_code ec;
  const json::value v = text.empty() ? json::value() : json::parse(text, ec);
  if (ec) return kelp::Error::New("object: " + ec.message());
  const auto* o = v.if_object();
  if (o == nullptr) return kelp::Error::New("object: expected an object");
  Thing t;
  if (auto* s = o->if_contains("size")) {
    if (!s->is_int64()) return kelp::Error::New("object.size: expected a number");
    t.size = s->as_int64();
  }
  return t;
}

// Create refuses a size above 10, update refuses a size below the old one, delete accepts
// everything.
ValidationHooks<Thing> hooks() {
  return {
      decodeThing,
      [](const Thing& t) { return t.size > 10 ? kelp::Error::New("size: Invalid value: too big") : kelp::Error(); },
      [](const Thing& t, const Thing& old) {
        // This size returns an API status instead of a plain error. Its code 418 differs from the
        // 403 of plain errors, so the test can tell that the status went through unchanged.
        if (t.size == 42) {
          client::StatusError s;
          s.status = "Failure";
          s.reason = "Forbidden";
          s.code = 418;
          s.message = "not today";
          return client::NewStatusError(s);
        }
        return t.size < old.size ? kelp::Error::New("shrinking") : kelp::Error();
      },
      [](const Thing&) { return kelp::Error(); },
  };
}

http::Request post(std::string body, std::string contentType = "application/json") {
  http::Request r;
  r.method = "POST";
  r.path = "/validate-kelp-io-v1-thing";
  r.headers = {{"Content-Type", std::move(contentType)}};
  r.body = std::move(body);
  return r;
}

// object and old are pasted in as raw JSON, so the caller must pass valid JSON text; "null" stands
// for an object the operation does not have.
std::string review(std::string_view version, std::string_view op, std::string_view object,
                   std::string_view old = "null") {
  return "{\"apiVersion\":\"admission.k8s.io/" + std::string(version) +
         "\",\"kind\":\"AdmissionReview\",\"request\":{\"uid\":\"u-1\",\"operation\":\"" + std::string(op) +
         "\",\"object\":" + std::string(object) + ",\"oldObject\":" + std::string(old) + "}}";
}

// A JSON array of n zeros.
std::string zeros(std::size_t n) {
  // The first zero is written before the loop, so n must be at least 1: n = 3 gives "[0,0,0]".
  std::string out = "[0";
  for (std::size_t i = 1; i < n; ++i) out += ",0";
  return out + "]";
}

TEST(ValidatingHandler, AnswersEveryRequestAsTheProtocolSays) {
  struct Case {
    const char* what;
    http::Request request;
    std::string apiVersion;  // of the answer
    std::string uid;
    bool allowed;
    int64_t code;
    std::string message;  // substring of status.message ("" = absent)
    std::string reason;   // status.reason ("" = absent)
  };
  // Codes 200, 403 and 418 are status codes inside a review; 400 is also the HTTP status. A hook's
  // plain error is expected in reason and not in message. The truncated body ends inside the
  // apiVersion string, after 30 bytes. In the last case the array's elements alone use up
  // kMaxReviewValues, and the envelope's own members take the review over the limit.
  const std::vector<Case> cases = {
      {"create allowed", post(review("v1", "CREATE", R"({"size":3})")), "admission.k8s.io/v1", "u-1", true, 200, "",
       ""},
      {"create refused", post(review("v1", "CREATE", R"({"size":30})")), "admission.k8s.io/v1", "u-1", false, 403, "",
       "size: Invalid value: too big"},
      {"v1beta1 answered as v1beta1", post(review("v1beta1", "CREATE", R"({"size":1})")), "admission.k8s.io/v1beta1",
       "u-1", true, 200, "", ""},
      {"update judged on both", post(review("v1", "UPDATE", R"({"size":1})", R"({"size":2})")), "admission.k8s.io/v1",
       "u-1", false, 403, "", "shrinking"},
      {"status passes through", post(review("v1", "UPDATE", R"({"size":42})", R"({"size":2})")), "admission.k8s.io/v1",
       "u-1", false, 418, "not today", "Forbidden"},
      {"delete of anything", post(review("v1", "DELETE", "null", R"({"size":99})")), "admission.k8s.io/v1", "u-1", true,
       200, "", ""},
      {"connect runs nothing", post(review("v1", "CONNECT", "null")), "admission.k8s.io/v1", "u-1", true, 200, "", ""},
      {"undecodable object", post(review("v1", "CREATE", R"({"size":"x"})")), "admission.k8s.io/v1", "u-1", false, 400,
       "object.size: expected a number", ""},
      {"missing object", post(review("v1", "CREATE", "null")), "admission.k8s.io/v1", "u-1", false, 400,
       "expected an object", ""},
      {"empty body", post(""), "admission.k8s.io/v1", "", false, 400, "request body is empty", ""},
      {"wrong content type", post(review("v1", "CREATE", "{}"), "text/plain"), "admission.k8s.io/v1", "", false, 400,
       "contentType=text/plain, expected application/json", ""},
      {"truncated", post(review("v1", "CREATE", "{}").substr(0, 30)), "admission.k8s.io/v1", "", false, 400,
       "unable to decode the request", ""},
      {"not json", post("<xml/>"), "admission.k8s.io/v1", "", false, 400, "unable to decode the request", ""},
      {"no request", post(R"({"apiVersion":"admission.k8s.io/v1","kind":"AdmissionReview"})"), "admission.k8s.io/v1",
       "", false, 400, "got an empty AdmissionRequest", ""},
      {"unknown version", post(R"({"apiVersion":"admission.k8s.io/v2","kind":"AdmissionReview","request":{}})"),
       "admission.k8s.io/v1", "", false, 400, "unsupported AdmissionReview version", ""},
      {"too many values", post(review("v1", "CREATE", zeros(kMaxReviewValues))), "admission.k8s.io/v1", "", false, 400,
       "the review has more than 100000 values (members and elements)", ""},
  };
  auto handler = ValidatingHandler<Thing>("/validate-kelp-io-v1-thing", hooks());
  for (const auto& c : cases) {
    http::Response r = handler(c.request);
    // Reviews that cannot be read are answered 400 (and counted so), with the Status the API
    // server reads from a failed call; refusals are answers.
    ASSERT_EQ(r.status, c.code == 400 ? 400 : 200) << c.what;
    json::value v = json::parse(r.body);
    if (c.code == 400) {
      EXPECT_EQ(v.at("kind").as_string(), "Status") << c.what;
      EXPECT_EQ(v.at("apiVersion").as_string(), "v1") << c.what;
      EXPECT_EQ(v.at("status").as_string(), "Failure") << c.what;
      EXPECT_EQ(v.at("reason").as_string(), "BadRequest") << c.what;
      EXPECT_EQ(v.at("code").as_int64(), 400) << c.what;
      EXPECT_NE(std::string(v.at("message").as_string()).find(c.message), std::string::npos) << c.what;
      // A Status has no response part, so uid, allowed and the case's apiVersion are compared only
      // for answered reviews.
      continue;
    }
    EXPECT_EQ(v.at("apiVersion").as_string(), c.apiVersion) << c.what;
    EXPECT_EQ(v.at("kind").as_string(), "AdmissionReview") << c.what;
    const auto& resp = v.at("response").as_object();
    EXPECT_EQ(resp.at("uid").as_string(), c.uid) << c.what;
    EXPECT_EQ(resp.at("allowed").as_bool(), c.allowed) << c.what;
    const auto& status = resp.at("status").as_object();
    EXPECT_EQ(status.at("code").as_int64(), c.code) << c.what;
    // An empty expectation means that the key must be missing, not that it holds an empty string.
    if (c.message.empty()) {
      EXPECT_FALSE(status.contains("message")) << c.what;
    } else {
      ASSERT_TRUE(status.contains("message")) << c.what;
      EXPECT_NE(std::string(status.at("message").as_string()).find(c.message), std::string::npos) << c.what;
    }
    if (c.reason.empty()) {
      EXPECT_FALSE(status.contains("reason")) << c.what;
    } else {
      EXPECT_EQ(status.at("reason").as_string(), c.reason) << c.what;
    }
  }
}

// The webhook's alerts in docs/operations.md: requests answered with another code than 200
// (reviews that could not be read) and answers slower than 1 s.
TEST(ValidatingHandler, CountsWhatTheAlertsWatch) {
  // The handler and this test reach the same metrics through metrics::Runtime(), labelled by path,
  // so a path of its own keeps the exact counts below free of requests from the other test.
  const std::string path = "/validate-kelp-io-v1-alerts";
  ValidationHooks<Thing> h = hooks();
  // The hook must be replaced before the handler is built, because ValidatingHandler takes the
  // hooks by value.
  h.validateCreate = [](const Thing& t) {
    if (t.size == 7) std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    return t.size > 10 ? kelp::Error::New("too big") : kelp::Error();
  };
  auto handler = ValidatingHandler<Thing>(path, h);
  const auto& m = metrics::Runtime();
  auto answered = [&](const char* code) { return m.webhookRequestsTotal.WithLabelValues({code, path}).Value(); };
  handler(post("<xml/>"));
  handler(post(review("v1", "CREATE", R"({"size":"x"})")));
  handler(post(review("v1", "CREATE", R"({"size":3})")));
  handler(post(review("v1", "CREATE", R"({"size":30})")));  // a denial is an answer
  // The unreadable review and the undecodable object make two 400s; the allowed size 3 and the
  // denied size 30 make two 200s.
  EXPECT_EQ(answered("400"), 2);
  EXPECT_EQ(answered("200"), 2);
  handler(post(review("v1", "CREATE", R"({"size":7})")));
  const auto latency = m.webhookLatencySeconds.WithLabelValues({path}).Take();
  EXPECT_EQ(latency.count, 5u);
  // The histogram can tell answers slower than 1 s apart exactly only if 1.0 is itself a bucket
  // bound.
  const auto oneSecond = std::find(latency.upperBounds.begin(), latency.upperBounds.end(), 1.0);
  ASSERT_NE(oneSecond, latency.upperBounds.end());
  // The buckets are cumulative: 4 of the 5 answers took at most 1 s, which leaves the one that
  // slept for 1.1 s.
  EXPECT_EQ(latency.cumulativeCounts[oneSecond - latency.upperBounds.begin()], 4u);
}

// The usual answer is written directly; it must read exactly as the serialized document.
TEST(WriteAdmissionResponse, AnAdmissionIsTheSerializedReview) {
  // The uids cover an ordinary one, an empty one, and one mixing characters that JSON must escape
  // with others, such as the slash, non-ASCII bytes and <&>, whose spelling must match the
  // serializer's.
  for (const std::string uid : {"u-1", "", "a\"b\\c\n\x01/\xc3\xa9\xe2\x80\xa8<&>"}) {
    for (const std::string version : {"admission.k8s.io/v1", "admission.k8s.io/v1beta1", ""}) {
      AdmissionRequest request;
      request.uid = uid;
      request.apiVersion = version;
      const http::Response r = WriteAdmissionResponse(request, AdmissionResponse::Allowed());
      // Boost.JSON objects keep insertion order and the bodies are compared as text, so the order
      // of members here is part of what is tested. An empty version must be answered as v1.
      const json::object want{
          {"apiVersion", version.empty() ? "admission.k8s.io/v1" : version},
          {"kind", "AdmissionReview"},
          {"response",
           json::object{
               {"uid", uid}, {"allowed", true}, {"status", json::object{{"metadata", json::object{}}, {"code", 200}}}}},
      };
      EXPECT_EQ(r.status, 200);
      EXPECT_EQ(r.body, json::serialize(want)) << uid;
      ASSERT_EQ(r.headers.size(), 1u);
      EXPECT_EQ(r.headers[0].second, "application/json");
    }
  }
}

TEST(ValidatePath, FromGroupVersionAndKind) {
  EXPECT_EQ(ValidatePath("kelp.io", "v1", "UpdatablePod"), "/validate-kelp-io-v1-updatablepod");
  // With an empty group both dashes around it remain.
  EXPECT_EQ(ValidatePath("", "v1", "Pod"), "/validate--v1-pod");
}

}  // namespace
}  // namespace kube::runtime::webhook
