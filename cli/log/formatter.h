// Formatter: turns an entry into the bytes of one line.
#pragma once

#include <string>

#include "base/error/error.h"
#include "cli/log/record.h"

namespace kelp::log {

class Formatter {
 public:
  virtual ~Formatter() = default;
  // Appends the complete text of the entry, ending with a newline, to out. Safe for concurrent
  // use. On error out may hold part of the text and the entry is not written.
  virtual kelp::Error Format(const Record& record, std::string& out) const = 0;
};

}  // namespace kelp::log
