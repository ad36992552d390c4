/*
 * Counts SIGINT and SIGTERM on the signal thread: the first wakes a helper thread that requests
 * stop, a later one calls exit_ directly.
 */
#include "cli/signals/shutdown_signal.h"

#include <cstdio>
#include <cstdlib>

namespace kelp::cli::signals {

ShutdownSignal::ShutdownSignal(ExitFunc exit) : exit_(std::move(exit)) {
  if (!exit_) {
    exit_ = [](int code) {
      std::fflush(nullptr);
      std::_Exit(code);
    };
  }
  thread_ = std::jthread([this](std::stop_token stop) {
    std::unique_lock lock(mu_);
    if (cv_.wait(lock, stop, [this] { return first_; })) {
      // Stop callbacks run inside request_stop, so mu_ is released before it.
      lock.unlock();
      source_.request_stop();
    }
  });
  // Subscribing comes last, so deliver cannot run before exit_ is set.
  subscription_ = Subscribe({SIGINT, SIGTERM}, [this](int sig) { deliver(sig); });
}

ShutdownSignal::~ShutdownSignal() {
  subscription_.Reset();
  thread_.request_stop();
  thread_.join();
}

void ShutdownSignal::deliver(int) {
  if (received_.fetch_add(1) > 0) {
    exit_(1);
    return;
  }
  std::lock_guard lock(mu_);
  first_ = true;
  cv_.notify_one();
}

}  // namespace kelp::cli::signals
