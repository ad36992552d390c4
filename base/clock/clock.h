// The time source of the runtime. Everything here that waits or measures time takes a Clock,
// so tests can drive time by hand (see clock/fake_clock.h).
#pragma once

#include <chrono>
#include <stop_token>

namespace kube::runtime {

class Clock {
 public:
  using Duration = std::chrono::steady_clock::duration;
  using TimePoint = std::chrono::steady_clock::time_point;

  virtual ~Clock() = default;

  // The current monotonic time.
  virtual TimePoint Now() const = 0;
  // Blocks until Now() >= deadline or until stop is requested, whichever comes first.
  // Returns true when the deadline was reached, false when stopped first.
  virtual bool SleepUntil(TimePoint deadline, std::stop_token stop) = 0;

  // Blocks for d (see SleepUntil).
  bool Sleep(Duration d, std::stop_token stop) { return SleepUntil(Now() + d, std::move(stop)); }
  // Seconds elapsed since t, as a double (for metrics).
  double SecondsSince(TimePoint t) const { return std::chrono::duration<double>(Now() - t).count(); }
};

// The process's real monotonic clock (std::chrono::steady_clock).
class RealClock final : public Clock {
 public:
  TimePoint Now() const override { return std::chrono::steady_clock::now(); }
  bool SleepUntil(TimePoint deadline, std::stop_token stop) override;
};

// A shared real clock for callers that are given none.
Clock& DefaultClock();

}  // namespace kube::runtime
