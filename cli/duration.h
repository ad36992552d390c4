// Durations in the text form command lines and configuration files use: a sequence of decimal
// numbers, each with a unit (ns, us, µs, ms, s, m, h), optionally signed: "5m0s", "1h30m",
// "300ms", "1.5h", "-2s".
#pragma once

#include <string>
#include <string_view>

#include "base/error/result.h"
#include "cli/value.h"

namespace kelp::cli {

// Parses a duration; a unit is required on every number except for "0". Errors read
// `time: invalid duration "x"`, `time: missing unit in duration "300"` or
// `time: unknown unit "d" in duration "5d"`.
Result<Duration> ParseDuration(std::string_view text);

// The canonical form: hours, minutes and seconds with leading zero units left out ("1h0m0s",
// "5m0s", "1.5s"); below one second in ms, µs or ns ("300ms"); zero is "0s".
std::string FormatDuration(Duration d);

// The lenient reading of environment variables and configuration files: a text without any of
// the letters n, s, u, µ, m, h counts nanoseconds; an unparsable text reads as zero.
Duration DurationFromText(std::string_view text);

}  // namespace kelp::cli
