/*
 * Parses IPv4 and IPv6 text into one 16-byte form. The first dot or colon chooses the parser, and
 * the IPv6 parser calls the IPv4 one for a dotted tail. The digit readers advance a shared index
 * and bound the value, not the digit count, which is what lets leading zeros through. The parsers
 * demand that the whole text is consumed.
 */
#include "kube/validation/internal/ip.h"

namespace kube::validation::internal {
namespace {

constexpr std::uint32_t kBig = 0xFFFFFF;

// Reads decimal digits at s[i]; returns false on no digits or overflow past kBig.
bool readDecimal(std::string_view s, std::size_t& i, std::uint32_t& n) {
  n = 0;
  std::size_t start = i;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
    n = n * 10 + static_cast<std::uint32_t>(s[i] - '0');
    // Stopping at kBig keeps the next step inside 32 bits: at most 16777214 * 10 + 9.
    if (n >= kBig) return false;
    ++i;
  }
  return i > start;
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool readHex(std::string_view s, std::size_t& i, std::uint32_t& n) {
  n = 0;
  std::size_t start = i;
  while (i < s.size() && hexValue(s[i]) >= 0) {
    n = n * 16 + static_cast<std::uint32_t>(hexValue(s[i]));
    if (n >= kBig) return false;
    ++i;
  }
  return i > start;
}

std::optional<std::array<std::uint8_t, 4>> parseV4(std::string_view s) {
  std::array<std::uint8_t, 4> out{};
  std::size_t i = 0;
  for (int part = 0; part < 4; ++part) {
    if (part > 0) {
      if (i >= s.size() || s[i] != '.') return std::nullopt;
      ++i;
    }
    std::uint32_t n;
    if (!readDecimal(s, i, n) || n > 0xFF) return std::nullopt;
    out[static_cast<std::size_t>(part)] = static_cast<std::uint8_t>(n);
  }
  // Rejects anything after the fourth part, such as a fifth part or a trailing blank.
  if (i != s.size()) return std::nullopt;
  return out;
}

std::optional<std::array<std::uint8_t, 16>> parseV6(std::string_view s) {
  std::array<std::uint8_t, 16> ip{};
  // Byte position where "::" stood, or -1 while none has been seen.
  int ellipsis = -1;
  std::size_t i = 0;
  if (s.size() >= 2 && s[0] == ':' && s[1] == ':') {
    ellipsis = 0;
    i = 2;
    if (i == s.size()) return ip;
  }
  int j = 0;  // bytes filled
  while (j < 16) {
    std::size_t start = i;
    std::uint32_t n;
    // The first part of a dotted tail is also read as hex here, before the dot shows what it is;
    // parseV4 then reads it again from start.
    if (!readHex(s, i, n) || n > 0xFFFF) return std::nullopt;
    // A dotted-decimal IPv4 tail.
    if (i < s.size() && s[i] == '.') {
      // Without "::" the tail must fill exactly the last four bytes, so six groups have to come
      // before it.
      if (ellipsis < 0 && j != 12) return std::nullopt;
      if (j + 4 > 16) return std::nullopt;
      auto v4 = parseV4(s.substr(start));
      if (!v4) return std::nullopt;
      for (int k = 0; k < 4; ++k)
        ip[static_cast<std::size_t>(j) + static_cast<std::size_t>(k)] = (*v4)[static_cast<std::size_t>(k)];
      j += 4;
      i = s.size();
      break;
    }
    ip[static_cast<std::size_t>(j)] = static_cast<std::uint8_t>(n >> 8);
    ip[static_cast<std::size_t>(j) + 1] = static_cast<std::uint8_t>(n);
    j += 2;
    if (i == s.size()) break;
    // Rejects a single trailing colon as in "1:", and guarantees that s[i] exists after the step
    // below.
    if (s[i] != ':' || i + 1 == s.size()) return std::nullopt;
    ++i;
    if (s[i] == ':') {
      if (ellipsis >= 0) return std::nullopt;
      ellipsis = j;
      ++i;
      if (i == s.size()) break;
    }
  }
  if (i != s.size()) return std::nullopt;
  if (j < 16) {
    if (ellipsis < 0) return std::nullopt;
    int n = 16 - j;
    // Moves the bytes after "::" to the end, highest first so that overlapping ones survive, then
    // zeroes the gap. For "1::2", j is 4, ellipsis 2 and n 12: bytes 2 and 3 go to 14 and 15, and
    // 2 to 13 become zero.
    for (int k = j - 1; k >= ellipsis; --k)
      ip[static_cast<std::size_t>(k) + static_cast<std::size_t>(n)] = ip[static_cast<std::size_t>(k)];
    for (int k = ellipsis + n - 1; k >= ellipsis; --k) ip[static_cast<std::size_t>(k)] = 0;
  } else if (ellipsis >= 0) {
    // Eight full groups leave nothing for "::" to stand for.
    return std::nullopt;
  }
  return ip;
}

}  // namespace

std::optional<ParsedIP> ParseIPSloppy(std::string_view s) {
  for (char c : s) {
    if (c == '.') {
      auto v4 = parseV4(s);
      if (!v4) return std::nullopt;
      ParsedIP p;
      p.bytes[10] = p.bytes[11] = 0xFF;
      for (int k = 0; k < 4; ++k) p.bytes[12 + static_cast<std::size_t>(k)] = (*v4)[static_cast<std::size_t>(k)];
      p.v4 = true;
      return p;
    }
    if (c == ':') {
      auto v6 = parseV6(s);
      if (!v6) return std::nullopt;
      ParsedIP p;
      p.bytes = *v6;
      bool mapped = true;
      for (int k = 0; k < 10; ++k) mapped = mapped && p.bytes[static_cast<std::size_t>(k)] == 0;
      p.v4 = mapped && p.bytes[10] == 0xFF && p.bytes[11] == 0xFF;
      return p;
    }
  }
  return std::nullopt;
}

}  // namespace kube::validation::internal
