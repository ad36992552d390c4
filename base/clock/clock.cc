/*
 * Blocks a thread until a deadline on the steady clock or until a stop token cuts the wait short.
 */
#include "base/clock/clock.h"

#include <condition_variable>
#include <mutex>

namespace kube::runtime {

bool RealClock::SleepUntil(TimePoint deadline, std::stop_token stop) {
  std::mutex mu;
  std::condition_variable_any cv;
  std::unique_lock lock(mu);
  // The predicate is never true, so a spurious wakeup goes back to waiting; only the deadline or a
  // stop ends it.
  cv.wait_until(lock, stop, deadline, [] { return false; });
  return Now() >= deadline;
}

Clock& DefaultClock() {
  static RealClock clock;
  return clock;
}

}  // namespace kube::runtime
