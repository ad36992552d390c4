/*
 * Maps levels to their names and labels through tables indexed by the enum value, and parses names
 * back by comparing against the same table.
 */
#include "cli/log/level.h"

#include <string>

#include "cli/log/internal/encode.h"

namespace kelp::log {

namespace {

constexpr std::array<std::string_view, 7> kNames = {"panic", "fatal", "error", "warning", "info", "debug", "trace"};
constexpr std::array<std::string_view, 7> kLabels = {"PANIC", "FATAL", "ERROR", "WARNING", "INFO", "DEBUG", "TRACE"};

// Folds only ASCII capitals, and only in a, so b must already be lower case: "WARN" matches
// "warn", but not the other way round.
bool equalFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char c = a[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != b[i]) return false;
  }
  return true;
}

}  // namespace

std::string_view LevelName(Level level) noexcept {
  auto i = static_cast<std::size_t>(level);
  // A value outside the enum, such as 7, gets a fallback instead of reading past the table.
  return i < kNames.size() ? kNames[i] : std::string_view("unknown");
}

std::string_view LevelLabel(Level level) noexcept {
  auto i = static_cast<std::size_t>(level);
  return i < kLabels.size() ? kLabels[i] : std::string_view("UNKNOWN");
}

Result<Level> ParseLevel(std::string_view text) {
  if (equalFold(text, "warn")) return Level::kWarn;
  for (Level level : kAllLevels) {
    if (equalFold(text, LevelName(level))) return level;
  }
  std::string quoted;
  internal::AppendQuoted(quoted, text);
  return Error::New("not a valid log level: " + quoted);
}

}  // namespace kelp::log
