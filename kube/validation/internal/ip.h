// IP address parsing with the leniency Kubernetes' validation keeps for compatibility:
// IPv4 parts may carry leading zeros ("010.001.002.003" is 10.1.2.3).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace kube::validation::internal {

struct ParsedIP {
  std::array<std::uint8_t, 16> bytes{};  // IPv4 addresses in their IPv4-mapped IPv6 form
  bool v4 = false;                       // true when the address is IPv4 or IPv4-mapped
};

// Parses dotted-decimal IPv4 or IPv6 text (with an optional trailing dotted-decimal part);
// no zone, no brackets, no surrounding blanks. nullopt when the text is not an address.
std::optional<ParsedIP> ParseIPSloppy(std::string_view s);

}  // namespace kube::validation::internal
