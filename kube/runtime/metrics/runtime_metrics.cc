/*
 * Declares the runtime's standard families and connects work queues to them. The first Runtime()
 * call registers the families in the default registry through create() and keeps references to
 * them for the rest of the process. NewWorkQueueMetrics() goes through Runtime(), so the families
 * exist before it looks up one child per queue metric. From then on a queue's hooks update those
 * children directly, and a scrape of the default registry reads the same objects.
 */
#include "kube/runtime/metrics/runtime_metrics.h"

namespace kube::runtime::metrics {
namespace {

// Upper bounds in seconds, from 5 ms to one minute; a longer reconcile is counted only in the
// implicit +Inf bucket. Each controller exposes 43 lines for this histogram: 40 bounds, +Inf, sum
// and count. The bounds become le label values, so changing one changes the exposed series.
std::vector<double> reconcileBuckets() {
  return {0.005, 0.01, 0.025, 0.05, 0.1, 0.15, 0.2, 0.25, 0.3, 0.35, 0.4, 0.45, 0.5, 0.6, 0.7, 0.8, 0.9, 1.0, 1.25, 1.5,
          1.75,  2.0,  2.5,   3.0,  3.5, 4.0,  4.5, 5,    6,   7,    8,   9,    10,  15,  20,  25,  30,  40,  50,   60};
}

// The struct is filled by position, so the calls must stay in the order of its fields. Swapping
// two of different types does not compile, but swapping two of the same type does, and would feed
// values into the wrong metric. The references point into r, which must therefore outlive the
// result. A name that r already holds with another type or other labels aborts in getOrCreate.
RuntimeMetrics* create(Registry& r) {
  // Shared by the seven workqueue families. The two duration histograms among them use twelve
  // bounds, each ten times the last, from 10 ns to 1000 s.
  const std::vector<std::string> wq = {"controller", "name"};
  return new RuntimeMetrics{
      r.NewCounterVec("controller_runtime_reconcile_total", "Total number of reconciliations per controller",
                      {"controller", "result"}),
      r.NewCounterVec("controller_runtime_reconcile_errors_total",
                      "Total number of reconciliation errors per controller", {"controller"}),
      r.NewHistogramVec("controller_runtime_reconcile_time_seconds", "Length of time per reconciliation per controller",
                        {"controller"}, reconcileBuckets()),
      r.NewGaugeVec("controller_runtime_max_concurrent_reconciles",
                    "Maximum number of concurrent reconciles per controller", {"controller"}),
      r.NewGaugeVec("controller_runtime_active_workers", "Number of currently used workers per controller",
                    {"controller"}),
      r.NewGaugeVec("workqueue_depth", "Current depth of workqueue", wq),
      r.NewCounterVec("workqueue_adds_total", "Total number of adds handled by workqueue", wq),
      r.NewHistogramVec("workqueue_queue_duration_seconds",
                        "How long in seconds an item stays in workqueue before being requested", wq,
                        ExponentialBuckets(10e-9, 10, 12)),
      r.NewHistogramVec("workqueue_work_duration_seconds",
                        "How long in seconds processing an item from workqueue takes.", wq,
                        ExponentialBuckets(10e-9, 10, 12)),
      r.NewCounterVec("workqueue_retries_total", "Total number of retries handled by workqueue", wq),
      r.NewGaugeVec("workqueue_unfinished_work_seconds",
                    "How many seconds of work has been done that is in progress and hasn't been "
                    "observed by work_duration. Large values indicate stuck threads. One can "
                    "deduce the number of stuck threads by observing the rate at which this "
                    "increases.",
                    wq),
      r.NewGaugeVec("workqueue_longest_running_processor_seconds",
                    "How many seconds has the longest running processor for workqueue been "
                    "running.",
                    wq),
      r.NewCounterVec("rest_client_requests_total",
                      "Number of HTTP requests, partitioned by status code, method, and host.",
                      {"code", "method", "host"}),
      r.NewHistogramVec("rest_client_request_duration_seconds",
                        "Request latency in seconds. Broken down by verb, and host.", {"verb", "host"},
                        {0.005, 0.025, 0.1, 0.25, 0.5, 1.0, 2.0, 4.0, 8.0, 15.0, 30.0, 60.0}),
      r.NewGaugeVec("leader_election_master_status",
                    "Gauge of if the reporting system is master of the relevant lease, 0 "
                    "indicates backup, 1 indicates master. 'name' is the string used to identify "
                    "the lease. Please make sure to group by name.",
                    {"name"}),
      r.NewHistogramVec("controller_runtime_cache_sync_duration_seconds",
                        "How long in seconds the shared cache took to synchronise, per kind", {"kind"},
                        DefaultBuckets()),
      r.NewCounterVec("controller_runtime_webhook_requests_total",
                      "Total number of admission requests by HTTP status code.", {"code", "webhook"}),
      r.NewHistogramVec("controller_runtime_webhook_latency_seconds",
                        "Histogram of the latency of processing admission requests", {"webhook"}, DefaultBuckets()),
      r.NewGaugeVec("controller_runtime_webhook_requests_in_flight",
                    "Current number of admission requests being served.", {"webhook"}),
      r.NewCounterVec("http_server_accept_backoffs_total",
                      "Total number of failed accepts a server waited after, mostly at the "
                      "process's file descriptor limit.",
                      {"server"}),
      r.NewCounterVec("certwatcher_read_certificate_total", "Total number of certificate reads", {"server"}),
      r.NewCounterVec("certwatcher_read_certificate_errors_total", "Total number of certificate read errors",
                      {"server"}),
      r.NewGaugeVec("certwatcher_certificate_expiration_timestamp_seconds",
                    "When the served certificate expires (its notAfter), in seconds since the Unix epoch", {"server"}),
      r.NewCounterVec("controller_runtime_reconcile_outcomes_total",
                      "Total number of reconciles by what they found (the reason of the "
                      "controller's own condition)",
                      {"controller", "reason"}),
  };
}

// Looks up its children once, at construction, so a hook call needs neither the family's lock nor
// a map search. In return, the series of a queue must not be deleted from its families while its
// hooks are in use. Two objects made for the same name update the same series.
class PrometheusQueueMetrics final : public QueueMetrics {
 public:
  // The queue's name fills both the controller and the name label. The lookups also create the
  // seven series, so they are exposed with zero values before the queue does anything.
  PrometheusQueueMetrics(const RuntimeMetrics& m, const std::string& name)
      : depth_(m.workqueueDepth.WithLabelValues({name, name})),
        adds_(m.workqueueAddsTotal.WithLabelValues({name, name})),
        queueDuration_(m.workqueueQueueDurationSeconds.WithLabelValues({name, name})),
        workDuration_(m.workqueueWorkDurationSeconds.WithLabelValues({name, name})),
        retries_(m.workqueueRetriesTotal.WithLabelValues({name, name})),
        unfinished_(m.workqueueUnfinishedWorkSeconds.WithLabelValues({name, name})),
        longest_(m.workqueueLongestRunningProcessorSeconds.WithLabelValues({name, name})) {}

  // Depth moves only through these two calls and IncAdds does not touch it, so the queue has to
  // report each entry and each removal itself.
  void IncDepth() override { depth_.Inc(); }
  void DecDepth() override { depth_.Dec(); }
  void IncAdds() override { adds_.Inc(); }
  // Durations are in seconds: 0.25 lies above the bound of 0.1 and is first counted in the bucket
  // up to 1.
  void ObserveQueueDuration(double s) override { queueDuration_.Observe(s); }
  void ObserveWorkDuration(double s) override { workDuration_.Observe(s); }
  void IncRetries() override { retries_.Inc(); }
  // This and the next hook overwrite the gauge, so the caller passes the current figure each time,
  // not an increase.
  void SetUnfinishedWorkSeconds(double s) override { unfinished_.Set(s); }
  void SetLongestRunningProcessorSeconds(double s) override { longest_.Set(s); }

 private:
  // These references own nothing. They point into families of the default registry, which is never
  // destroyed, so they do not dangle even when a queue outlives main's local objects.
  Gauge& depth_;
  Counter& adds_;
  Histogram& queueDuration_;
  Histogram& workDuration_;
  Counter& retries_;
  Gauge& unfinished_;
  Gauge& longest_;
};

}  // namespace

// The static is initialised once, even when several threads make the first call together. The
// struct is never freed, so it can still be used while the process shuts down. Until that first
// call, create() has registered nothing, and afterwards a family still appears in the text only
// once it has a child.
const RuntimeMetrics& Runtime() {
  static const RuntimeMetrics* metrics = create(DefaultRegistry());
  return *metrics;
}

// Releasing the returned object leaves its series in the registry, so a later queue of the same
// name carries on from the old counts.
std::shared_ptr<QueueMetrics> NewWorkQueueMetrics(const std::string& name) {
  return std::make_shared<PrometheusQueueMetrics>(Runtime(), name);
}

}  // namespace kube::runtime::metrics
