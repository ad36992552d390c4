/*
 * Checks creating and applying merge patches against tables of JSON text. The RFC table serves two
 * tests: one applies each listed patch, the other builds a patch of its own from original and
 * result and applies that. The table tests compare parsed JSON, so member order and spacing in the
 * tables do not matter. A last test covers the text form and its parse errors.
 */
#include "kube/client/merge_patch.h"

#include <gtest/gtest.h>

#include <boost/json.hpp>

namespace kube::client {
namespace {

namespace json = boost::json;

// The examples of RFC 7386, appendix A: original, patch, result.
struct RfcCase {
  std::string original;
  std::string patch;
  std::string result;
};

// The static table is built on the first call and then shared by both RFC tests.
const std::vector<RfcCase>& rfcCases() {
  static const std::vector<RfcCase> cases = {
      {R"({"a":"b"})", R"({"a":"c"})", R"({"a":"c"})"},
      {R"({"a":"b"})", R"({"b":"c"})", R"({"a":"b","b":"c"})"},
      {R"({"a":"b"})", R"({"a":null})", R"({})"},
      {R"({"a":"b","b":"c"})", R"({"a":null})", R"({"b":"c"})"},
      {R"({"a":["b"]})", R"({"a":"c"})", R"({"a":"c"})"},
      {R"({"a":"c"})", R"({"a":["b"]})", R"({"a":["b"]})"},
      {R"({"a":{"b":"c"}})", R"({"a":{"b":"d","c":null}})", R"({"a":{"b":"d"}})"},
      {R"({"a":[{"b":"c"}]})", R"({"a":[1]})", R"({"a":[1]})"},
      {R"(["a","b"])", R"(["c","d"])", R"(["c","d"])"},
      {R"({"a":"b"})", R"(["c"])", R"(["c"])"},
      {R"({"a":"foo"})", R"(null)", R"(null)"},
      {R"({"a":"foo"})", R"("bar")", R"("bar")"},
      {R"({"e":null})", R"({"a":1})", R"({"e":null,"a":1})"},
      {R"([1,2])", R"({"a":"b","c":null})", R"({"a":"b"})"},
      {R"({})", R"({"a":{"bb":{"ccc":null}}})", R"({"a":{"bb":{}}})"},
  };
  return cases;
}

TEST(MergePatchTest, ApplyFollowsRfcExamples) {
  for (const auto& c : rfcCases()) {
    EXPECT_EQ(ApplyMergePatch(json::parse(c.original), json::parse(c.patch)), json::parse(c.result))
        << c.original << " + " << c.patch;
  }
}

TEST(MergePatchTest, CreatedPatchTurnsOriginalIntoResult) {
  for (const auto& c : rfcCases()) {
    json::value original = json::parse(c.original);
    json::value result = json::parse(c.result);
    // The patch built here need not equal the RFC's: from {"a":{"b":"c"}} to {"a":{"b":"d"}} it is
    // {"a":{"b":"d"}}, without the RFC's "c":null. Only the round trip has to hold.
    json::value patch = CreateMergePatch(original, result);
    EXPECT_EQ(ApplyMergePatch(original, patch), result) << c.original << " -> " << c.result;
  }
}

TEST(MergePatchTest, CreatesMinimalPatches) {
  struct Case {
    std::string original;
    std::string modified;
    std::string patch;
  };
  // The metadata case leaves the unchanged label "x" out of the patch, yet repeats the whole
  // containers array, since arrays are not compared element by element.
  const std::vector<Case> cases = {
      {R"({"a":"b"})", R"({"a":"c"})", R"({"a":"c"})"},
      {R"({"a":"b"})", R"({"a":"b"})", R"({})"},
      {R"({"a":"b","b":"c"})", R"({"b":"c"})", R"({"a":null})"},
      {R"({"a":{"b":"c","d":"e"}})", R"({"a":{"b":"d","d":"e"}})", R"({"a":{"b":"d"}})"},
      {R"({"a":[1,2]})", R"({"a":[1,3]})", R"({"a":[1,3]})"},
      {R"({"metadata":{"labels":{"x":"1"}},"spec":{"containers":[{"image":"a"}]}})",
       R"({"metadata":{"labels":{"x":"1","y":"2"}},"spec":{"containers":[{"image":"b"}]}})",
       R"({"metadata":{"labels":{"y":"2"}},"spec":{"containers":[{"image":"b"}]}})"},
      {R"(["a"])", R"(["b"])", R"(["b"])"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CreateMergePatch(json::parse(c.original), json::parse(c.modified)), json::parse(c.patch))
        << c.original << " -> " << c.modified;
  }
}

TEST(MergePatchTest, StringFormNamesTheBadDocument) {
  // The explicit string_view picks the text overload; a bare literal could also convert to a JSON
  // value.
  auto ok = CreateMergePatch(std::string_view(R"({"a":1})"), std::string_view(R"({"a":2})"));
  ASSERT_TRUE(ok.ok());
  EXPECT_EQ(*ok, R"({"a":2})");
  auto bad = CreateMergePatch(std::string_view("{"), std::string_view("{}"));
  ASSERT_FALSE(bad.ok());
  EXPECT_NE(bad.error().message().find("unable to parse original document"), std::string::npos);
  // The first document is valid here, so the error can only come from the second.
  bad = CreateMergePatch(std::string_view("{}"), std::string_view("nope"));
  ASSERT_FALSE(bad.ok());
  EXPECT_NE(bad.error().message().find("unable to parse modified document"), std::string::npos);
}

}  // namespace
}  // namespace kube::client
