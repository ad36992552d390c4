// The reconciler seam: what a controller calls for each queued object.
#pragma once

#include <chrono>
#include <stop_token>
#include <utility>

#include "base/error/error.h"
#include "kube/runtime/cache/object_key.h"

namespace kube::runtime {

// Names the object to reconcile.
struct Request {
  ObjectKey key;
  friend bool operator==(const Request&, const Request&) = default;
};

struct RequestHash {
  size_t operator()(const Request& r) const noexcept {
    return std::hash<std::string>()(r.key.namespace_) * 31 + std::hash<std::string>()(r.key.name);
  }
};

// What the reconciler asks of the controller besides an error.
struct ReconcileResult {
  bool requeue = false;                      // queue again with the rate limiter's delay
  std::chrono::nanoseconds requeueAfter{0};  // queue again after exactly this delay
  friend bool operator==(const ReconcileResult&, const ReconcileResult&) = default;
};

class Reconciler {
 public:
  virtual ~Reconciler() = default;
  // Brings the named object's world in line with it. stop is requested when the controller
  // stops. An error makes the controller log it and retry with back-off.
  virtual std::pair<ReconcileResult, kelp::Error> Reconcile(std::stop_token stop, const Request& request) = 0;
};

}  // namespace kube::runtime
