// The two timestamp forms of log output, in local time.
#pragma once

#include <string>

#include "cli/log/record.h"

namespace kelp::log {

enum class TimestampForm {
  kLong,   // 2026-09-22T14:38:51.042+02:00 (Z when the zone offset is zero)
  kShort,  // 09-22|14:38:51.042
};

// Appends t in local time; fractions of milliseconds are cut off.
void AppendTimestamp(std::string& out, TimePoint t, TimestampForm form);

// Re-reads the time zone (TZ) and drops cached conversions. Call after changing TZ.
void ResetTimeZone();

}  // namespace kelp::log
