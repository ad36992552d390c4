// The runtime's logging seam: a small structured logger with verbosity levels and named
// loggers, in the manner of logr. The runtime logs only through it; the program adapts its own
// logger to a LogSink. Without a sink, nothing is logged.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "utils/error/error.h"

namespace kube::runtime {

using LogValue = std::variant<std::string, int64_t, double, bool>;
using LogFields = std::vector<std::pair<std::string, LogValue>>;

// Where log entries go. Implementations must be safe for concurrent use.
class LogSink {
 public:
  virtual ~LogSink() = default;
  // Whether an info entry of this verbosity (0 = ordinary, higher = more detailed) is wanted.
  virtual bool Enabled(int level) const = 0;
  // An informational entry. name is the logger's dotted name (may be empty).
  virtual void Info(int level, std::string_view name, std::string_view msg, const LogFields& fields) = 0;
  // An error entry, logged whatever the verbosity.
  virtual void Error(const kelp::Error& err, std::string_view name, std::string_view msg,
                     const LogFields& fields) = 0;
};

class Logger {
 public:
  // A logger that discards everything.
  Logger() = default;
  explicit Logger(std::shared_ptr<LogSink> sink) : sink_(std::move(sink)) {}

  // A logger whose name is this one's name, ".", and name.
  Logger WithName(std::string_view name) const {
    Logger l = *this;
    l.name_ = name_.empty() ? std::string(name) : name_ + "." + std::string(name);
    return l;
  }
  // A logger that adds these fields to every entry.
  Logger WithValues(LogFields fields) const {
    Logger l = *this;
    for (auto& f : fields) l.fields_.push_back(std::move(f));
    return l;
  }
  // A logger whose info entries are this many steps more detailed.
  Logger V(int level) const {
    Logger l = *this;
    l.level_ += level;
    return l;
  }

  bool Enabled() const { return sink_ && sink_->Enabled(level_); }
  void Info(std::string_view msg, LogFields fields = {}) const {
    if (!Enabled()) return;
    sink_->Info(level_, name_, msg, merged(std::move(fields)));
  }
  void Error(const kelp::Error& err, std::string_view msg, LogFields fields = {}) const {
    if (sink_) sink_->Error(err, name_, msg, merged(std::move(fields)));
  }

 private:
  LogFields merged(LogFields extra) const {
    if (fields_.empty()) return extra;
    LogFields all = fields_;
    for (auto& f : extra) all.push_back(std::move(f));
    return all;
  }

  std::shared_ptr<LogSink> sink_;
  std::string name_;
  LogFields fields_;
  int level_ = 0;
};

}  // namespace kube::runtime
