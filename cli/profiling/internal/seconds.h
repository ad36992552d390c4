// The "seconds" query parameter of the profile and trace endpoints.
#pragma once

#include <chrono>
#include <string_view>

#include "base/error/result.h"

namespace kelp::cli::profiling::internal {

inline constexpr std::chrono::seconds kMaxPeriod = std::chrono::hours(1);

// Parses a period in seconds: a decimal number greater than 0 and at most kMaxPeriod, such as
// "30" or "0.5". The empty text gives fallback. Anything else is an error that quotes the text:
//   invalid seconds "abc": want a number greater than 0 and at most 3600
kelp::Result<std::chrono::nanoseconds> ParseSeconds(std::string_view text, std::chrono::nanoseconds fallback);

}  // namespace kelp::cli::profiling::internal
