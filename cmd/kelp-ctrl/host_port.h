// The "host:port" form of the webhook address, read the way Go's net and strconv packages read
// it, so that the run function reports the same errors a Go service would.
#pragma once

#include <string>
#include <string_view>

#include "base/error/result.h"

namespace kelp::cmd {

struct HostPort {
  std::string host;  // "" for all interfaces; an IPv6 literal without its brackets
  std::string port;  // as written, not yet a number
};

// Splits "host:port", ":port" or "[ipv6]:port" at the last colon. Errors read
// "address ADDR: missing port in address", "... too many colons in address",
// "... missing ']' in address", "... unexpected '[' in address" or
// "... unexpected ']' in address".
kelp::Result<HostPort> SplitHostPort(std::string_view hostport);

// A decimal integer with an optional sign that fits an int. Errors read
// `strconv.Atoi: parsing "TEXT": invalid syntax` or `...: value out of range`.
kelp::Result<int> Atoi(std::string_view text);

}  // namespace kelp::cmd
