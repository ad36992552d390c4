// A Clock for tests: time stands still until the test moves it with Advance or SetTime.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "base/clock/clock.h"

namespace kube::runtime {

class FakeClock final : public Clock {
 public:
  FakeClock() : now_(TimePoint{} + std::chrono::hours(1)) {}
  explicit FakeClock(TimePoint start) : now_(start) {}

  TimePoint Now() const override;
  bool SleepUntil(TimePoint deadline, std::stop_token stop) override;

  // Moves time forward by d and wakes every sleeper whose deadline has come.
  void Advance(Duration d);
  void SetTime(TimePoint t);
  // Moves time forward by d and wakes no one, as when the whole process was paused: sleepers see
  // the new time once something wakes them (Advance, SetTime).
  void Jump(Duration d);
  // The number of threads currently blocked in SleepUntil.
  int Sleepers() const;
  // Blocks until at least n threads sleep in SleepUntil, or until timeout (real time) passed.
  // Returns whether the count was reached.
  bool AwaitSleepers(int n, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

 private:
  mutable std::mutex mu_;
  mutable std::condition_variable_any cv_;
  TimePoint now_;     // guarded by mu_
  int sleepers_ = 0;  // guarded by mu_
};

}  // namespace kube::runtime
