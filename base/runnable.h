// The shape of every long-lived part of the runtime (servers, caches, controllers, leader
// election): Start blocks until stop is requested or the part fails.
#pragma once

#include <functional>
#include <memory>
#include <stop_token>
#include <utility>

#include "base/error/error.h"

namespace kube::runtime {

class Runnable {
 public:
  virtual ~Runnable() = default;
  // Runs until stop is requested (then returns the empty error) or until it fails.
  virtual kelp::Error Start(std::stop_token stop) = 0;
  // Blocks until the part is ready for the parts started after it (a cache has synchronised,
  // leadership was won), or until stop is requested. The default is ready at once.
  // Returns an error when readiness cannot be reached.
  virtual kelp::Error AwaitReady(std::stop_token) { return {}; }
};

// A Runnable made of a function.
class RunnableFunc final : public Runnable {
 public:
  explicit RunnableFunc(std::function<kelp::Error(std::stop_token)> fn) : fn_(std::move(fn)) {}
  kelp::Error Start(std::stop_token stop) override { return fn_(std::move(stop)); }

 private:
  std::function<kelp::Error(std::stop_token)> fn_;
};

}  // namespace kube::runtime
