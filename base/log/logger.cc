/*
 * Derives loggers by copying and adjusting the copy, and hands entries to the sink that all copies
 * share. Info asks Enabled first, while Error needs only a sink.
 */
#include "base/log/logger.h"

namespace kube::runtime::log {

Logger Logger::V(int verbosity) const {
  Logger l = *this;
  l.verbosity_ += verbosity;
  return l;
}

Logger Logger::WithName(std::string name) const {
  Logger l = *this;
  l.names_.push_back(std::move(name));
  return l;
}

Logger Logger::WithValues(KeyValues values) const {
  Logger l = *this;
  for (auto& kv : values) l.values_.push_back(std::move(kv));
  return l;
}

void Logger::Info(std::string_view msg, KeyValues values) const {
  if (!Enabled()) return;
  // The logger's own values come first, then the call's; a repeated key is kept twice.
  KeyValues all = values_;
  for (auto& kv : values) all.push_back(std::move(kv));
  sink_->Info(verbosity_, names_, msg, all);
}

void Logger::Error(const kelp::Error& err, std::string_view msg, KeyValues values) const {
  if (!sink_) return;
  KeyValues all = values_;
  for (auto& kv : values) all.push_back(std::move(kv));
  sink_->Error(names_, err, msg, all);
}

}  // namespace kube::runtime::log
