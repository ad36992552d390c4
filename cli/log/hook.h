// Hook: receives every emitted entry of the levels it names, before the logger writes it.
#pragma once

#include <vector>

#include "base/error/error.h"
#include "cli/log/level.h"
#include "cli/log/record.h"

namespace kelp::log {

class Hook {
 public:
  virtual ~Hook() = default;
  // The levels this hook receives; read once when the hook is added.
  virtual std::vector<Level> Levels() const = 0;
  // Called outside the logger's lock, possibly from several threads at once.
  virtual kelp::Error Fire(const Record& record) = 0;
};

}  // namespace kelp::log
