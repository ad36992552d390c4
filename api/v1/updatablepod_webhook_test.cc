// The admission hooks of UpdatablePod as the API server meets them: admission reviews posted to
// the validating handler, with the validator of utils/validate in the slot.
#include "api/v1/updatablepod_webhook.h"

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include "api/v1/groupversion_info.h"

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

// Sets the switch and the slot for one test and restores them afterwards.
class Hooks : public ::testing::Test {
 protected:
  void SetUp() override {
    enabled_ = ValidationEnabled.load();
    validator_ = RegisteredValidator.load();
  }
  void TearDown() override {
    ValidationEnabled = enabled_;
    RegisteredValidator = validator_;
  }

 private:
  bool enabled_ = false;
  const UpdatablePodValidator* validator_ = nullptr;
};

TEST_F(Hooks, AnswerEachReviewAsTheSwitchAndTheSlotSay) {
  const std::string invalidText =
      "[spec.containers[0].image: Required value, spec.restartPolicy: Unsupported value: \"Sometimes\": "
      "supported values: \"Always\", \"OnFailure\", \"Never\"]";
  const std::string noValidator = "validation is enabled but no validator registered";
  const UpdatablePodValidator* registered = RegisteredValidator.load();
  ASSERT_NE(registered, nullptr) << "utils/validate fills the slot at start-up";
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
      {"update to a pod a running Pod could not become", true, true, review("UPDATE", kChanged, kValid), true, 200,
       ""},
      {"update to an invalid object", true, true, review("UPDATE", kInvalid, kInvalid), false, 403, invalidText},
      {"delete of an invalid object", true, true, review("DELETE", "null", kInvalid), true, 200, ""},
      {"validation off: empty spec", false, true, review("CREATE", kEmpty), true, 200, ""},
      {"validation off, no validator", false, false, review("UPDATE", kInvalid, kValid), true, 200, ""},
      {"no validator: create", true, false, review("CREATE", kValid), false, 403, noValidator},
      {"no validator: update", true, false, review("UPDATE", kValid, kValid), false, 403, noValidator},
      {"no validator: delete", true, false, review("DELETE", "null", kValid), false, 403, noValidator},
  };
  auto handler = webhook::ValidatingHandler<UpdatablePod>(kPath, UpdatablePodValidationHooks());
  for (const auto& c : cases) {
    ValidationEnabled = c.enabled;
    RegisteredValidator = c.withValidator ? registered : nullptr;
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
  ValidationEnabled = true;
  RegisteredValidator = nullptr;
  UpdatablePod u;
  for (const kelp::Error& err : {ValidateCreate(u), ValidateUpdate(u, u), ValidateDelete(u)}) {
    EXPECT_TRUE(kelp::Is(err, errNoValidatorRegistered)) << err.message();
  }
  EXPECT_EQ(errNoValidatorRegistered.message(), "no validator registered");
}

TEST_F(Hooks, ObjectsThatDoNotDecodeAreRefusedWith400) {
  ValidationEnabled = true;
  auto handler = webhook::ValidatingHandler<UpdatablePod>(kPath, UpdatablePodValidationHooks());
  const std::vector<std::pair<http::Request, std::string>> cases = {
      {review("CREATE", "null"), "there is no content to decode"},
      {review("UPDATE", kValid, "null"), "there is no content to decode"},
      {review("DELETE", "null", "null"), "there is no content to decode"},
      {review("CREATE", object(R"({"containers":"nginx"})")), "spec.containers"},
      {review("CREATE", "[1,2]"), "UpdatablePod"},
  };
  for (const auto& [request, message] : cases) {
    json::value v = json::parse(handler(request).body);
    const auto& status = v.at("response").at("status").as_object();
    EXPECT_FALSE(v.at("response").at("allowed").as_bool()) << request.body;
    EXPECT_EQ(status.at("code").as_int64(), 400) << request.body;
    EXPECT_NE(std::string(status.at("message").as_string()).find(message), std::string::npos)
        << request.body << " -> " << status.at("message");
  }
}

}  // namespace
}  // namespace kelp::v1
