// A token bucket in the manner of golang.org/x/time/rate: it starts full with `burst` tokens,
// refills at `rate` tokens per second, and a reservation may drive it into debt, in which case
// the caller learns how long to wait for its token.
#pragma once

#include <mutex>

#include "base/clock/clock.h"

namespace kube::runtime {

class TokenBucket {
 public:
  TokenBucket(double rate, int burst, Clock& clock);

  // Takes one token and returns how long the caller must wait before using it (zero when a
  // token was available). Always succeeds; later reservations queue behind earlier ones.
  Clock::Duration Reserve();

 private:
  Clock& clock_;
  const double rate_;
  const double burst_;
  std::mutex mu_;
  double tokens_;          // guarded by mu_
  Clock::TimePoint last_;  // guarded by mu_
};

}  // namespace kube::runtime
