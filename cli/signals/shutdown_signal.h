// The stop of a long-running part (the controller manager) on SIGINT or SIGTERM: the first one
// requests stop on token(); a second one ends the process at once with exit status 1.
//
// It subscribes to the signal thread alongside any other subscriber, so a SignalQueue of the
// same process sees every such signal too.
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <stop_token>
#include <thread>

#include "cli/signals/signals.h"

namespace kelp::cli::signals {

class ShutdownSignal {
 public:
  using ExitFunc = std::function<void(int)>;

  // exit ends the process (default: flush the C streams, then std::_Exit). It runs on the
  // signal thread.
  explicit ShutdownSignal(ExitFunc exit = {});
  ~ShutdownSignal();
  ShutdownSignal(const ShutdownSignal&) = delete;
  ShutdownSignal& operator=(const ShutdownSignal&) = delete;

  // Stop is requested on it after the first SIGINT or SIGTERM. Stop callbacks run on a thread
  // of this object, never on the signal thread, so a slow one cannot hold back the second
  // signal's exit.
  std::stop_token token() const { return source_.get_token(); }

 private:
  void deliver(int sig);  // on the signal thread

  ExitFunc exit_;
  std::stop_source source_;
  std::atomic<int> received_{0};
  std::mutex mu_;
  std::condition_variable_any cv_;
  bool first_ = false;  // guarded by mu_
  std::jthread thread_;
  Subscription subscription_;  // last: ends first
};

}  // namespace kelp::cli::signals
