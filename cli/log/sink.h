// Sink: where formatted entries go. The seam tests replace to capture output.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/error/result.h"

namespace kelp::log {

class Sink {
 public:
  virtual ~Sink() = default;
  // Writes the bytes of one or more complete entries as one unit. Callers serialise their
  // calls unless the sink says otherwise; the file descriptor sinks below are safe for
  // concurrent use and never split one Write across another's.
  virtual kelp::Error Write(std::string_view bytes) = 0;
};

// A sink that calls write for every Write; write must be safe for concurrent calls when the
// sink is used by a hook.
std::shared_ptr<Sink> SinkFunc(std::function<kelp::Error(std::string_view)> write);

// Standard output and standard error (descriptors 1 and 2, not closed by the sink).
std::shared_ptr<Sink> Stdout();
std::shared_ptr<Sink> Stderr();

// A sink that drops everything. Loggers skip formatting entries for it.
std::shared_ptr<Sink> Discard();

// Opens path for reading and writing, creating it with permissions 0660 (less the process's
// file creation mask) and appending every write to its end; never truncates. The error reads
// like "open /var/log/x.log: permission denied".
Result<std::shared_ptr<Sink>> OpenAppend(const std::string& path);

// True when the descriptor is a terminal.
bool IsTerminal(int fd) noexcept;

}  // namespace kelp::log
