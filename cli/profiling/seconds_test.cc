/*
 * Pins down which texts ParseSeconds accepts: plain decimal numbers above 0 and up to 3600, with
 * the empty text giving the caller's default.
 */
#include "cli/profiling/internal/seconds.h"

#include <gtest/gtest.h>

namespace kelp::cli::profiling::internal {
namespace {

using std::chrono::nanoseconds;
using namespace std::chrono_literals;

TEST(SecondsTest, Valid) {
  struct Case {
    std::string_view text;
    nanoseconds want;
  } cases[] = {
      {"", 30s}, {"1", 1s}, {"30", 30s}, {"0.5", 500ms}, {"3600", 3600s}, {"007", 7s},
  };
  for (const auto& c : cases) {
    auto got = ParseSeconds(c.text, 30s);
    ASSERT_TRUE(got.ok()) << c.text << ": " << got.error().message();
    EXPECT_EQ(*got, c.want) << c.text;
  }
}

TEST(SecondsTest, Invalid) {
  // Forms that strtod would accept, such as "1e3", "inf", "0x10" and " 1", are refused too; "3601"
  // lies just past the limit.
  for (std::string_view text :
       {"abc", "0", "0.0", "-1", "+1", "1e3", "3601", "inf", "nan", "1s", " 1", "0x10", ".", "1.2.3"}) {
    auto got = ParseSeconds(text, std::chrono::seconds(30));
    ASSERT_FALSE(got.ok()) << text;
    EXPECT_EQ(got.error().message(),
              "invalid seconds \"" + std::string(text) + "\": want a number greater than 0 and at most 3600");
  }
}

}  // namespace
}  // namespace kelp::cli::profiling::internal
