/*
 * Checks parsing, printing, comparison and integer conversion of quantities through the public
 * methods. The table pairs an input with its printed form, covering both text that is kept and
 * text that is rewritten; the other tests cover rejected input, rounding and extreme exponents.
 */
#include "kube/validation/quantity.h"

#include <gtest/gtest.h>

namespace kube::validation {
namespace {

TEST(QuantityTest, CanonicalText) {
  struct Case {
    std::string in;
    std::string want;
  };
  // "1024Mi" and "1000" must be rewritten with a larger suffix, while "+1" and "01" must come back
  // untouched.
  const Case cases[] = {
      {"0", "0"},           {"0.0", "0"},      {"100m", "100m"},
      {"1000m", "1"},       {"0.5", "500m"},   {"1", "1"},
      {"+1", "+1"},         {"01", "01"},      {"1.5", "1500m"},
      {"1Gi", "1Gi"},       {"1024Mi", "1Gi"}, {"8Gi", "8Gi"},
      {"1.5Gi", "1536Mi"},  {"0.5Ki", "512"},  {"1e3", "1e3"},
      {"1E3", "1E3"},       {"1000", "1k"},    {"-1", "-1"},
      {"-100m", "-100m"},   {"1n", "1n"},      {"0.0000000001", "1n"},
      {"1.", "1."},         {"2k", "2k"},      {"100Ki", "100Ki"},
      {"12e-1", "1200e-3"}, {"-0.5", "-500m"}, {"1500m", "1500m"},
      {"5Mi", "5Mi"},       {"1023", "1023"},  {"1E", "1E"},
  };
  for (const auto& c : cases) {
    auto q = Quantity::Parse(c.in);
    ASSERT_TRUE(q.has_value()) << c.in;
    EXPECT_EQ(q->String(), c.want) << c.in;
  }
}

TEST(QuantityTest, RejectsMalformed) {
  for (const char* s : {"", "abc", "1x", "1Kix", "1e", "--1", "1 ", "1.5.5", "1e3.5", "1Mi2"}) {
    EXPECT_FALSE(Quantity::Parse(s).has_value()) << s;
  }
}

TEST(QuantityTest, CompareAndValues) {
  // Dereferences without a check, so it may be given only valid quantities.
  auto q = [](const char* s) { return *Quantity::Parse(s); };
  EXPECT_EQ(q("1").Cmp(q("1000m")), 0);
  EXPECT_EQ(q("1Ki").Cmp(q("1024")), 0);
  EXPECT_EQ(q("1k").Cmp(q("1Ki")), -1);
  EXPECT_EQ(q("-1").Cmp(q("0")), -1);
  EXPECT_EQ(q("-2").Cmp(q("-1")), -1);
  EXPECT_EQ(q("1e30").Cmp(q("1Ei")), 1);
  EXPECT_EQ(q("0.5").MilliValue(), 500);
  // 1.0001 is 1000.1 thousandths, which rounds up to 1001.
  EXPECT_EQ(q("1.0001").MilliValue(), 1001);
  EXPECT_EQ(q("1.5").Value(), 2);
  EXPECT_EQ(q("2Mi").Value(), 2 * 1024 * 1024);
  EXPECT_FALSE(q("1e30").Value().has_value());
  EXPECT_EQ(q("-1").Sign(), -1);
  EXPECT_TRUE(q("0m").IsZero());
  // Extreme exponents are read without overflow.
  EXPECT_EQ(q("1.5e-2147483648").Sign(), 1);
  // Far below 1n, the amount is rounded up to 1n and keeps its exponent notation.
  EXPECT_EQ(q("1.5e-2147483648").String(), "1e-9");
  EXPECT_EQ(q("1e2147483647").Cmp(q("1E")), 1);
  EXPECT_FALSE(q("1e2147483647").Value().has_value());
}

}  // namespace
}  // namespace kube::validation
