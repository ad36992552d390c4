// Text output, in one of two layouts.
//
// Key=value (colored = false): pairs separated by one space: time, level, msg (left out when
// the message is empty), func and file (path:line) while caller reporting is on, then the
// fields in key order. Values are written bare when they hold only ASCII letters, digits and
// - . _ / @ ^ +, quoted with backslash escapes otherwise. Fields named time, level or msg (and
// func or file while caller reporting is on) are written as fields.<name>.
//
// Coloured (colored = true): the level label in its colour, the timestamp in square brackets,
// the caller while reporting is on ("path:line function()"), a space, the message padded to 44
// characters (a trailing newline dropped), a space, then for each field a space, the key in the
// level's colour, "=" and the value quoted as above. Colours: 31 for panic, fatal and error,
// 33 for warning, 36 for info, 37 for debug and trace.
#pragma once

#include "cli/log/formatter.h"
#include "cli/log/timestamp.h"

namespace kelp::log {

struct TextFormatterOptions {
  TimestampForm timestamp = TimestampForm::kLong;
  bool colored = false;
  // Coloured layout only: pad the level label to seven characters ("INFO   ") instead of
  // cutting it to its first four letters ("INFO", "WARN", "ERRO").
  bool padLevelText = false;
};

class TextFormatter final : public Formatter {
 public:
  explicit TextFormatter(TextFormatterOptions options = {}) : options_(options) {}
  kelp::Error Format(const Record& record, std::string& out) const override;

  const TextFormatterOptions& options() const noexcept { return options_; }

 private:
  void formatKeyValue(const Record& record, std::string& out) const;
  void formatColored(const Record& record, std::string& out) const;

  TextFormatterOptions options_;
};

}  // namespace kelp::log
