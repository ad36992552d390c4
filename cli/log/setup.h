// The framework's logging set-up, as plain functions over the logger and the values of the
// log settings (log-level, log-format, log-target, log-file-path).
//
//   initial:  setInitialLogging(logger)                  before the command line is parsed
//   basic:    applyLoggingBasic(logger, level)           every command
//   hooked:   applyLoggingHook(logger, format, target, path)   operational commands only
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error/result.h"
#include "cli/log/formatter.h"
#include "cli/log/logger.h"
#include "cli/log/sink.h"

namespace kelp::cli {

// "unknown log format"
extern const kelp::Error errUnknownLogFormat;
// "log file path required"
extern const kelp::Error errLogFilePathRequired;
// "unknown log target defined"
extern const kelp::Error errUnknownLogTarget;

// The level names, most severe first: panic, fatal, error, warning, info, debug, trace.
std::vector<std::string> logLevels();

// "Define minimum log level, one of: panic, fatal, error, warning, info, debug, trace."
std::string LogLevelHelp();

// The formatter for a format name, compared exactly: "json" (JSON, long timestamps),
// "keyvalue" and "text" (key=value, no colours, long timestamps), "pretty" (coloured always,
// level labels padded, short timestamps). Any other name: an error wrapping
// errUnknownLogFormat, "unknown log format: <name>".
Result<std::shared_ptr<const log::Formatter>> getFormatter(std::string_view name);

// The formatter of the initial state: key=value with long timestamps, or, when terminal is
// true, the coloured layout with long timestamps and four-letter level labels.
std::shared_ptr<const log::Formatter> InitialFormatter(bool terminal);

// The initial state: minimum level warning, the initial formatter (coloured when standard
// error is a terminal), output standard error, caller reporting on.
void SetInitialLogging(log::Logger& logger);

// Parses level and makes it the minimum level, then switches caller reporting off. A bad level
// returns the parse error and changes nothing. (The log-formatter override of log-format is
// the caller's business: it belongs to the settings registry.)
kelp::Error ApplyLoggingBasic(log::Logger& logger, std::string_view level);

// The stream for a log target, compared exactly: "stdout", "stderr", or "file", which opens
// filePath for appending (created with permissions 0660). Errors: an empty filePath for
// "file" gives "log file path required, but was: " wrapping errLogFilePathRequired; an opening
// error is returned unchanged; any other target returns errUnknownLogTarget.
Result<std::shared_ptr<log::Sink>> OpenLogTarget(std::string_view target, std::string_view filePath);

// Gets the formatter for format and the stream for target, adds a WriterHook with them and the
// logger's current minimum level, and sends the logger's own output to a discarding sink. On
// error the logger is left unchanged.
kelp::Error ApplyLoggingHook(log::Logger& logger, std::string_view format, std::string_view target,
                             std::string_view filePath);

}  // namespace kelp::cli
