// Hooks through which a work queue reports its state. The Prometheus-backed implementation
// lives in metrics/workqueue_metrics.h; a queue without hooks reports nothing.
#pragma once

#include <cstdint>

namespace kube::runtime {

class QueueMetrics {
 public:
  virtual ~QueueMetrics() = default;
  virtual void IncDepth() = 0;
  virtual void DecDepth() = 0;
  virtual void IncAdds() = 0;
  // Seconds an item waited in the queue before a worker took it.
  virtual void ObserveQueueDuration(double seconds) = 0;
  // Seconds a worker spent on an item (Get to Done).
  virtual void ObserveWorkDuration(double seconds) = 0;
  virtual void IncRetries() = 0;
  // Sum of the running times of all items being processed now.
  virtual void SetUnfinishedWorkSeconds(double seconds) = 0;
  virtual void SetLongestRunningProcessorSeconds(double seconds) = 0;
};

}  // namespace kube::runtime
