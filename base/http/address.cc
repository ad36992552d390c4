/*
 * Splits an address at its last colon, strips the brackets of an IPv6 host and checks the port.
 * The host text itself is not checked here.
 */
#include "base/http/address.h"

#include <charconv>

namespace kube::runtime::http {

kelp::Result<std::optional<ListenAddress>> ParseListenAddress(std::string_view address) {
  if (address == "0") return std::optional<ListenAddress>();
  // Searching from the end makes "[::1]:8081" split into "[::1]" and "8081".
  size_t colon = address.rfind(':');
  if (colon == std::string_view::npos) {
    return kelp::Errorf("address {}: missing port in address", address);
  }
  std::string_view host = address.substr(0, colon);
  std::string_view port = address.substr(colon + 1);
  if (host.starts_with('[')) {
    if (!host.ends_with(']')) return kelp::Errorf("address {}: missing ']' in address", address);
    host = host.substr(1, host.size() - 2);
  } else if (host.find(':') != std::string_view::npos) {
    return kelp::Errorf("address {}: too many colons in address", address);
  }
  unsigned value = 0;
  auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
  // from_chars stops at the first non-digit, so the end check rejects "80a". The range is checked
  // before the cast to uint16_t, which would turn 65536 into 0.
  if (port.empty() || ec != std::errc() || end != port.data() + port.size() || value > 65535) {
    return kelp::Errorf("address {}: invalid port", address);
  }
  return std::optional<ListenAddress>(ListenAddress{std::string(host), static_cast<uint16_t>(value)});
}

}  // namespace kube::runtime::http
