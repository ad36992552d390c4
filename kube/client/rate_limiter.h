// A client-side token bucket: `burst` requests at once, then `qps` per second on average.
#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <stop_token>

namespace kube::client {

class TokenBucket {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  // qps <= 0 means no limit.
  TokenBucket(double qps, int burst, Clock clock = {});

  // Takes a token and says how long the caller must wait before using it (zero when one was
  // available). Waits of concurrent callers queue up behind each other.
  std::chrono::nanoseconds Reserve();

  // Reserve() and sleep the wait; returns false when stop was requested first.
  bool Wait(std::stop_token stop = {});

 private:
  double qps_;
  double burst_;
  Clock clock_;
  std::mutex mu_;
  double tokens_;                             // guarded by mu_; negative when callers queue
  std::chrono::steady_clock::time_point last_;  // guarded by mu_
};

}  // namespace kube::client
