/*
 * Adapts a log entry to the controller runtime's sink interface. Each call maps the runtime's
 * verbosity to a level, asks the entry's logger whether that level is on, and only then builds an
 * entry with the values and the joined name and writes it. The sink keeps no level of its own, so
 * a change on the logger takes effect with the next message.
 */
#include "cmd/kelp-ctrl/manager_logger.h"

#include <optional>
#include <variant>

namespace kelp::cmd {

namespace {

// The logger level of a runtime verbosity, or nothing when it lies beyond trace.
std::optional<log::Level> levelOf(int verbosity) {
  // Negative verbosities also reach the default and are dropped.
  switch (verbosity) {
    case 0:
      return log::Level::kInfo;
    case 1:
      return log::Level::kDebug;
    case 2:
      return log::Level::kTrace;
    default:
      return std::nullopt;
  }
}

std::string joinNames(const std::vector<std::string>& names) {
  std::string out;
  for (const auto& n : names) {
    if (!out.empty()) out += '.';
    out += n;
  }
  return out;
}

// The entry with the runtime's values, then the logger name (which a value cannot replace).
log::Entry withContext(const log::Entry& entry, const std::vector<std::string>& names,
                       const kube::runtime::log::KeyValues& values) {
  log::Fields fields;
  for (const auto& kv : values) {
    // The visitor is generic: whichever type the variant holds is turned into a log::Value.
    fields.Set(kv.key, std::visit([](const auto& v) { return log::Value(v); }, kv.value));
  }
  log::Entry out = fields.empty() ? entry : entry.WithFields(fields);
  // Set after the values, so that a value whose key is "logger" gets overwritten.
  if (!names.empty()) out = out.WithField("logger", joinNames(names));
  return out;
}

}  // namespace

bool EntryLogSink::Enabled(int verbosity) const {
  auto level = levelOf(verbosity);
  return level && entry_.logger().IsLevelEnabled(*level);
}

void EntryLogSink::Info(int verbosity, const std::vector<std::string>& names, std::string_view msg,
                        const kube::runtime::log::KeyValues& values) {
  auto level = levelOf(verbosity);
  // Tested before withContext, so a suppressed message costs no field building.
  if (!level || !entry_.logger().IsLevelEnabled(*level)) return;
  withContext(entry_, names, values).Log(*level, msg);
}

void EntryLogSink::Error(const std::vector<std::string>& names, const kelp::Error& err, std::string_view msg,
                         const kube::runtime::log::KeyValues& values) {
  if (!entry_.logger().IsLevelEnabled(log::Level::kError)) return;
  withContext(entry_, names, values).WithError(err).Error(msg);
}

kube::runtime::log::Logger NewManagerLogger(log::Entry entry) {
  // The runtime's own verbosity adds to this V(1): its 1 arrives as 2, which is trace, and its 2
  // arrives as 3, for which levelOf has no level.
  return kube::runtime::log::Logger(std::make_shared<EntryLogSink>(std::move(entry))).WithName("manager").V(1);
}

}  // namespace kelp::cmd
