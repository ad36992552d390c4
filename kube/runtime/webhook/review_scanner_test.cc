#include "kube/runtime/webhook/review_scanner.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <span>
#include <string>

namespace kube::runtime::webhook::internal {
namespace {

TEST(ScanReview, ReadsTheEnvelopeAndTheObjectTexts) {
  const std::string object = R"({"metadata":{"name":"a \"}{[ b"},"spec":{"x":[1,{"y":"\\"}],"z":null}})";
  const std::string body =
      " {\"kind\" : \"AdmissionReview\",\"apiVersion\":\"admission.k8s.io/v1\",\n"
      "\"request\":{\"uid\":\"u\\u0031\",\"operation\":\"UPDATE\",\"name\":\"n\",\"namespace\":\"ns\","
      "\"extra\":[{\"object\":1}],\"object\": " +
      object + " ,\"oldObject\":null}} ";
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

// The quick reading: the envelope read without a check first, then the review checked with the
// object's text read as null, leaving the object's values to whoever decodes it.
TEST(ReadEnvelope, ReadsValidReviewsAsScanReviewDoes) {
  const std::string object = R"({"a":[1,{"b":"\"}"}],"c":null})";  // 6 values
  const std::string body = R"({"apiVersion":"admission.k8s.io/v1","request":{"uid":"u","object":)" + object +
                           R"(,"oldObject":{"x":1},"operation":"UPDATE"},"kind":"AdmissionReview"})";
  ReviewEnvelope thorough, quick;
  ASSERT_FALSE(ScanReview(body, 100, thorough));
  ASSERT_TRUE(ReadEnvelope(body, quick));
  EXPECT_EQ(quick.object, object);
  EXPECT_EQ(quick.object.data(), thorough.object.data());
  EXPECT_EQ(quick.oldObject, thorough.oldObject);
  EXPECT_EQ(quick.uid, thorough.uid);
  EXPECT_EQ(quick.operation, "UPDATE");
  EXPECT_EQ(quick.kind, thorough.kind);
  // The review, apiVersion, request, uid, the object's 6, the old object's 2, operation, kind.
  const std::size_t total = 14;
  EXPECT_FALSE(ScanReview(body, 100, thorough, total));
  EXPECT_TRUE(ScanReview(body, 100, thorough, total - 1));
  std::size_t left = 0;
  const std::string_view leave[] = {quick.object, quick.oldObject};
  ASSERT_TRUE(CheckReviewAround(body, 100, total, leave, left));
  EXPECT_EQ(left, 6u + 2u);  // what the two texts hold
  ASSERT_TRUE(CheckReviewAround(body, 100, total, std::span(leave, 1), left));
  EXPECT_EQ(left, 6u);
  // The texts must come in order; the rest of the review is checked as before.
  const std::string_view reversed[] = {quick.oldObject, quick.object};
  EXPECT_FALSE(CheckReviewAround(body, 100, total, reversed, left));
  // The review without them holds 6 values, and each text at least one.
  EXPECT_TRUE(CheckReviewAround(body, 100, 8, leave, left));
  EXPECT_EQ(left, 2u);
  EXPECT_FALSE(CheckReviewAround(body, 100, 7, leave, left));
  std::string broken = body;
  broken.replace(broken.find("1},"), 3, "1],");
  ReviewEnvelope e;
  ASSERT_TRUE(ReadEnvelope(broken, e));  // the walk does not see it...
  EXPECT_EQ(e.oldObject, R"({"x":1])");
  EXPECT_FALSE(CheckReviewAround(broken, 100, total, std::span(&e.object, 1), left));  // ...the check does
}

TEST(ReadEnvelope, StaysWithinAnyText) {
  const std::string body = R"({"kind":"AdmissionReview","request":{"uid":"a\"b","object":{"x":[1,"]"]},"n":nul}})";
  for (std::size_t i = 0; i <= body.size(); ++i) {
    for (const char* with : {"", "{", "[", "\"", "\\", "}", ":"}) {
      std::string text = body.substr(0, i);
      if (*with != '\0') text += with + body.substr(std::min(i + 1, body.size()));
      // Copied to a buffer of its own size, so that ASan sees any read past its end.
      const std::unique_ptr<char[]> own(new char[text.size()]);
      std::copy(text.begin(), text.end(), own.get());
      ReviewEnvelope e;
      (void)ReadEnvelope(std::string_view(own.get(), text.size()), e);
      for (std::string_view t : {e.object, e.oldObject}) {
        if (t.empty()) continue;
        EXPECT_GE(t.data(), own.get());
        EXPECT_LE(t.data() + t.size(), own.get() + text.size());
      }
    }
  }
}

}  // namespace
}  // namespace kube::runtime::webhook::internal
