/*
 * Checks parsing, error messages, formatting and lenient reading of durations. The first three
 * tests walk tables of inputs and expected results, so a new case is one more row; the last calls
 * the lenient reader directly. The tests share no state and can run in any order.
 */
#include "cli/duration.h"

#include <gtest/gtest.h>

namespace kelp::cli {
namespace {

using std::chrono::hours;
using std::chrono::milliseconds;
using std::chrono::minutes;
using std::chrono::seconds;

TEST(DurationTest, ParsesUnitsAndSequences) {
  struct Case {
    const char* text;
    Duration want;
  } cases[] = {
      {"5m0s", minutes(5)},         {"1h30m", hours(1) + minutes(30)},
      {"300ms", milliseconds(300)}, {"1.5h", minutes(90)},
      {"-2s", seconds(-2)},         {"+3s", seconds(3)},
      {"0", Duration{0}},           {"10ns", Duration{10}},
      {"7us", Duration{7000}},      {"7\xC2\xB5s", Duration{7000}},
      {".5s", milliseconds(500)},   {"1h2m3.5s", hours(1) + minutes(2) + milliseconds(3500)},
  };
  // ASSERT ends the test at the first text that fails to parse, since *d needs a value; a wrong
  // value only marks its row.
  for (const auto& c : cases) {
    auto d = ParseDuration(c.text);
    ASSERT_TRUE(d.ok()) << c.text << ": " << d.error().message();
    EXPECT_EQ(*d, c.want) << c.text;
  }
}

TEST(DurationTest, RejectsBadTextWithReason) {
  struct Case {
    const char* text;
    const char* want;
  } cases[] = {
      {"", "time: invalid duration \"\""},
      {"abc", "time: invalid duration \"abc\""},
      {"300", "time: missing unit in duration \"300\""},
      {"5d", "time: unknown unit \"d\" in duration \"5d\""},
      {".s", "time: invalid duration \".s\""},
      {"99999999999h", "time: invalid duration \"99999999999h\""},
  };
  // The rows reach different checks: "abc" fails at its first character, ".s" for lack of digits,
  // and 99999999999h because its hours exceed what 64-bit nanoseconds hold, about 2.5 million.
  for (const auto& c : cases) {
    auto d = ParseDuration(c.text);
    ASSERT_FALSE(d.ok()) << c.text;
    EXPECT_EQ(d.error().message(), c.want);
  }
}

TEST(DurationTest, FormatsCanonically) {
  struct Case {
    Duration d;
    const char* want;
  } cases[] = {
      {minutes(5), "5m0s"},
      {seconds(5), "5s"},
      {hours(1), "1h0m0s"},
      {milliseconds(1500), "1.5s"},
      {milliseconds(300), "300ms"},
      {Duration{0}, "0s"},
      {Duration{1500}, "1.5\xC2\xB5s"},
      {Duration{42}, "42ns"},
      {seconds(-2), "-2s"},
      {hours(26) + seconds(1), "26h0m1s"},
  };
  // The 26-hour row pins down that hours do not roll over into days.
  for (const auto& c : cases) EXPECT_EQ(FormatDuration(c.d), c.want);
}

TEST(DurationTest, LenientTextCountsNanosecondsAndReadsGarbageAsZero) {
  EXPECT_EQ(DurationFromText("300"), Duration{300});
  EXPECT_EQ(DurationFromText("90s"), seconds(90));
  // "soon" contains unit letters, so no "ns" is added and the strict parser rejects it at "s".
  EXPECT_EQ(DurationFromText("soon"), Duration{0});
  EXPECT_EQ(DurationFromText(""), Duration{0});
}

}  // namespace
}  // namespace kelp::cli
