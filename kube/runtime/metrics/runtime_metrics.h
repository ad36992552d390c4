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
  CounterVec& reconcile_total;           // {controller, result}
  CounterVec& reconcile_errors_total;    // {controller}
  HistogramVec& reconcile_time_seconds;  // {controller}
  GaugeVec& max_concurrent_reconciles;   // {controller}
  GaugeVec& active_workers;              // {controller}
  // Work queues, labelled {controller, name} with the controller's name in both.
  GaugeVec& workqueue_depth;
  CounterVec& workqueue_adds_total;
  HistogramVec& workqueue_queue_duration_seconds;
  HistogramVec& workqueue_work_duration_seconds;
  CounterVec& workqueue_retries_total;
  GaugeVec& workqueue_unfinished_work_seconds;
  GaugeVec& workqueue_longest_running_processor_seconds;
  // The API client.
  CounterVec& rest_client_requests_total;            // {code, method, host}
  HistogramVec& rest_client_request_duration_seconds;  // {verb, host}
  // Leader election: 1 while this process holds the lock named name, else 0.
  GaugeVec& leader_election_master_status;  // {name}
  // The shared cache.
  HistogramVec& cache_sync_duration_seconds;  // {kind}
  // The webhook server.
  CounterVec& webhook_requests_total;         // {code, webhook}
  HistogramVec& webhook_latency_seconds;      // {webhook}
  GaugeVec& webhook_requests_in_flight;       // {webhook}
  // The manager's HTTP servers ("webhook", "metrics", "health"): failed accepts backed off from.
  CounterVec& http_server_accept_backoffs_total;  // {server}
  // The serving certificate of a TLS server (the webhook's), read at start and after each change.
  CounterVec& certwatcher_read_certificate_total;         // {server}
  CounterVec& certwatcher_read_certificate_errors_total;  // {server}
  GaugeVec& certwatcher_certificate_expiration_timestamp_seconds;  // {server}: notAfter, Unix time
  // What each reconcile found, by the reason of the controller's own condition.
  CounterVec& controller_runtime_reconcile_outcomes_total;  // {controller, reason}
};

// The families in DefaultRegistry() (created on the first call).
const RuntimeMetrics& Runtime();

// Work-queue hooks that feed the workqueue_* families for the queue called name.
std::shared_ptr<QueueMetrics> NewWorkQueueMetrics(const std::string& name);

}  // namespace kube::runtime::metrics
