// A queue of signals with room for one pending signal, and a thread that hands each signal
// taken from it to its handler, one at a time.
//
//   SignalQueue queue({{SIGTERM, [](int) { ... }}, {SIGUSR2, [](int) { ... }}});
//
// While a handler runs, the next signal waits in the queue; a signal that arrives while one
// is already waiting is dropped (on_drop is told, on the signal thread). So three quick
// SIGUSR2 while the first is being handled: the second is handled after it, the third is lost.
#pragma once

#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

#include "cli/signals/signals.h"

namespace kelp::cli::signals {

class SignalQueue {
 public:
  using Handler = std::function<void(int)>;

  // Subscribes to the signals that have a handler and starts the handling thread, which runs
  // first (when given) before it takes any signal; signals that come meanwhile are queued.
  explicit SignalQueue(std::map<int, Handler> handlers, std::function<void(int)> onDrop = {},
                       std::function<void()> first = {});
  // Unsubscribes, then waits for a handler that is running; a pending signal is not handled.
  ~SignalQueue();
  SignalQueue(const SignalQueue&) = delete;
  SignalQueue& operator=(const SignalQueue&) = delete;

 private:
  void push(int sig);  // on the signal thread
  void run(std::stop_token stop, const std::function<void()>& first);

  const std::map<int, Handler> handlers_;
  const std::function<void(int)> onDrop_;
  std::mutex mu_;
  std::condition_variable_any cv_;
  std::optional<int> pending_;  // guarded by mu_
  std::jthread thread_;
  Subscription subscription_;  // last: ends first
};

}  // namespace kelp::cli::signals
