// The admission hooks of UpdatablePod as the API server meets them: admission reviews posted to
// the validating handler, with the validator of utils/validate handed to it.
#include "api/v1/updatablepod_webhook.h"

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "api/v1/groupversion_info.h"
#include "base/http/server.h"
#include "base/http/testing/client.h"
#include "utils/validate/updatablepod_validator.h"

namespace kelp::v1 {
namespace {

namespace json = boost::json;
namespace webhook = kube::runtime::webhook;
namespace http = kube::runtime::http;

const std::string kPath = webhook::ValidatePath(GroupVersion.group, GroupVersion.version, "UpdatablePod");

std::string object(const std::string& spec) {
  return R"({"apiVersion":")" + GroupVersion.String() +
         R"(","kind":"UpdatablePod","metadata":{"name":"web","namespace":"default"},"spec":)" + spec + "}";
}
const std::string kValid = object(R"({"containers":[{"name":"c","image":"nginx"}]})");
const std::string kChanged = object(R"({"containers":[{"name":"c","image":"nginx","command":["sh"]}]})");
const std::string kInvalid = object(R"({"containers":[{"name":"c","image":""}],"restartPolicy":"Sometimes"})");
const std::string kEmpty = object("{}");

http::Request review(const std::string& op, const std::string& obj, const std::string& old = "null") {
  http::Request r;
  r.method = "POST";
  r.path = kPath;
  r.headers = {{"Content-Type", "application/json"}};
  r.body = R"({"apiVersion":"admission.k8s.io/v1","kind":"AdmissionReview","request":{"uid":"7f0b","operation":")" +
           op + R"(","name":"web","namespace":"default","object":)" + obj + R"(,"oldObject":)" + old + "}}";
  return r;
}

// The hooks of an admission with validation on and the real validator.
std::shared_ptr<const UpdatablePodAdmission> enabled() {
  return std::make_shared<const UpdatablePodAdmission>(UpdatablePodAdmission{
      .ValidationEnabled = true, .RegisteredValidator = std::make_shared<kelp::validate::UpdatablePodValidator>()});
}
webhook::ValidationHooks<UpdatablePod> enabledHooks() { return UpdatablePodValidationHooks(enabled()); }

using Hooks = ::testing::Test;

TEST_F(Hooks, AnswerEachReviewAsTheSwitchAndTheValidatorSay) {
  const std::string invalidText =
      "[spec.containers[0].image: Required value, spec.restartPolicy: Unsupported value: \"Sometimes\": "
      "supported values: \"Always\", \"OnFailure\", \"Never\"]";
  const std::string noValidator = "validation is enabled but no validator registered";
  const auto registered = std::make_shared<kelp::validate::UpdatablePodValidator>();
  struct Case {
    const char* what;
    bool enabled;
    bool withValidator;
    http::Request request;
    bool allowed;
    int64_t code;
    std::string reason;  // "" = absent
  };
  const std::vector<Case> cases = {
      {"valid create", true, true, review("CREATE", kValid), true, 200, ""},
      {"invalid create: Kubernetes' aggregate text", true, true, review("CREATE", kInvalid), false, 403, invalidText},
      {"empty spec", true, true, review("CREATE", kEmpty), false, 403, "spec.containers: Required value"},
      {"update to a pod a running Pod could not become", true, true, review("UPDATE", kChanged, kValid), true, 200, ""},
      {"update to an invalid object", true, true, review("UPDATE", kInvalid, kInvalid), false, 403, invalidText},
      {"delete of an invalid object", true, true, review("DELETE", "null", kInvalid), true, 200, ""},
      {"validation off: empty spec", false, true, review("CREATE", kEmpty), true, 200, ""},
      {"validation off, no validator", false, false, review("UPDATE", kInvalid, kValid), true, 200, ""},
      {"no validator: create", true, false, review("CREATE", kValid), false, 403, noValidator},
      {"no validator: update", true, false, review("UPDATE", kValid, kValid), false, 403, noValidator},
      {"no validator: delete", true, false, review("DELETE", "null", kValid), false, 403, noValidator},
  };
  for (const auto& c : cases) {
    UpdatablePodAdmission admission{.ValidationEnabled = c.enabled};
    if (c.withValidator) admission.RegisteredValidator = registered;
    auto handler = webhook::ValidatingHandler<UpdatablePod>(
        kPath, UpdatablePodValidationHooks(std::make_shared<const UpdatablePodAdmission>(std::move(admission))));
    http::Response r = handler(c.request);
    ASSERT_EQ(r.status, 200) << c.what;
    json::value v = json::parse(r.body);
    const auto& resp = v.at("response").as_object();
    EXPECT_EQ(resp.at("uid").as_string(), "7f0b") << c.what;
    EXPECT_EQ(resp.at("allowed").as_bool(), c.allowed) << c.what;
    const auto& status = resp.at("status").as_object();
    EXPECT_EQ(status.at("code").as_int64(), c.code) << c.what;
    if (c.reason.empty()) {
      EXPECT_FALSE(status.contains("reason")) << c.what << ": " << r.body;
    } else {
      ASSERT_TRUE(status.contains("reason")) << c.what << ": " << r.body;
      EXPECT_EQ(status.at("reason").as_string(), c.reason) << c.what;
    }
  }
}

TEST_F(Hooks, TheMissingValidatorErrorKeepsItsIdentity) {
  const UpdatablePodAdmission admission{.ValidationEnabled = true};
  UpdatablePod u;
  for (const kelp::Error& err :
       {admission.ValidateCreate(u), admission.ValidateUpdate(u, u), admission.ValidateDelete(u)}) {
    EXPECT_TRUE(kelp::Is(err, errNoValidatorRegistered)) << err.message();
  }
  EXPECT_EQ(errNoValidatorRegistered.message(), "no validator registered");
}

TEST_F(Hooks, ObjectsThatDoNotDecodeAreRefusedWith400) {
  auto handler = webhook::ValidatingHandler<UpdatablePod>(kPath, enabledHooks());
  const std::vector<std::pair<http::Request, std::string>> cases = {
      {review("CREATE", "null"), "there is no content to decode"},
      {review("UPDATE", kValid, "null"), "there is no content to decode"},
      {review("DELETE", "null", "null"), "there is no content to decode"},
      {review("CREATE", object(R"({"containers":"nginx"})")), "spec.containers"},
      {review("CREATE", "[1,2]"), "UpdatablePod"},
  };
  for (const auto& [request, message] : cases) {
    http::Response answer = handler(request);
    EXPECT_EQ(answer.status, 400) << request.body;
    // The Status the API server reads from a failed call.
    json::value v = json::parse(answer.body);
    const auto& status = v.as_object();
    EXPECT_EQ(status.at("kind").as_string(), "Status") << request.body;
    EXPECT_EQ(status.at("code").as_int64(), 400) << request.body;
    EXPECT_NE(std::string(status.at("message").as_string()).find(message), std::string::npos)
        << request.body << " -> " << status.at("message");
  }
}

// An UpdatablePod whose annotations hold n entries, keys in scrambled order.
std::string withAnnotations(std::size_t n) {
  std::string entries;
  for (std::size_t i = 0; i < n; ++i) {
    entries += (i > 0 ? ",\"k" : "\"k") + std::to_string((i * 2654435761u) % 4294967291u) + "\":\"v\"";
  }
  return R"({"apiVersion":")" + GroupVersion.String() +
         R"(","kind":"UpdatablePod","metadata":{"name":"web","namespace":"default","annotations":{)" + entries +
         R"(}},"spec":{"containers":[{"name":"c","image":"nginx"}]}})";
}

std::string rawPost(const http::Request& r) {
  return "POST " + r.path +
         " HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(r.body.size()) +
         "\r\n\r\n" + r.body;
}

// Reviews built to be expensive neither stall the webhook nor take long themselves: one with
// 200k annotations is refused unread, one just under the limit is judged in linear time, and a
// valid review sent while both are in the server is answered within a second.
TEST_F(Hooks, HugeReviewsStallNobody) {
  auto handlers = std::make_shared<http::HandlerRegistry>();
  handlers->Handle(kPath, webhook::ValidatingHandler<UpdatablePod>(kPath, enabledHooks()), {"POST"});
  http::HttpServer server({.address = "127.0.0.1:0"}, handlers);
  ASSERT_FALSE(server.Listen());
  std::jthread serving([&](std::stop_token stop) { (void)server.Start(stop); });

  http::testing::RawConnection over(server.Port());
  ASSERT_TRUE(over.Send(rawPost(review("CREATE", withAnnotations(200000)))));
  http::testing::RawConnection under(server.Port());
  ASSERT_TRUE(under.Send(rawPost(review("CREATE", withAnnotations(90000)))));
  http::testing::RawConnection valid(server.Port());
  const auto sent = std::chrono::steady_clock::now();
  ASSERT_TRUE(valid.Send(rawPost(review("CREATE", kValid))));
  auto answer = valid.ReadResponse(std::chrono::seconds(1));
  ASSERT_TRUE(answer) << "the valid review waited behind the huge ones";
  EXPECT_LT(std::chrono::steady_clock::now() - sent, std::chrono::seconds(1));
  EXPECT_TRUE(json::parse(answer->body).at("response").at("allowed").as_bool()) << answer->body;

  auto refused = over.ReadResponse(std::chrono::seconds(30));
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 400);
  EXPECT_NE(refused->body.find("the review has more than 100000 values (members and elements)"), std::string::npos)
      << refused->body.substr(0, 300);
  auto judged = under.ReadResponse(std::chrono::seconds(30));
  ASSERT_TRUE(judged);
  EXPECT_EQ(judged->status, 200);
  json::value v = json::parse(judged->body);
  EXPECT_FALSE(v.at("response").at("allowed").as_bool());  // 90k annotations are far over 256 KiB
  EXPECT_NE(std::string(v.at("response").at("status").at("reason").as_string()).find("metadata.annotations"),
            std::string::npos)
      << judged->body.substr(0, 300);
}

// The handler reads a review quickly when it can (the objects' JSON checked and counted while
// they are decoded) and else the thorough way; both must give every review the same answer.
class TwoReadings : public Hooks {
 protected:
  void SetUp() override {
    auto thorough = enabledHooks();
    thorough.decodeCounted = nullptr;
    thorough_ = webhook::ValidatingHandler<UpdatablePod>(kPath, thorough);
    quick_ = webhook::ValidatingHandler<UpdatablePod>(kPath, enabledHooks());
  }
  // The answer, the same from both.
  http::Response same(const http::Request& r) {
    http::Response a = quick_(r), b = thorough_(r);
    EXPECT_EQ(a.status, b.status) << r.body.substr(0, 400);
    EXPECT_EQ(a.body, b.body) << r.body.substr(0, 400);
    return a;
  }

 private:
  http::Handler thorough_, quick_;
};

TEST_F(TwoReadings, EveryMutationOfAReviewIsAnsweredAlike) {
  std::vector<http::Request> reviews = {review("UPDATE", kChanged, kValid), review("CREATE", kInvalid),
                                        review("DELETE", "null", kValid)};
  reviews[0].body.insert(reviews[0].body.find("\"uid\""), R"("userInfo":{"username":"a\"b","groups":["x"]},)");
  const std::string replacements[] = {"{", "]", "\"", ",", ":", "\\", "x", "\xff", ""};
  std::size_t answered200 = 0, answered400 = 0;
  for (const auto& base : reviews) {
    EXPECT_EQ(same(base).status, 200);
    for (std::size_t i = 0; i <= base.body.size(); ++i) {
      http::Request r = base;
      r.body.resize(i);  // truncated
      same(r);
      if (i == base.body.size()) break;
      for (const std::string& with : replacements) {
        r.body = base.body;
        r.body.replace(i, 1, with);
        const int status = same(r).status;
        (status == 200 ? answered200 : answered400)++;
      }
    }
  }
  // Both kinds of answer were met many times.
  EXPECT_GT(answered200, 100u);
  EXPECT_GT(answered400, 1000u);
}

// Shapes a review may take that the quick reading must notice: repeated members, objects that are
// not objects, objects the operation does not need, members in any order.
TEST_F(TwoReadings, EveryShapeOfAReviewIsAnsweredAlike) {
  const std::string head = R"({"apiVersion":"admission.k8s.io/v1","kind":"AdmissionReview","request":)";
  const std::vector<std::string> requests = {
      R"({"uid":"1","operation":"CREATE","object":)" + kInvalid + R"(,"object":)" + kValid + "}",
      R"({"uid":"2","operation":"CREATE","object":)" + kValid + R"(,"object":)" + kInvalid + "}",
      R"({"uid":"3","operation":"CREATE","object":)" + kValid + R"(,"object":[1]})",
      R"({"uid":"4","operation":"CREATE","object":)" + kValid + R"(,"object":null})",
      R"({"uid":"5","object":)" + kInvalid + R"(,"oldObject":)" + kValid + R"(,"operation":"UPDATE"})",
      R"({"uid":"6","operation":"CREATE","object":)" + kValid + R"(,"oldObject":{"spec":7}})",
      R"({"uid":"7","operation":"DELETE","object":{"spec":7},"oldObject":)" + kValid + "}",
      R"({"uid":"8","operation":"CONNECT","object":{"spec":7}})",
      R"({"uid":"9","operation":"UPDATE","oldObject":)" + kValid + R"(,"object":)" + kChanged + "}",
      R"({"uid":"10","operation":"CREATE","object":"text"})",
      R"({"uid":"11","operation":"CREATE","object":)" + kValid.substr(0, kValid.size() - 1) + "}}",
  };
  for (const std::string& request : requests) {
    for (const std::string& body :
         {head + request + "}", head + request + R"(,"request":)" + request + "}",
          head + request + R"(,"request":null})", head + R"({"object":{}},"request":)" + request + "}"}) {
      http::Request r = review("CREATE", kValid);
      r.body = body;
      same(r);
    }
  }
}

// Values as the review limit counts them: every value, objects and arrays included.
std::size_t valuesOf(const json::value& v) {
  std::size_t n = 1;
  if (const auto* a = v.if_array()) {
    for (const auto& e : *a) n += valuesOf(e);
  } else if (const auto* o = v.if_object()) {
    for (const auto& kv : *o) n += valuesOf(kv.value());
  }
  return n;
}

// A JSON value of exactly n >= 1 values: flat, an array of zeros; else nested, an array of
// objects holding arrays.
std::string padding(std::size_t n, bool nested) {
  std::string out = "[";
  std::size_t left = n - 1;
  auto sep = [&] {
    if (out.size() > 1) out += ',';
  };
  while (nested && left >= 50) {
    sep();
    out += R"({"a":[)";
    for (int i = 0; i < 48; ++i) out += i == 0 ? "0" : ",0";
    out += "]}";
    left -= 50;
  }
  for (; left > 0; --left) {
    sep();
    out += '0';
  }
  return out + "]";
}

// Reviews right at the value limit are judged; one value more and they are refused, wherever the
// values are (the object, the old object, the envelope, split between them) and however nested.
TEST_F(TwoReadings, ReviewsAtAndOverTheValueLimitAreAnsweredAlike) {
  enum Place { kObject, kOldObject, kEnvelope, kSplit };
  // An UPDATE review with a placeholder array in each place, and its value count.
  auto build = [](std::size_t objectPad, std::size_t oldPad, std::size_t envelopePad, bool nested) {
    auto withPad = [&](const std::string& obj, std::size_t n) {
      return n == 0 ? obj : R"({"pad":)" + padding(n, nested) + "," + obj.substr(1);
    };
    http::Request r = review("UPDATE", withPad(kChanged, objectPad), withPad(kValid, oldPad));
    if (envelopePad > 0) r.body.insert(r.body.find("\"uid\""), R"("pad":)" + padding(envelopePad, nested) + ",");
    return r;
  };
  const std::size_t base = valuesOf(json::parse(build(0, 0, 0, false).body));
  const std::size_t room = webhook::kMaxReviewValues - base;  // values the pads may add together
  for (bool nested : {false, true}) {
    for (Place place : {kObject, kOldObject, kEnvelope, kSplit}) {
      for (std::size_t extra : {0, 1}) {
        const std::size_t total = room + extra;
        const std::size_t first = place == kSplit ? total / 2 : total;
        const std::size_t second = total - first;
        http::Request r = place == kObject      ? build(first, 0, 0, nested)
                          : place == kOldObject ? build(0, first, 0, nested)
                          : place == kEnvelope  ? build(0, 0, first, nested)
                                                : build(first, second, 0, nested);
        ASSERT_EQ(valuesOf(json::parse(r.body)), webhook::kMaxReviewValues + extra) << place;
        http::Response answer = same(r);
        if (extra == 0) {
          EXPECT_EQ(answer.status, 200) << place << " " << nested << ": " << answer.body.substr(0, 300);
          EXPECT_NE(answer.body.find(R"("allowed":true)"), std::string::npos) << answer.body.substr(0, 300);
          continue;
        }
        EXPECT_EQ(answer.status, 400) << place << " " << nested;
        EXPECT_NE(answer.body.find("the review has more than 100000 values (members and elements)"), std::string::npos)
            << answer.body.substr(0, 300);
        // What the parser meets first decides: malformed JSON after the value over the limit
        // does not change the refusal, malformed JSON before it does.
        http::Request tail = r;
        tail.body += "}";
        EXPECT_NE(same(tail).body.find("more than 100000 values"), std::string::npos);
        http::Request head = r;
        head.body.insert(head.body.find("\"kind\""), "\"x\":tru,");
        EXPECT_EQ(same(head).body.find("more than 100000 values"), std::string::npos);
      }
    }
  }
}

}  // namespace
}  // namespace kelp::v1
