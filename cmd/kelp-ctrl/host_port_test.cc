/*
 * Runs SplitHostPort and Atoi over tables of inputs and expected outcomes. A row with a non-empty
 * err must fail with exactly that message; a row without one must succeed with the listed values.
 * The texts are compared in full, so a change of wording in either function shows up here.
 */
#include "cmd/kelp-ctrl/host_port.h"

#include <gtest/gtest.h>

namespace kelp::cmd {
namespace {

// The failing rows are near misses of valid ones, so that each error branch is reached: "[::1]"
// ends at its bracket, "[::1]9443" lacks the colon after it, and "::1:9443" lacks the brackets
// that would make its colons legal.
TEST(SplitHostPortTest, SplitsOrExplains) {
  struct Case {
    std::string in, host, port, err;
  } cases[] = {
      {":9443", "", "9443", ""},
      {"0.0.0.0:0", "0.0.0.0", "0", ""},
      {"localhost:https", "localhost", "https", ""},
      {"[::1]:9443", "::1", "9443", ""},
      {"[fe80::1%eth0]:80", "fe80::1%eth0", "80", ""},
      {":", "", "", ""},
      {"9443", "", "", "address 9443: missing port in address"},
      {"", "", "", "missing port in address"},
      {"::1:9443", "", "", "address ::1:9443: too many colons in address"},
      {"[::1]", "", "", "address [::1]: missing port in address"},
      {"[::1]9443", "", "", "address [::1]9443: missing port in address"},
      {"[::1]:9:443", "", "", "address [::1]:9:443: too many colons in address"},
      {"[::1:9443", "", "", "address [::1:9443: missing ']' in address"},
      {"a[b:1", "", "", "address a[b:1: unexpected '[' in address"},
      {"ab]:1", "", "", "address ab]:1: unexpected ']' in address"},
  };
  for (const auto& c : cases) {
    auto got = SplitHostPort(c.in);
    if (!c.err.empty()) {
      // ASSERT leaves the test at the first wrong outcome, before the error is read; the streamed
      // input tells which row it was.
      ASSERT_FALSE(got.ok()) << c.in;
      EXPECT_EQ(got.error().message(), c.err);
      continue;
    }
    ASSERT_TRUE(got.ok()) << c.in << ": " << got.error().message();
    EXPECT_EQ(got->host, c.host) << c.in;
    EXPECT_EQ(got->port, c.port) << c.in;
  }
}

// Covers both ends of the int range and one step above the upper end. The minimum is written as
// -2147483647 - 1 because 2147483648 by itself is not an int literal.
TEST(AtoiTest, DecimalIntegersOnly) {
  struct Case {
    std::string in;
    int want;
    std::string err;
  } cases[] = {
      {"9443", 9443, ""},
      {"0", 0, ""},
      {"+7", 7, ""},
      {"-1", -1, ""},
      {"2147483647", 2147483647, ""},
      {"-2147483648", -2147483647 - 1, ""},
      {"", 0, "strconv.Atoi: parsing \"\": invalid syntax"},
      {"https", 0, "strconv.Atoi: parsing \"https\": invalid syntax"},
      {"-", 0, "strconv.Atoi: parsing \"-\": invalid syntax"},
      {"0x10", 0, "strconv.Atoi: parsing \"0x10\": invalid syntax"},
      {" 80", 0, "strconv.Atoi: parsing \" 80\": invalid syntax"},
      {"8\"0", 0, "strconv.Atoi: parsing \"8\\\"0\": invalid syntax"},
      {"2147483648", 0, "strconv.Atoi: parsing \"2147483648\": value out of range"},
      {"99999999999999999999999", 0, "strconv.Atoi: parsing \"99999999999999999999999\": value out of range"},
  };
  for (const auto& c : cases) {
    auto got = Atoi(c.in);
    if (!c.err.empty()) {
      ASSERT_FALSE(got.ok()) << c.in;
      EXPECT_EQ(got.error().message(), c.err);
      // The want of a failing row is only a filler and is not compared.
      continue;
    }
    ASSERT_TRUE(got.ok()) << c.in << ": " << got.error().message();
    EXPECT_EQ(*got, c.want);
  }
}

}  // namespace
}  // namespace kelp::cmd
