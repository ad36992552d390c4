// The runtime's logging seam, shaped like Go's logr: a Logger value with a name, key/value
// pairs and a verbosity, writing to a LogSink that the program supplies (it adapts its own
// logger). The platform layer logs only through this; a default Logger discards everything.
//
//   log.WithName("controller").WithValues({{"controller", "pod"}}).Info("starting workers",
//                                                                     {{"worker count", 1}});
//   log.V(1).Info("queue drained");
//   log.Error(err, "Reconciler error", {{"name", key}});
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "base/error/error.h"

namespace kube::runtime::log {

using Value = std::variant<std::string, int64_t, double, bool>;

struct KeyValue {
  KeyValue(std::string k, std::string v) : key(std::move(k)), value(std::move(v)) {}
  KeyValue(std::string k, const char* v) : key(std::move(k)), value(std::string(v)) {}
  KeyValue(std::string k, std::string_view v) : key(std::move(k)), value(std::string(v)) {}
  KeyValue(std::string k, int v) : key(std::move(k)), value(int64_t{v}) {}
  KeyValue(std::string k, int64_t v) : key(std::move(k)), value(v) {}
  KeyValue(std::string k, double v) : key(std::move(k)), value(v) {}
  KeyValue(std::string k, bool v) : key(std::move(k)), value(v) {}
  std::string key;
  Value value;
};
using KeyValues = std::vector<KeyValue>;

// Where entries go. Names and values given with WithName/WithValues are passed along with
// every entry (names outermost first), so a sink needs no state of its own.
class LogSink {
 public:
  virtual ~LogSink() = default;
  // Whether entries of this verbosity (0 = ordinary) would be written.
  virtual bool Enabled(int verbosity) const = 0;
  virtual void Info(int verbosity, const std::vector<std::string>& names, std::string_view msg,
                    const KeyValues& values) = 0;
  virtual void Error(const std::vector<std::string>& names, const kelp::Error& err, std::string_view msg,
                     const KeyValues& values) = 0;
};

class Logger {
 public:
  Logger() = default;  // discards everything
  explicit Logger(std::shared_ptr<LogSink> sink) : sink_(std::move(sink)) {}

  // A logger whose Info entries are verbosity steps more verbose.
  Logger V(int verbosity) const;
  // A logger with name appended to the names.
  Logger WithName(std::string name) const;
  // A logger that adds values to every entry.
  Logger WithValues(KeyValues values) const;

  bool Enabled() const { return sink_ && sink_->Enabled(verbosity_); }
  void Info(std::string_view msg, KeyValues values = {}) const;
  // Errors are written whatever the verbosity.
  void Error(const kelp::Error& err, std::string_view msg, KeyValues values = {}) const;

 private:
  std::shared_ptr<LogSink> sink_;
  int verbosity_ = 0;
  std::vector<std::string> names_;
  KeyValues values_;
};

}  // namespace kube::runtime::log
