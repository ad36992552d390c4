/*
 * Keeps the observer in a mutex-guarded shared pointer; callers get their own copy, so a replaced
 * observer lives on until they drop it.
 */
#include "kube/client/request_metrics.h"

#include <mutex>

namespace kube::client {
namespace {
std::mutex mu;
std::shared_ptr<RequestMetrics>& installed() {
  static std::shared_ptr<RequestMetrics> metrics;
  return metrics;
}
}  // namespace

void SetRequestMetrics(std::shared_ptr<RequestMetrics> metrics) {
  std::lock_guard lock(mu);
  installed() = std::move(metrics);
}

std::shared_ptr<RequestMetrics> GetRequestMetrics() {
  std::lock_guard lock(mu);
  return installed();
}

}  // namespace kube::client
