/*
 * Runs accepted and rejected address texts through the parser and checks whether each one parses
 * and is classed as IPv4.
 */
#include "kube/validation/internal/ip.h"

#include <gtest/gtest.h>

namespace kube::validation::internal {
namespace {

// The rows cover leading zeros, wrong part counts, misplaced colons, "::" at either end or twice,
// dotted tails, zones and brackets.
TEST(ParseIPSloppyTest, Table) {
  struct Case {
    std::string in;
    bool ok;
    bool v4;
  };
  const Case cases[] = {
      {"1.2.3.4", true, true},
      {"255.255.255.255", true, true},
      {"001.02.3.004", true, true},
      {"256.1.1.1", false, false},
      {"1.2.3", false, false},
      {"1.2.3.4.5", false, false},
      {"1..3.4", false, false},
      {"1.2.3.4 ", false, false},
      {"", false, false},
      {"::", true, false},
      {"::1", true, false},
      {"1::", true, false},
      {"2001:db8::ffff", true, false},
      {"2001:0db8:0000:0000:0000:0000:0000:0001", true, false},
      {"1:2:3:4:5:6:7:8", true, false},
      {"1:2:3:4:5:6:7:8:9", false, false},
      {"1:2:3:4:5:6:7", false, false},
      {"1::2::3", false, false},
      {"::ffff:1.2.3.4", true, true},
      {"::1.2.3.4", true, false},
      {"1:2:3:4:5:6:1.2.3.4", true, false},
      {"12345::1", false, false},
      {"g::1", false, false},
      {":1", false, false},
      {"1:", false, false},
      {"fe80::1%eth0", false, false},
      {"[::1]", false, false},
  };
  for (const auto& c : cases) {
    auto ip = ParseIPSloppy(c.in);
    EXPECT_EQ(ip.has_value(), c.ok) << c.in;
    // The IPv4 flag is compared only after a successful parse, so its value in the rejected rows
    // has no effect.
    if (ip) {
      EXPECT_EQ(ip->v4, c.v4) << c.in;
    }
  }
}

}  // namespace
}  // namespace kube::validation::internal
