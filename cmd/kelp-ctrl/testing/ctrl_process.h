// The kelp-ctrl binary as a child process of a test: started with a command line in a scratch
// directory of its own (HOME and TMPDIR point there), its standard output and error captured
// to files, its log read back while it runs, stopped by a signal, its exit status collected.
//
//   auto ctrl = CtrlProcess::Start(KELP_CTRL_BINARY, {"--kubeconfig", path, "--log-level", "trace"});
//   ASSERT_TRUE(ctrl.ok()) << ctrl.error().message();
//   ASSERT_TRUE((*ctrl)->WaitForOutput("starting manager")) << (*ctrl)->Output();
//   (*ctrl)->Signal(SIGTERM);
//   EXPECT_EQ((*ctrl)->Wait(), 0);
//
// The process gets JSON logs at trace level written to a file (LogFile()), unless the
// arguments choose otherwise; they come after these defaults, so they win. A process still
// running when the object goes is killed and reaped, and so is one whose test process dies.
#pragma once

#include <sys/types.h>

#include <boost/json/object.hpp>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error/result.h"

namespace kelp::cmd::testing {

class CtrlProcess {
 public:
  struct Options {
    // Added to the child's environment (HOME, TMPDIR and PATH are set already; these win).
    std::map<std::string, std::string> env;
    // Whether to add the JSON-to-file logging flags in front of the arguments.
    bool logToFile = true;
  };

  // Starts binary with args. Fails when the scratch directory or the process cannot be made.
  static kelp::Result<std::unique_ptr<CtrlProcess>> Start(const std::string& binary,
                                                          const std::vector<std::string>& args, const Options& options);
  static kelp::Result<std::unique_ptr<CtrlProcess>> Start(const std::string& binary,
                                                          const std::vector<std::string>& args) {
    return Start(binary, args, Options{});
  }
  ~CtrlProcess();
  CtrlProcess(const CtrlProcess&) = delete;
  CtrlProcess& operator=(const CtrlProcess&) = delete;

  pid_t Pid() const { return pid_; }
  const std::filesystem::path& Dir() const { return dir_; }
  const std::filesystem::path& LogFile() const { return log_; }

  // Waits until the output (Output()) contains text. False when the time runs out or the
  // process ends without having written it.
  bool WaitForOutput(std::string_view text, std::chrono::milliseconds timeout = std::chrono::seconds(30));
  // Sends sig to the process (nothing once it has been reaped).
  void Signal(int sig);
  // Waits for the process to end; after timeout it is killed. Returns the exit status, or
  // 128 + the signal number when a signal ended it. Later calls return the same value.
  int Wait(std::chrono::milliseconds timeout = std::chrono::seconds(30));
  // Whether the process still runs (reaps it when it has ended).
  bool Running();

  std::string Stdout() const;
  std::string Stderr() const;
  std::string Log() const;
  // The log file, then standard error, then standard output: everything the process said.
  std::string Output() const;
  // The lines of the log file that are JSON objects, in order.
  std::vector<boost::json::object> LogEntries() const;
  // The first log entry whose "msg" is msg.
  std::optional<boost::json::object> FindEntry(std::string_view msg) const;

 private:
  CtrlProcess() = default;
  bool reap(bool block);

  std::filesystem::path dir_, log_;
  pid_t pid_ = -1;
  std::optional<int> status_;
};

}  // namespace kelp::cmd::testing
