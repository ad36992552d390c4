/*
 * Pins the exact Go-style output of the string, list and number renderers with literal expected
 * texts.
 */
#include "kube/validation/internal/goformat.h"

#include <gtest/gtest.h>

namespace kube::validation::internal {
namespace {

// The row with a zero byte passes its length explicitly, since a plain literal would end at that
// byte. Other rows cover a truncated sequence, a surrogate and printable runes that must pass
// through unchanged.
TEST(GoQuoteTest, Escapes) {
  struct Case {
    std::string in;
    std::string want;
  };
  const Case cases[] = {
      {"", "\"\""},
      {"abc", "\"abc\""},
      {"a\"b\\c", "\"a\\\"b\\\\c\""},
      {"\n\t\r\a\b\f\v", "\"\\n\\t\\r\\a\\b\\f\\v\""},
      {std::string("\x00\x01\x7f", 3), "\"\\x00\\x01\\x7f\""},
      {"h\xc3\xa9llo \xe2\x82\xac", "\"h\xc3\xa9llo \xe2\x82\xac\""},
      {"\xff", "\"\\xff\""},
      {"\xc3", "\"\\xc3\""},
      {"\xc2\x85", "\"\\u0085\""},
      {"\xe2\x80\x8b", "\"\\u200b\""},
      {"\xef\xbb\xbf", "\"\\ufeff\""},
      {"\xf0\x9f\x98\x80", "\"\xf0\x9f\x98\x80\""},
      {"\xed\xa0\x80", "\"\\xed\\xa0\\x80\""},
  };
  for (const auto& c : cases) EXPECT_EQ(GoQuote(c.in), c.want) << c.in;
}

// The number cases sit on both sides of the layout switch: 1e20 and 0.0001 are written out, while
// 1e21 and 0.00001 take an exponent.
TEST(GoFormatTest, StringSliceAndFloat) {
  EXPECT_EQ(GoStringSlice({}), "[]string{}");
  EXPECT_EQ(GoStringSlice({}, true), "[]string(nil)");
  EXPECT_EQ(GoStringSlice({"a", "b\""}), "[]string{\"a\", \"b\\\"\"}");
  EXPECT_EQ(GoFloat(0.5), "0.5");
  EXPECT_EQ(GoFloat(3), "3");
  EXPECT_EQ(GoFloat(-1.25), "-1.25");
  EXPECT_EQ(GoFloat(1e21), "1e+21");
  EXPECT_EQ(GoFloat(1e20), "100000000000000000000");
  EXPECT_EQ(GoFloat(0.0001), "0.0001");
  EXPECT_EQ(GoFloat(0.00001), "1e-05");
}

}  // namespace
}  // namespace kube::validation::internal
