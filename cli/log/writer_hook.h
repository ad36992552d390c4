// WriterHook: writes the entries of the levels from panic down to LogLevelMin, formatted by
// Formatter, to Writer.
#pragma once

#include <memory>
#include <vector>

#include "cli/log/formatter.h"
#include "cli/log/hook.h"
#include "cli/log/sink.h"

namespace kelp::cli {

struct WriterHook final : log::Hook {
  // Must accept concurrent writes: Fire runs on every logging thread. The file descriptor
  // sinks of cli/log/sink.h do.
  std::shared_ptr<log::Sink> Writer;
  std::shared_ptr<const log::Formatter> Formatter;
  log::Level LogLevelMin = log::Level::kWarn;

  WriterHook(std::shared_ptr<log::Sink> writer, std::shared_ptr<const log::Formatter> formatter, log::Level min)
      : Writer(std::move(writer)), Formatter(std::move(formatter)), LogLevelMin(min) {}

  // The levels from panic down to LogLevelMin, inclusive, most severe first.
  std::vector<log::Level> Levels() const override;
  // Formats the entry and writes it with one write call; returns the formatter's or the
  // write's error.
  kelp::Error Fire(const log::Record& record) override;
};

}  // namespace kelp::cli
