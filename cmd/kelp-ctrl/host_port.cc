/*
 * Splits an address text into host and port and parses a decimal int, handing failures back as
 * error values that carry the offending text. SplitHostPort finds the last colon, takes the host
 * from between brackets or from everything before that colon, then rejects stray brackets. The
 * port stays text, so a caller that needs a number passes it on to Atoi. Nothing is kept between
 * calls.
 */
#include "cmd/kelp-ctrl/host_port.h"

#include <fmt/format.h>

#include <limits>

namespace kelp::cmd {

namespace {

// An empty addr drops the "address ...: " prefix, so the input "" reports just "missing port in
// address".
kelp::Error addrError(std::string_view addr, std::string_view why) {
  if (addr.empty()) return kelp::Error::New(std::string(why));
  return kelp::Error::New(fmt::format("address {}: {}", addr, why));
}

// s in double quotes, with quotes, backslashes and control characters escaped.
std::string quote(std::string_view s) {
  std::string out = "\"";
  // Unsigned, so that bytes from 0x80 up do not turn negative and match c < 0x20; UTF-8 text
  // passes through unchanged.
  for (unsigned char c : s) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (c < 0x20 || c == 0x7f) {
          out += fmt::format("\\x{:02x}", c);
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

}  // namespace

kelp::Result<HostPort> SplitHostPort(std::string_view hostport) {
  constexpr std::string_view kMissingPort = "missing port in address";
  constexpr std::string_view kTooManyColons = "too many colons in address";
  // The port starts after the last colon.
  const size_t i = hostport.rfind(':');
  if (i == std::string_view::npos) return addrError(hostport, kMissingPort);

  HostPort out;
  size_t j = 0, k = 0;  // no '[' before j, no ']' before k
  if (hostport.front() == '[') {
    // Expect the first ']' just before the last ':'.
    const size_t end = hostport.find(']');
    if (end == std::string_view::npos) return addrError(hostport, "missing ']' in address");
    if (end + 1 == hostport.size()) return addrError(hostport, kMissingPort);
    // "[::1]:9:443" has a ':' right after its ']' and so too many colons; "[::1]9443" has a '9'
    // there, and its last colon lies inside the brackets, so the port is missing.
    if (end + 1 != i) {
      return addrError(hostport, hostport[end + 1] == ':' ? kTooManyColons : kMissingPort);
    }
    out.host = std::string(hostport.substr(1, end - 1));
    // Leaves the opening '[' and the first ']' out of the two searches below, so a second bracket
    // of either kind is still caught.
    j = 1;
    k = end + 1;
  } else {
    out.host = std::string(hostport.substr(0, i));
    if (out.host.find(':') != std::string::npos) return addrError(hostport, kTooManyColons);
  }
  if (hostport.find('[', j) != std::string_view::npos) {
    return addrError(hostport, "unexpected '[' in address");
  }
  if (hostport.find(']', k) != std::string_view::npos) {
    return addrError(hostport, "unexpected ']' in address");
  }
  // May be empty: ":" yields two empty strings and no error, and it is Atoi that refuses an empty
  // port.
  out.port = std::string(hostport.substr(i + 1));
  return out;
}

kelp::Result<int> Atoi(std::string_view text) {
  auto fail = [&](std::string_view why) {
    return kelp::Error::New(fmt::format("strconv.Atoi: parsing {}: {}", quote(text), why));
  };
  std::string_view digits = text;
  bool negative = false;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
    negative = digits.front() == '-';
    digits.remove_prefix(1);
  }
  if (digits.empty()) return fail("invalid syntax");
  // Accumulate as a negative number so that the most negative int fits too.
  constexpr long long kLowest = std::numeric_limits<int>::min();
  long long value = 0;
  bool overflow = false;
  for (char c : digits) {
    if (c < '0' || c > '9') return fail("invalid syntax");
    // After an overflow value stays as it is, which keeps the product within long long, but the
    // scan goes on: a later non-digit still makes the error "invalid syntax".
    if (!overflow) {
      value = value * 10 - (c - '0');
      overflow = value < kLowest;
    }
  }
  // "2147483648" accumulates to exactly kLowest, which is valid only with a minus sign because its
  // positive counterpart does not fit an int.
  if (overflow || (!negative && value == kLowest)) return fail("value out of range");
  return static_cast<int>(negative ? value : -value);
}

}  // namespace kelp::cmd
