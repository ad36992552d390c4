/*
 * Passes signals from the signal thread to a handling thread through a single slot: push fills
 * pending_ or reports a drop, and run empties it and calls the handler.
 */
#include "cli/signals/signal_queue.h"

#include <vector>

namespace kelp::cli::signals {

SignalQueue::SignalQueue(std::map<int, Handler> handlers, std::function<void(int)> onDrop, std::function<void()> first)
    : handlers_(std::move(handlers)), onDrop_(std::move(onDrop)) {
  std::vector<int> signals;
  signals.reserve(handlers_.size());
  for (const auto& [sig, handler] : handlers_) signals.push_back(sig);
  subscription_ = Subscribe(std::move(signals), [this](int sig) { push(sig); });
  thread_ = std::jthread([this, first = std::move(first)](std::stop_token stop) { run(stop, first); });
}

SignalQueue::~SignalQueue() {
  subscription_.Reset();
  thread_.request_stop();
  thread_.join();
}

void SignalQueue::push(int sig) {
  {
    std::lock_guard lock(mu_);
    if (!pending_) {
      pending_ = sig;
      cv_.notify_one();
      return;
    }
  }
  // mu_ is already released here, so a slow onDrop_ does not keep run from taking the pending
  // signal.
  if (onDrop_) onDrop_(sig);
}

void SignalQueue::run(std::stop_token stop, const std::function<void()>& first) {
  if (first) first();
  while (true) {
    int sig = 0;
    {
      std::unique_lock lock(mu_);
      if (!cv_.wait(lock, stop, [this] { return pending_.has_value(); })) return;
      sig = *pending_;
      // Emptied before the handler runs, so that one more signal can wait meanwhile.
      pending_.reset();
    }
    handlers_.at(sig)(sig);
  }
}

}  // namespace kelp::cli::signals
