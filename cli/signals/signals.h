// The process's signals, taken on one dedicated thread and handed to every subscriber.
//
//   int main(int argc, char** argv) {
//     kelp::cli::signals::BlockSignals();   // first, before any thread starts
//     ...
//   }
//
// SIGINT, SIGTERM and SIGUSR2 stay blocked in every thread; the signal thread takes them with
// sigwait and delivers each one to every subscription that names it, in subscription order.
// A signal that no subscription names gets the operating system's default action (the process
// ends), as if it had never been blocked.
#pragma once

#include <array>
#include <csignal>
#include <cstdint>
#include <functional>
#include <vector>

namespace kelp::cli::signals {

// The signals the signal thread takes.
inline constexpr std::array<int, 3> kSignals = {SIGINT, SIGTERM, SIGUSR2};

// Blocks kSignals in the calling thread; threads it starts afterwards inherit the block. Call
// at the top of main, before any other thread exists, so that no thread but the signal thread
// ever takes them.
void BlockSignals();

// Unblocks kSignals in the calling thread, so that their default action applies again to the
// process; one that is pending is delivered at once. For commands that handle no signals.
void UnblockSignals();

// Ends a subscription when destroyed; after that its function is not called again.
class Subscription {
 public:
  Subscription() = default;
  explicit Subscription(std::uint64_t id) : id_(id) {}
  ~Subscription() { Reset(); }
  Subscription(Subscription&& other) noexcept : id_(other.id_) { other.id_ = 0; }
  Subscription& operator=(Subscription&& other) noexcept;
  Subscription(const Subscription&) = delete;
  Subscription& operator=(const Subscription&) = delete;

  void Reset();

 private:
  std::uint64_t id_ = 0;
};

// Calls deliver(signal) on the signal thread for every signal of `signals` (a subset of
// kSignals) taken from now on; starts the signal thread on first use. deliver must return
// quickly and must not subscribe or unsubscribe; to end the process from it, use a function
// that runs no destructors (std::_Exit).
[[nodiscard]] Subscription Subscribe(std::vector<int> signals, std::function<void(int)> deliver);

}  // namespace kelp::cli::signals
