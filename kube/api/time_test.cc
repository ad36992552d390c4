/*
 * Checks parsing, printing and Unix conversion of Time and MicroTime, with the year-1 zero value
 * kept apart from the epoch.
 */
#include "kube/api/metav1/time.h"

#include <gtest/gtest.h>

namespace kube::api::metav1 {
namespace {

TEST(Time, ZeroIsNotTheEpoch) {
  EXPECT_TRUE(Time().IsZero());
  EXPECT_FALSE(Time::FromUnix(0).IsZero());
  EXPECT_EQ(Time::FromUnix(0).String(), "1970-01-01T00:00:00Z");
  EXPECT_EQ(Time().String(), "0001-01-01T00:00:00Z");
  EXPECT_TRUE(Time::Parse("0001-01-01T00:00:00Z")->IsZero());
}

TEST(Time, ParsesRFC3339) {
  // 12:00 at +02:00 is 10:00 UTC; the fraction in the next case is cut off, not rounded up to
  // midnight.
  EXPECT_EQ(Time::Parse("2024-05-01T12:00:00+02:00")->String(), "2024-05-01T10:00:00Z");
  EXPECT_EQ(Time::Parse("2024-02-29T23:59:59.999Z")->String(), "2024-02-29T23:59:59Z");
  EXPECT_EQ(Time::Parse("1969-12-31T23:59:59Z")->Unix(), -1);
  // Among these, 2023 has no 29 February, and a missing zone or trailing text is refused.
  for (const char* bad : {"", "2024-05-01", "2024-13-01T00:00:00Z", "2023-02-29T00:00:00Z", "2024-05-01T10:00:00",
                          "2024-05-01T10:00:00Zjunk", "2024-05-01 10:00:00Z"}) {
    EXPECT_FALSE(Time::Parse(bad).ok()) << bad;
  }
}

TEST(MicroTime, KeepsMicroseconds) {
  auto t = MicroTime::Parse("2024-05-01T10:00:00.000001Z");
  ASSERT_TRUE(t.ok());
  EXPECT_EQ(t->String(), "2024-05-01T10:00:00.000001Z");
  // One microsecond before the epoch is second -1 plus 999999 microseconds, so the split must
  // round down.
  EXPECT_EQ(MicroTime::FromUnixMicro(-1).String(), "1969-12-31T23:59:59.999999Z");
}

}  // namespace
}  // namespace kube::api::metav1
