/*
 * Turns the log settings into logger state, in steps that build on each other. The initial state
 * serves until a level is parsed, the basic step sets that level, and the hook step reads it back
 * from the logger, so it has to come last. Names of formats and targets are resolved to a
 * formatter and a sink before the logger is touched.
 */
#include "cli/log/setup.h"

#include <unistd.h>

#include "cli/log/json_formatter.h"
#include "cli/log/text_formatter.h"
#include "cli/log/writer_hook.h"

namespace kelp::cli {

const kelp::Error errUnknownLogFormat = kelp::Error::New("unknown log format");
const kelp::Error errLogFilePathRequired = kelp::Error::New("log file path required");
const kelp::Error errUnknownLogTarget = kelp::Error::New("unknown log target defined");

std::vector<std::string> logLevels() {
  std::vector<std::string> names;
  names.reserve(std::size(log::kAllLevels));
  for (log::Level l : log::kAllLevels) names.emplace_back(log::LevelName(l));
  return names;
}

std::string LogLevelHelp() {
  std::string help = "Define minimum log level, one of: ";
  bool first = true;
  for (const std::string& name : logLevels()) {
    // Puts the separator before each name but the first, giving "panic, fatal" with no trailing
    // comma.
    if (!first) help += ", ";
    first = false;
    help += name;
  }
  help += ".";
  return help;
}

Result<std::shared_ptr<const log::Formatter>> getFormatter(std::string_view name) {
  using log::TimestampForm;
  if (name == "json") {
    // Converts to the base pointer explicitly, so that the return needs only the step to Result.
    return std::shared_ptr<const log::Formatter>(std::make_shared<log::JsonFormatter>(TimestampForm::kLong));
  }
  if (name == "keyvalue" || name == "text") {
    return std::shared_ptr<const log::Formatter>(std::make_shared<log::TextFormatter>(
        log::TextFormatterOptions{.timestamp = TimestampForm::kLong, .colored = false}));
  }
  if (name == "pretty") {
    return std::shared_ptr<const log::Formatter>(std::make_shared<log::TextFormatter>(
        log::TextFormatterOptions{.timestamp = TimestampForm::kShort, .colored = true, .padLevelText = true}));
  }
  return kelp::Errorf("{}: {}", errUnknownLogFormat, name);
}

std::shared_ptr<const log::Formatter> InitialFormatter(bool terminal) {
  return std::make_shared<log::TextFormatter>(
      log::TextFormatterOptions{.timestamp = log::TimestampForm::kLong, .colored = terminal, .padLevelText = false});
}

void SetInitialLogging(log::Logger& logger) {
  logger.SetLevel(log::Level::kWarn);
  // Asks about standard error because that is the stream set as output below; colour codes would
  // clutter a redirected file.
  logger.SetFormatter(InitialFormatter(log::IsTerminal(STDERR_FILENO)));
  logger.SetOutput(log::Stderr());
  logger.SetReportCaller(true);
}

kelp::Error ApplyLoggingBasic(log::Logger& logger, std::string_view level) {
  Result<log::Level> parsed = log::ParseLevel(level);
  // Returning before the first setter is what keeps level and caller reporting untouched on a bad
  // name.
  if (!parsed) return parsed.error();
  logger.SetLevel(*parsed);
  logger.SetReportCaller(false);
  return {};
}

Result<std::shared_ptr<log::Sink>> OpenLogTarget(std::string_view target, std::string_view filePath) {
  if (target == "file") {
    if (filePath.empty()) return kelp::Errorf("{}, but was: {}", errLogFilePathRequired, filePath);
    return log::OpenAppend(std::string(filePath));
  }
  if (target == "stderr") return log::Stderr();
  if (target == "stdout") return log::Stdout();
  return errUnknownLogTarget;
}

kelp::Error ApplyLoggingHook(log::Logger& logger, std::string_view format, std::string_view target,
                             std::string_view filePath) {
  auto formatter = getFormatter(format);
  if (!formatter) return formatter.error();
  auto sink = OpenLogTarget(target, filePath);
  if (!sink) return sink.error();
  // Both steps that can fail are done by now. The hook gets the level the logger has at this
  // moment, so set the level first.
  logger.AddHook(std::make_shared<WriterHook>(std::move(*sink), std::move(*formatter), logger.GetLevel()));
  // Without this, entries would appear twice, once through the hook and once through the logger's
  // own output.
  logger.SetOutput(log::Discard());
  return {};
}

}  // namespace kelp::cli
