// Listen addresses in the "host:port" form of the process's address settings.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error/result.h"

namespace kube::runtime::http {

struct ListenAddress {
  std::string host;   // empty: all interfaces; an IPv6 literal without brackets
  uint16_t port = 0;  // 0: any free port
};

// Parses "host:port", ":port" or "[ipv6]:port". The single value "0" means "serve nothing"
// and gives nullopt. Anything else (no colon, a non-numeric or out-of-range port) is an error.
kelp::Result<std::optional<ListenAddress>> ParseListenAddress(std::string_view address);

}  // namespace kube::runtime::http
