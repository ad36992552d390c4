// What formatters and hooks see of one emitted entry.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>

#include "cli/log/level.h"
#include "cli/log/value.h"

namespace kelp::log {

using TimePoint = std::chrono::system_clock::time_point;

// The calling function and source position of an entry.
struct Caller {
  std::string_view file;
  std::uint32_t line = 0;
  std::string_view function;  // qualified name without return type and parameters
};

// Valid only during the call that receives it.
struct Record {
  Level level = Level::kInfo;
  TimePoint time;
  std::string_view message;
  const Fields& fields;
  std::optional<Caller> caller;  // set while caller reporting is on
};

}  // namespace kelp::log
