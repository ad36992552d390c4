// The program's log entry presented to the controller runtime as its logger.
//
//   kube::runtime::log::Logger mgrLog = NewManagerLogger(log::Entry(log::Standard()));
//   mgrLog.Info("starting");                   // debug, logger=manager
//   mgrLog.WithName("cache").V(1).Info("x");   // trace, logger=manager.cache
//   mgrLog.Error(err, "failed");               // error, error=<err>
//
// A runtime message of verbosity v is logged v steps beyond info in the order info, debug,
// trace, and not at all beyond trace. Names go into the field "logger", joined by "."; errors
// into the field "error".
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/log/logger.h"
#include "cli/log/logger.h"

namespace kelp::cmd {

// A runtime log sink that writes to a log entry (and through it to its logger).
class EntryLogSink final : public kube::runtime::log::LogSink {
 public:
  explicit EntryLogSink(log::Entry entry) : entry_(std::move(entry)) {}

  bool Enabled(int verbosity) const override;
  void Info(int verbosity, const std::vector<std::string>& names, std::string_view msg,
            const kube::runtime::log::KeyValues& values) override;
  void Error(const std::vector<std::string>& names, const kelp::Error& err, std::string_view msg,
             const kube::runtime::log::KeyValues& values) override;

 private:
  log::Entry entry_;
};

// The logger the program gives the controller manager: entry through an EntryLogSink, named
// "manager", one verbosity step down (so the runtime's ordinary messages are debug entries).
kube::runtime::log::Logger NewManagerLogger(log::Entry entry);

}  // namespace kelp::cmd
