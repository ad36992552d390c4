// Client-side rate limits: a token bucket allows `burst` requests at once, then `qps` per
// second on average; ResourceRateLimiters keeps one bucket per resource type, as Go clients give
// each typed REST client (pods, leases, a custom resource ...) a limiter of its own.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <string_view>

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
  double tokens_;                               // guarded by mu_; negative when callers queue
  std::chrono::steady_clock::time_point last_;  // guarded by mu_
};

class ResourceRateLimiters {
 public:
  ResourceRateLimiters(double qps, int burst, TokenBucket::Clock clock = {});

  // The bucket of one resource type ("apps/deployments", "pods"; "" for paths outside the
  // resource tree, such as discovery). Buckets live as long as this object.
  TokenBucket& For(std::string_view group, std::string_view resource);

 private:
  double qps_;
  int burst_;
  TokenBucket::Clock clock_;
  std::mutex mu_;
  std::map<std::string, std::unique_ptr<TokenBucket>, std::less<>> buckets_;  // guarded by mu_
};

}  // namespace kube::client
