// The runtime's standard metric families, registered in the default registry on first use,
// with controller-runtime's names, help texts, labels and buckets.
#pragma once

#include <memory>
#include <string>

#include "kube/runtime/metrics/registry.h"
#include "kube/runtime/workqueue/queue_metrics.h"

namespace kube::runtime::metrics {

struct RuntimeMetrics {
  // Reconciles; result is one of "success", "error", "requeue", "requeue_after".
  CounterVec& reconcileTotal;          // {controller, result}
  CounterVec& reconcileErrorsTotal;    // {controller}
  HistogramVec& reconcileTimeSeconds;  // {controller}
  GaugeVec& maxConcurrentReconciles;   // {controller}
  GaugeVec& activeWorkers;             // {controller}
  // Work queues, labelled {controller, name} with the controller's name in both.
  GaugeVec& workqueueDepth;
  CounterVec& workqueueAddsTotal;
  HistogramVec& workqueueQueueDurationSeconds;
  HistogramVec& workqueueWorkDurationSeconds;
  CounterVec& workqueueRetriesTotal;
  GaugeVec& workqueueUnfinishedWorkSeconds;
  GaugeVec& workqueueLongestRunningProcessorSeconds;
  // The API client.
  CounterVec& restClientRequestsTotal;             // {code, method, host}
  HistogramVec& restClientRequestDurationSeconds;  // {verb, host}
  // Leader election: 1 while this process holds the lock named name, else 0.
  GaugeVec& leaderElectionMasterStatus;  // {name}
  // The shared cache.
  HistogramVec& cacheSyncDurationSeconds;  // {kind}
  // The webhook server.
  CounterVec& webhookRequestsTotal;     // {code, webhook}
  HistogramVec& webhookLatencySeconds;  // {webhook}
  GaugeVec& webhookRequestsInFlight;    // {webhook}
  // The manager's HTTP servers ("webhook", "metrics", "health"): failed accepts backed off from.
  CounterVec& httpServerAcceptBackoffsTotal;  // {server}
  // The serving certificate of a TLS server (the webhook's), read at start and after each change.
  CounterVec& certwatcherReadCertificateTotal;                 // {server}
  CounterVec& certwatcherReadCertificateErrorsTotal;           // {server}
  GaugeVec& certwatcherCertificateExpirationTimestampSeconds;  // {server}: notAfter, Unix time
  // What each reconcile found, by the reason of the controller's own condition.
  CounterVec& controllerRuntimeReconcileOutcomesTotal;  // {controller, reason}
};

// The families in DefaultRegistry() (created on the first call).
const RuntimeMetrics& Runtime();

// Work-queue hooks that feed the workqueue_* families for the queue called name.
std::shared_ptr<QueueMetrics> NewWorkQueueMetrics(const std::string& name);

}  // namespace kube::runtime::metrics
