/*
 * Exercises Quantity through its public interface: parsing, canonical text, ordering, rounding and
 * copying. Nearly every case starts from text given to Parse or MustParse, so an expected string
 * depends both on the mantissa, scale and format that parsing stores and on the suffix that String
 * picks for them. The groups go from ordinary amounts to extreme exponents, the cap on binary
 * amounts, mantissas held on the heap, and texts that must be refused.
 */
#include "kube/api/resource/quantity.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace kube::api::resource {
namespace {

TEST(Quantity, CanonicalForm) {
  // The format of the input decides the output: "1000" becomes "1k" while "1e3" stays as it is.
  // "12e5" becomes "1200e3" because exponents are brought to a multiple of three, and "0.5Ki" is
  // below 1024, so it is written without a binary suffix.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"0", "0"},
      {"100m", "100m"},
      {"1000m", "1"},
      {"0.5", "500m"},
      {"1", "1"},
      {"1000", "1k"},
      {"1.5Gi", "1536Mi"},
      {"1Ki", "1Ki"},
      {"1024", "1024"},
      {"512Mi", "512Mi"},
      {"129e6", "129e6"},
      {"12e5", "1200e3"},
      {"1e3", "1e3"},
      {"128974848", "128974848"},
      {"-1", "-1"},
      {"+5", "5"},
      {"0.1m", "100u"},
      {"1n", "1n"},
      {"0.0000000001", "1n"},
      {"100Mi", "100Mi"},
      {"0.5Ki", "512"},
      {"1E", "1E"},
      {"2.5", "2500m"},
      {"1.", "1"},
      {".5", "500m"},
      {"7Ei", "7Ei"},
  };
  for (const auto& [in, want] : cases) {
    auto q = Quantity::Parse(in);
    ASSERT_TRUE(q.ok()) << in << ": " << q.error().message();
    EXPECT_EQ(q->String(), want) << in;
  }
}

TEST(Quantity, ComparedByValue) {
  EXPECT_EQ(Quantity::MustParse("1"), Quantity::MustParse("1000m"));
  EXPECT_EQ(Quantity::MustParse("1Ki"), Quantity::MustParse("1024"));
  EXPECT_EQ(Quantity::MustParse("1k"), Quantity::MustParse("1e3"));
  EXPECT_LT(Quantity::MustParse("999m"), Quantity::MustParse("1"));
  EXPECT_GT(Quantity::MustParse("1Gi"), Quantity::MustParse("1G"));
  EXPECT_LT(Quantity::MustParse("-2"), Quantity::MustParse("-1"));
  EXPECT_EQ(Quantity(), Quantity::MustParse("0"));
  EXPECT_TRUE(Quantity().IsUnset());
  EXPECT_FALSE(Quantity::MustParse("0").IsUnset());
  EXPECT_EQ(Quantity::MustParse("250m").MilliValue(), 250);
  // 0.25 goes up to the next whole number, not to the nearest one.
  EXPECT_EQ(Quantity::MustParse("250m").Value(), 1);
  EXPECT_EQ(Quantity::MustParse("2Gi").Value(), 2147483648);
}

TEST(Quantity, ExtremeExponentsAndBinaryCap) {
  // Exponents take the whole 32-bit range; amounts below 1n round up to 1n.
  EXPECT_EQ(Quantity::MustParse("1.5e-2147483648").String(), "1e-9");
  // Leading zeros do not count towards the length limit of the exponent.
  EXPECT_EQ(Quantity::MustParse("2e-0000000000012").String(), "1e-9");
  EXPECT_GT(Quantity::MustParse("1e2147483647"), Quantity::MustParse("1E"));
  EXPECT_EQ(Quantity::MustParse("1e2147483647").Value(), std::numeric_limits<std::int64_t>::max());
  EXPECT_LT(Quantity::MustParse("-1e2147483647"), Quantity::MustParse("-1E"));
  EXPECT_FALSE(Quantity::Parse("1e2147483648").ok());
  // The exponent itself is in range, but moving the trailing zero of 10 into the scale gives 1 *
  // 10^2147483648, one past the 32-bit limit.
  EXPECT_FALSE(Quantity::Parse("10e2147483647").ok());
  // Binary amounts stop at the largest 64-bit integer.
  EXPECT_EQ(Quantity::MustParse("8Ei").String(), "9223372036854775807");
  // Hits the cap while Parse is still doubling the mantissa, and must end at the same value.
  EXPECT_EQ(Quantity::MustParse("100000000000000000000Ei"), Quantity::MustParse("8Ei"));
  EXPECT_EQ(Quantity::MustParse("7.5Ei").String(), "7680Pi");
  EXPECT_EQ(Quantity::MustParse("-8Ei").String(), "-9223372036854775807");
}

// Amounts beyond 64-bit mantissas, as the API server accepts them.
TEST(Quantity, BeyondSixtyFourBits) {
  struct Case {
    std::string in, canonical;
  };
  const std::vector<Case> cases = {
      {"9223372036854775808", "9223372036854775808"},
      {"18446744073709551616", "18446744073709551616"},
      {"-9223372036854775809", "-9223372036854775809"},
      {"10E", "10E"},
      {"1000E", "1e21"},
      {"1e100", "10e99"},
      {"123456789012345678901234567890", "123456789012345678901234567890"},
      {"0.000000000000000000001Ei", "1152922n"},
  };
  for (const auto& c : cases) {
    auto q = Quantity::Parse(c.in);
    ASSERT_TRUE(q.ok()) << c.in << ": " << q.error().message();
    EXPECT_EQ(q->String(), c.canonical) << c.in;
    // The canonical text may use another format than the input ("1000E" is written "1e21") but
    // must give back the same amount.
    auto again = Quantity::Parse(q->String());
    ASSERT_TRUE(again.ok()) << c.in;
    EXPECT_EQ(*again, *q) << c.in;
  }
  // Binary amounts are capped (above); decimal ones keep every digit.
  const auto big = Quantity::MustParse("9223372036854775808");
  EXPECT_EQ(big, Quantity::MustParse("9223372036854775808000m"));
  EXPECT_GT(big, Quantity::MustParse("9223372036854775807"));
  // 8Ei is capped at 2^63 - 1, one less than big.
  EXPECT_GT(big, Quantity::MustParse("8Ei"));
  EXPECT_LT(big, Quantity::MustParse("10E"));
  EXPECT_LT(Quantity::MustParse("-9223372036854775809"), Quantity::MustParse("-1"));
  EXPECT_EQ(big.Value(), std::numeric_limits<std::int64_t>::max());  // saturates
  Quantity copy = big;
  EXPECT_EQ(copy, big);
  // Swaps a heap mantissa for an inline one; after the move below, copy must still accept a new
  // amount without touching moved.
  copy = Quantity::MustParse("1");
  EXPECT_EQ(copy.String(), "1");
  Quantity moved = std::move(copy);
  copy = big;
  EXPECT_EQ(copy.String(), "9223372036854775808");
  EXPECT_EQ(moved.String(), "1");
  // A whole part of 41 digits is over the 36 that Parse takes, so this fails instead of being
  // capped.
  EXPECT_FALSE(Quantity::Parse("1" + std::string(40, '0') + "Ei").ok());
}

TEST(Quantity, RejectsBadText) {
  // "1Gii", "1e" and "1e+" pass the character scan and fail when the suffix is interpreted; the
  // others already break the overall form.
  for (const char* in : {"", "abc", "1x", "1.2.3", "Ki", "1 Gi", "1Gii", "--1", "1e", "1e+"}) {
    EXPECT_FALSE(Quantity::Parse(in).ok()) << in;
  }
}

}  // namespace
}  // namespace kube::api::resource
