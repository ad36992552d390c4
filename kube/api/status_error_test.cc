/*
 * Tests how errors are classified and how HTTP answers become errors. One table runs Status
 * reasons and codes through a shared set of predicates, behind two layers of wrapping. The other
 * tests feed ErrorFromResponse with real Status bodies, an incomplete one, and bodies that are no
 * Status at all, then check the resulting reason, code, message and causes.
 */
#include "kube/api/status_error.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>

namespace kube::client {
namespace {

using Predicate = std::function<bool(const kelp::Error&)>;

// The keys are the names used in KindCase::kind. Predicates left out of this map, such as
// IsBadRequest, are not exercised by the loops over it.
const std::map<std::string, Predicate>& predicates() {
  static const std::map<std::string, Predicate> all = {
      {"NotFound", IsNotFound},
      {"AlreadyExists", IsAlreadyExists},
      {"Conflict", IsConflict},
      {"Invalid", IsInvalid},
      {"Gone", IsGone},
      {"Forbidden", IsForbidden},
      {"Unauthorized", IsUnauthorized},
      {"TooManyRequests", IsTooManyRequests},
      {"Timeout", IsTimeout},
      {"ServerTimeout", IsServerTimeout},
      {"ServiceUnavailable", IsServiceUnavailable},
  };
  return all;
}

// Leaves details empty, so classification in these tests rests on reason and code alone.
kelp::Error statusError(std::string reason, int code) {
  StatusError s;
  s.status = "Failure";
  s.reason = std::move(reason);
  s.code = code;
  s.message = "boom";
  return NewStatusError(std::move(s));
}

// Each row: the reason and code of a Status, and the one kind it must report (empty: none).
struct KindCase {
  std::string reason;
  int code;
  // An empty kind equals no key of predicates(), so such a row demands that every predicate in the
  // map says no. The row with "BadRequest" and 409 works this way because the map has no entry for
  // BadRequest.
  std::string kind;
};

TEST(StatusErrorTest, KindsThroughTwoWrappings) {
  const std::vector<KindCase> cases = {
      {"NotFound", 404, "NotFound"},
      {"AlreadyExists", 409, "AlreadyExists"},
      {"Conflict", 409, "Conflict"},
      {"Invalid", 422, "Invalid"},
      {"Gone", 410, "Gone"},
      {"Forbidden", 403, "Forbidden"},
      {"Unauthorized", 401, "Unauthorized"},
      {"TooManyRequests", 429, "TooManyRequests"},
      {"Timeout", 504, "Timeout"},
      {"ServerTimeout", 500, "ServerTimeout"},
      {"ServiceUnavailable", 503, "ServiceUnavailable"},
      // A reason the API does not define: the code decides.
      {"", 404, "NotFound"},
      {"WebhookSaysNo", 422, "Invalid"},
      {"SomethingElse", 409, "Conflict"},
      {"SomethingElse", 410, "Gone"},
      {"SomethingElse", 403, "Forbidden"},
      {"SomethingElse", 401, "Unauthorized"},
      {"SomethingElse", 429, "TooManyRequests"},
      {"BadRequest", 429, "TooManyRequests"},  // 429 counts whatever the reason
      {"SomethingElse", 504, "Timeout"},
      {"SomethingElse", 503, "ServiceUnavailable"},
      // A defined reason is never overruled by the code.
      {"Forbidden", 404, "Forbidden"},
      {"BadRequest", 409, ""},
      // Reason-only kinds have no code fallback.
      {"SomethingElse", 500, ""},
  };
  for (const auto& c : cases) {
    kelp::Error inner = statusError(c.reason, c.code);
    // Two different layers are used, Wrap inside and Errorf outside with the error as a format
    // argument; both have to keep the Status reachable.
    kelp::Error wrapped = kelp::Errorf("unable to fetch pod: {}", kelp::Wrap(inner, "object default/web"));
    EXPECT_EQ(wrapped.message(), "unable to fetch pod: object default/web: boom");
    for (const auto& [kind, pred] : predicates()) {
      // Checks the whole map for each row, so a row fails on an extra matching kind as well as on
      // a missing one.
      EXPECT_EQ(pred(wrapped), kind == c.kind) << "reason " << c.reason << " code " << c.code << " predicate " << kind;
    }
    ASSERT_NE(AsStatusError(wrapped), nullptr);
    EXPECT_EQ(ReasonForError(wrapped), c.reason);
  }
}

TEST(StatusErrorTest, PlainErrorsHaveNoKind) {
  kelp::Error plain = kelp::Error::New("connection refused");
  for (const auto& [kind, pred] : predicates()) EXPECT_FALSE(pred(plain)) << kind;
  // A default-constructed Error holds no failure, and the predicates must accept it and return
  // false.
  EXPECT_FALSE(IsNotFound(kelp::Error()));
  EXPECT_EQ(ReasonForError(plain), "");
}

TEST(StatusErrorTest, DecodesStatusBodyKeepingDetails) {
  const std::string body = R"({"kind":"Status","apiVersion":"v1","metadata":{},"status":"Failure",
    "message":"Pod \"web\" is invalid: spec.containers[0].image: Required value",
    "reason":"Invalid","details":{"name":"web","kind":"Pod","causes":[
      {"reason":"FieldValueRequired","message":"Required value","field":"spec.containers[0].image"}]},
    "code":422})";
  // The verb, resource and name matter only for generic errors: the message expected below is the
  // server's own, without a " (PATCH pods web)" suffix.
  kelp::Error err = ErrorFromResponse(422, "PATCH", body, "pods", "web");
  EXPECT_TRUE(IsInvalid(err));
  EXPECT_EQ(err.message(), "Pod \"web\" is invalid: spec.containers[0].image: Required value");
  const StatusError* s = AsStatusError(err);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->code, 422);
  ASSERT_TRUE(s->hasDetails);
  EXPECT_EQ(s->details.name, "web");
  // "Pod" comes from the body; a generic error would have put the resource "pods" here.
  EXPECT_EQ(s->details.kind, "Pod");
  ASSERT_EQ(s->details.causes.size(), 1u);
  EXPECT_EQ(s->details.causes[0].field, "spec.containers[0].image");
  // Confirms that the cause's JSON "reason" is stored as type.
  EXPECT_EQ(s->details.causes[0].type, "FieldValueRequired");
}

TEST(StatusErrorTest, StatusWithoutCodeTakesTheHttpCode) {
  kelp::Error err = ErrorFromResponse(404, "GET", R"({"kind":"Status","status":"Failure"})");
  // The body has no reason, so this holds only because the missing code was replaced by 404 and
  // the code then decides.
  EXPECT_TRUE(IsNotFound(err));
  EXPECT_EQ(AsStatusError(err)->code, 404);
  // The body has no message either, so a standard text is filled in.
  EXPECT_FALSE(err.message().empty());
}

TEST(StatusErrorTest, NonStatusBodiesFollowTheHttpCode) {
  struct Case {
    int code;
    std::string verb;
    std::string body;
    std::string reason;
  };
  // The bodies cover plain text, HTML, nothing at all, valid JSON that is not a Status, and
  // cut-off JSON. The last two rows reach the default case: 502 becomes InternalError, while 418
  // gets no reason.
  const std::vector<Case> cases = {
      {404, "GET", "404 page not found", "NotFound"},
      {409, "POST", "<html>exists</html>", "AlreadyExists"},
      {409, "PUT", "", "Conflict"},
      {422, "PATCH", "{\"not\":\"a status\"}", "Invalid"},
      {503, "GET", "{", "ServiceUnavailable"},
      {502, "GET", "bad gateway", "InternalError"},
      {418, "GET", "teapot", ""},
  };
  for (const auto& c : cases) {
    kelp::Error err = ErrorFromResponse(c.code, c.verb, c.body, "pods", "web");
    const StatusError* s = AsStatusError(err);
    ASSERT_NE(s, nullptr) << c.code;
    EXPECT_EQ(s->reason, c.reason) << c.code;
    EXPECT_EQ(s->code, c.code);
    ASSERT_EQ(s->details.causes.size(), 1u);
    EXPECT_EQ(s->details.causes[0].type, "UnexpectedServerResponse");
    // Holds because these bodies are all under the 256-byte limit; a longer one would be cut and
    // end in "...".
    EXPECT_EQ(s->details.causes[0].message, c.body);
    EXPECT_TRUE(IsUnexpectedServerError(err));
  }
  // Pins the exact suffix built from verb, resource and name.
  EXPECT_EQ(ErrorFromResponse(404, "GET", "x", "pods", "web").message(),
            "the server could not find the requested resource (GET pods web)");
}

}  // namespace
}  // namespace kube::client
