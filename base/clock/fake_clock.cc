/*
 * Keeps a time that moves only when told to, and lets threads sleep on it. Sleepers and
 * AwaitSleepers wait on the same cv_, so it is notified both when the time moves and when the
 * sleeper count changes.
 */
#include "base/clock/fake_clock.h"

namespace kube::runtime {

Clock::TimePoint FakeClock::Now() const {
  std::lock_guard lock(mu_);
  return now_;
}

bool FakeClock::SleepUntil(TimePoint deadline, std::stop_token stop) {
  std::unique_lock lock(mu_);
  ++sleepers_;
  cv_.notify_all();
  // The wait returns the predicate's last value, so a deadline already reached gives true even
  // when stop was requested.
  bool reached = cv_.wait(lock, stop, [&] { return now_ >= deadline; });
  --sleepers_;
  cv_.notify_all();
  return reached;
}

void FakeClock::Advance(Duration d) {
  std::lock_guard lock(mu_);
  now_ += d;
  cv_.notify_all();
}

void FakeClock::SetTime(TimePoint t) {
  std::lock_guard lock(mu_);
  now_ = t;
  cv_.notify_all();
}

void FakeClock::Jump(Duration d) {
  std::lock_guard lock(mu_);
  now_ += d;
}

int FakeClock::Sleepers() const {
  std::lock_guard lock(mu_);
  return sleepers_;
}

bool FakeClock::AwaitSleepers(int n, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mu_);
  return cv_.wait_for(lock, timeout, [&] { return sleepers_ >= n; });
}

}  // namespace kube::runtime
