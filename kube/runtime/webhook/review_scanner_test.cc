#include "kube/runtime/webhook/review_scanner.h"

#include <gtest/gtest.h>

#include <string>

namespace kube::runtime::webhook::internal {
namespace {

TEST(ScanReview, ReadsTheEnvelopeAndTheObjectTexts) {
  const std::string object = R"({"metadata":{"name":"a \"}{[ b"},"spec":{"x":[1,{"y":"\\"}],"z":null}})";
  const std::string body = " {\"kind\" : \"AdmissionReview\",\"apiVersion\":\"admission.k8s.io/v1\",\n"
                           "\"request\":{\"uid\":\"u\\u0031\",\"operation\":\"UPDATE\",\"name\":\"n\",\"namespace\":\"ns\","
                           "\"extra\":[{\"object\":1}],\"object\": " + object + " ,\"oldObject\":null}} ";
  ReviewEnvelope e;
  ASSERT_FALSE(ScanReview(body, 100, e));
  EXPECT_TRUE(e.isObject);
  EXPECT_TRUE(e.hasRequest);
  EXPECT_EQ(e.apiVersion, "admission.k8s.io/v1");
  EXPECT_EQ(e.kind, "AdmissionReview");
  EXPECT_EQ(e.uid, "u1");  // escapes decoded
  EXPECT_EQ(e.operation, "UPDATE");
  EXPECT_EQ(e.name, "n");
  EXPECT_EQ(e.namespace_, "ns");
  EXPECT_EQ(e.object, object);
  EXPECT_EQ(e.oldObject, "");  // null reads as absent
}

TEST(ScanReview, ShapesAndErrors) {
  struct Case {
    const char* body;
    bool error, isObject, hasRequest;
    const char* uid;
  };
  const Case cases[] = {
      {"", true, false, false, ""},
      {"{\"request\":{", true, false, false, ""},
      {"{\"a\":1} x", true, false, false, ""},
      {"{\"a\":\"\xff\"}", true, false, false, ""},  // not UTF-8
      {"[1,2]", false, false, false, ""},
      {"\"s\"", false, false, false, ""},
      {"{}", false, true, false, ""},
      {"{\"request\":null}", false, true, false, ""},
      {"{\"request\":[{\"uid\":\"x\"}]}", false, true, false, ""},
      {"{\"request\":{\"uid\":7}}", false, true, true, ""},
      {"{\"request\":{\"uid\":\"a\"},\"request\":{\"uid\":\"b\"}}", false, true, true, "b"},
      {"{\"request\":{\"uid\":\"a\"},\"request\":1}", false, true, false, ""},
  };
  for (const auto& c : cases) {
    ReviewEnvelope e;
    EXPECT_EQ(static_cast<bool>(ScanReview(c.body, 100, e)), c.error) << c.body;
    if (c.error) continue;
    EXPECT_EQ(e.isObject, c.isObject) << c.body;
    EXPECT_EQ(e.hasRequest, c.hasRequest) << c.body;
    EXPECT_EQ(e.uid, c.uid) << c.body;
  }
}

TEST(ScanReview, RefusesNestingBeyondTheLimit) {
  ReviewEnvelope e;
  const std::string deep = std::string(50, '[') + std::string(50, ']');
  EXPECT_FALSE(ScanReview(deep, 100, e));
  EXPECT_TRUE(ScanReview(deep, 10, e));
}

TEST(ScanReview, RefusesMoreValuesThanTheLimit) {
  ReviewEnvelope e;
  // {"a":[1,2,3],"b":{"c":null}}: the object, the array, its three numbers, b's object, null.
  const std::string body = R"({"a":[1,2,3],"b":{"c":null}})";
  EXPECT_FALSE(ScanReview(body, 100, e, 7));
  kelp::Error err = ScanReview(body, 100, e, 6);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.message(), "the review has more than 6 values (members and elements)");
}

}  // namespace
}  // namespace kube::runtime::webhook::internal
