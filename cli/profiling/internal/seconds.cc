/*
 * Converts a period given as text into nanoseconds, checking both the characters and the parsed
 * value.
 */
#include "cli/profiling/internal/seconds.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>

namespace kelp::cli::profiling::internal {

kelp::Result<std::chrono::nanoseconds> ParseSeconds(std::string_view text, std::chrono::nanoseconds fallback) {
  if (text.empty()) return fallback;
  double value = 0;
  const char* end = text.data() + text.size();
  // Only plain decimal numbers: no sign, exponent, hex, "inf" or "nan".
  bool plain = std::isdigit(static_cast<unsigned char>(text.front())) != 0;
  for (char c : text) plain = plain && (std::isdigit(static_cast<unsigned char>(c)) != 0 || c == '.');
  auto [ptr, ec] = std::from_chars(text.data(), end, value, std::chars_format::fixed);
  // The character check lets "1.2.3" through, but parsing stops after "1.2", so ptr != end refuses
  // it.
  if (!plain || ec != std::errc() || ptr != end || !(value > 0) || value > static_cast<double>(kMaxPeriod.count())) {
    return kelp::Errorf("invalid seconds \"{}\": want a number greater than 0 and at most {}", text,
                        kMaxPeriod.count());
  }
  // A tiny value such as 0.0000000001 rounds to 0 ns and is raised to 1, so an accepted period is
  // never zero.
  return std::chrono::nanoseconds(std::max<std::int64_t>(1, std::llround(value * 1e9)));
}

}  // namespace kelp::cli::profiling::internal
