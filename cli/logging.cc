// The logging flags and the logging set-up steps of the persistent pre-run hook, over the
// framework's logger (the process logger unless New was given another).
#include <cstdlib>

#include "cli/internal/framework.h"
#include "cli/log/logger.h"
#include "cli/log/setup.h"

namespace kelp::cli::internal {
// Looked up on every call, so a logger set in the state later takes effect at the next use.
log::Logger& logger() { return state().logger ? *state().logger : log::Standard(); }

namespace {

// WithField returns the extended entry, so each result must be assigned back or the field is lost.
log::Entry withFields(const std::vector<std::pair<std::string, std::string>>& fields) {
  log::Entry entry(logger());
  for (const auto& [k, v] : fields) entry = entry.WithField(k, v);
  return entry;
}

}  // namespace

// The names built by key() here are the ones the set-up steps below read from the settings, so a
// rename must be made in both places.
void initLog() {
  Command& root = *state().root;
  root.PersistentFlags().String(key({"log", "level"}), "", "warning", LogLevelHelp());
  root.PersistentFlags().String(key({"log", "target"}), "", "stderr",
                                "Define log output target, one of: stdout, stderr, file.");
  root.PersistentFlags().String(key({"log", "format"}), "", "pretty",
                                "Define log format, one of: json, keyvalue, pretty.");
  root.PersistentFlags().String(key({"log", "file", "path"}), "", "",
                                "Path to log file. Only required if --" + key({"log", "target"}) + " is set to file.");
  SetInitialLogging(logger());
}

// Must run before setLoggingHook, which reads the log-format setting that this step may replace.
// With log-formatter=json and log-format=pretty, the hook sees json. A level that cannot be
// applied returns early and leaves log-format untouched.
Error setLoggingBasic() {
  Settings& settings = *state().settings;
  if (Error e = ApplyLoggingBasic(logger(), settings.GetString(key({"log", "level"})))) return e;
  // log-formatter is the older name of log-format; when set, it wins.
  std::string formatter = settings.GetString(key({"log", "formatter"}));
  if (!formatter.empty()) settings.Set(key({"log", "format"}), formatter);
  return {};
}

Error setLoggingHook() {
  const Settings& settings = *state().settings;
  return ApplyLoggingHook(logger(), settings.GetString(key({"log", "format"})),
                          settings.GetString(key({"log", "target"})), settings.GetString(key({"log", "file", "path"})));
}

void TraceSettings() {
  // Checked first because turning all settings into text is wasted work when trace entries are
  // dropped.
  if (!logger().IsLevelEnabled(log::Level::kTrace)) return;
  logger().Trace("settings: " + Value(state().settings->AllSettings()).ToText());
  // This Value is not log::Value, which has neither Map nor ToText.
  Value::Map annotations;
  for (const auto& [k, v] : state().root->annotations) annotations.emplace(k, v);
  logger().Trace("annotations: " + Value(std::move(annotations)).ToText());
}

// loc is passed on so that the entry can name the place that called this function rather than this
// wrapper.
void Fatal(std::string_view message, const std::vector<std::pair<std::string, std::string>>& fields,
           std::source_location loc) {
  withFields(fields).Fatal(message, loc);
  std::exit(1);  // not reached: a fatal entry ends the process
}

void Debug(std::string_view message, const std::vector<std::pair<std::string, std::string>>& fields,
           std::source_location loc) {
  withFields(fields).Debug(message, loc);
}

}  // namespace kelp::cli::internal
