/*
 * Runs the address parser over a table of accepted and rejected inputs.
 */
#include "base/http/address.h"

#include <gtest/gtest.h>

namespace kube::runtime::http {
namespace {

TEST(ParseListenAddressTest, Table) {
  struct Case {
    const char* in;
    bool ok;
    // True when the input parses but gives nullopt; host and port are then not compared.
    bool off;
    const char* host;
    int port;
  } cases[] = {
      {":8080", true, false, "", 8080},
      {"127.0.0.1:9443", true, false, "127.0.0.1", 9443},
      {"localhost:10001", true, false, "localhost", 10001},
      {"[::1]:8081", true, false, "::1", 8081},
      {":0", true, false, "", 0},
      {"0", true, true, "", 0},
      {"9443", false, false, "", 0},
      {"", false, false, "", 0},
      {":http", false, false, "", 0},
      {":65536", false, false, "", 0},
      {":-1", false, false, "", 0},
      {"host:", false, false, "", 0},
      {"::1:80", false, false, "", 0},
      {"[::1:80", false, false, "", 0},
  };
  for (const auto& c : cases) {
    auto got = ParseListenAddress(c.in);
    // Leaves the test at a mismatch, since reading a Result that holds an error would abort the
    // whole process.
    ASSERT_EQ(got.ok(), c.ok) << c.in;
    if (!c.ok) {
      EXPECT_FALSE(got.error().message().empty());
      continue;
    }
    // Separates "0", which gives no address, from ":0", which gives an address with port 0.
    ASSERT_EQ(!got->has_value(), c.off) << c.in;
    if (c.off) continue;
    EXPECT_EQ((*got)->host, c.host) << c.in;
    EXPECT_EQ((*got)->port, c.port) << c.in;
  }
}

}  // namespace
}  // namespace kube::runtime::http
