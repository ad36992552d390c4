// Log levels, most severe first. An entry is emitted when its level is at most the logger's
// minimum level (Panic < Fatal < ... < Trace).
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "base/error/result.h"

namespace kelp::log {

enum class Level : std::uint8_t { kPanic, kFatal, kError, kWarn, kInfo, kDebug, kTrace };

// Every level, most severe first.
inline constexpr std::array<Level, 7> kAllLevels = {Level::kPanic, Level::kFatal, Level::kError, Level::kWarn,
                                                    Level::kInfo,  Level::kDebug, Level::kTrace};

// The level's name as settings and output use it: "panic", ..., "warning", ..., "trace".
std::string_view LevelName(Level level) noexcept;

// The upper-case label of coloured output: "PANIC", ..., "WARNING", ..., "TRACE".
std::string_view LevelLabel(Level level) noexcept;

// Parses a level name without regard to case; "warn" is accepted for warning. Any other text,
// the empty text included, gives an error that quotes it: not a valid log level: "verbose".
Result<Level> ParseLevel(std::string_view text);

}  // namespace kelp::log
