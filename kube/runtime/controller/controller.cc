/*
 * Runs worker threads that take requests from a queue, pass them to the reconciler and turn each
 * answer into a forget, a delayed add or a rate-limited add. Start goes through the sync waiters
 * and then keeps the workers looping on ProcessNext until the queue is shut down. ProcessNext asks
 * the fence, calls reconcile and marks the request done. While a reconcile runs it is listed in
 * running_ under mu_, where Healthy, called from another thread, finds those that take too long.
 */
#include "kube/runtime/controller/controller.h"

#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>

#include "base/trace/trace.h"
#include "kube/runtime/metrics/runtime_metrics.h"

namespace kube::runtime {
namespace {

RequestQueue::Options queueOptions(const std::string& name, const ControllerOptions& o) {
  RequestQueue::Options q;
  q.clock = o.clock;
  if (o.metrics) q.metrics = metrics::NewWorkQueueMetrics(name);
  return q;
}

}  // namespace

// The queue is built from the members name_ and options_, not from the parameters, which have been
// moved from by then. That relies on queue_ being declared after both.
Controller::Controller(std::string name, std::shared_ptr<Reconciler> reconciler, ControllerOptions options)
    : name_(std::move(name)),
      reconciler_(std::move(reconciler)),
      options_(std::move(options)),
      queue_(std::make_unique<RequestQueue>(queueOptions(name_, options_))) {
  options_.log = options_.log.WithValues({{"controller", name_}});
  // With zero workers Start would return at once with nothing handled, and a negative count would
  // make the reserve in Start throw.
  if (options_.maxConcurrentReconciles < 1) options_.maxConcurrentReconciles = 1;
}

Controller::~Controller() { queue_->ShutDown(); }

kelp::Error Controller::Start(std::stop_token stop) {
  options_.log.Info("Starting Controller");
  // The waiters run one after another and each gets the full timeout, so three of them with 2
  // minutes each can take up to 6 minutes. The list is read without a lock, so WaitFor has to be
  // called before Start.
  for (auto& wait : waiters_) {
    if (!wait(options_.cacheSyncTimeout, stop)) {
      queue_->ShutDown();
      // A waiter returns false for a stop as well as for a timeout; being stopped while waiting is
      // a normal end, not an error.
      if (stop.stop_requested()) return {};
      options_.log.Error(kelp::Error::New("timed out waiting for cache to be synced"),
                         "Could not wait for Cache to sync");
      return kelp::Error::New("failed to wait for " + name_ +
                              " caches to sync: timed out waiting for cache to be synced");
    }
  }
  if (options_.metrics) {
    metrics::Runtime().maxConcurrentReconciles.WithLabelValues({name_}).Set(options_.maxConcurrentReconciles);
  }
  options_.log.Info("Starting workers", {{"worker count", int64_t{options_.maxConcurrentReconciles}}});
  {
    // Stopping shuts the queue down, which ends the workers; the jthreads join at the end of
    // this block, before the callback goes away.
    std::stop_callback shutdown(stop, [this] { queue_->ShutDown(); });
    std::vector<std::jthread> workers;
    workers.reserve(options_.maxConcurrentReconciles);

    for (int i = 0; i < options_.maxConcurrentReconciles; ++i) {
      workers.emplace_back([this, stop] {
        while (ProcessNext(stop)) {
        }
      });
    }
  }
  options_.log.Info("All workers finished");
  return {};
}

bool Controller::ProcessNext(std::stop_token stop) {
  auto item = queue_->Get();
  if (!item) return false;
  if (options_.fence) {
    // Asked after Get, not before it, because Get can block for a long time and the answer may
    // change meanwhile.
    if (kelp::Error err = options_.fence()) {
      queue_->Done(*item);
      queue_->Add(*item);  // not handled: it stays queued while the process stops
      // exchange returns the old value, so of several workers meeting the closed fence just the
      // first one logs.
      if (!fenced_.exchange(true)) {
        options_.log.Error(err, "no longer handing requests to the reconciler");
      }
      std::mutex mu;
      std::condition_variable_any cv;
      std::unique_lock lock(mu);
      // Nobody notifies this local condition variable and its predicate stays false, so a stop
      // request is the one way out; with a token that can't be stopped the call would never
      // return. Going back to the queue instead would take the same request again and again.
      cv.wait(lock, stop, [] { return false; });
      return false;
    }
  }
  reconcile(stop, *item);
  queue_->Done(*item);
  return true;
}

kelp::Error Controller::Healthy() const {
  Clock& clock = options_.clock ? *options_.clock : DefaultClock();
  // Has to be the same clock that reconcile stamps the start with, otherwise the difference means
  // nothing.
  const auto now = clock.Now();
  std::lock_guard lock(mu_);
  for (const auto& [worker, running] : running_) {
    const auto& [request, since] = running;
    // Strictly longer: with the default of 10 minutes, a reconcile at exactly 10 minutes still
    // passes.
    if (now - since > options_.wedgeTimeout) {
      return kelp::Errorf("reconcile of {} has been running for {}s", request.key.String(),
                          std::chrono::duration_cast<std::chrono::seconds>(now - since).count());
    }
  }
  return {};
}

void Controller::reconcile(std::stop_token stop, const Request& request) {
  // Real elapsed time for the duration metric, even when the options supply another clock for
  // running_.
  auto started = std::chrono::steady_clock::now();
  {
    std::lock_guard lock(mu_);
    // The thread id is a sufficient key because a worker runs one reconcile at a time.
    running_.insert_or_assign(std::this_thread::get_id(),
                              std::pair{request, (options_.clock ? *options_.clock : DefaultClock()).Now()});
  }
  if (options_.metrics) metrics::Runtime().activeWorkers.WithLabelValues({name_}).Inc();
  ++activeWorkers_;
  ReconcileResult result;
  kelp::Error err;
  kube::trace::Span span("reconcile", "reconcile",
                         {{"controller", name_}, {"object", kube::trace::Recording() ? request.key.String() : ""}});
  // An exception leaving a worker's thread function would end the process, and it would also skip
  // the Done in ProcessNext. When one is caught, result keeps its defaults and err alone decides
  // below.
  try {
    std::tie(result, err) = reconciler_->Reconcile(stop, request);
  } catch (const std::exception& e) {
    err = kelp::Error::New(std::string("panic: ") + e.what() + " [recovered]");
  } catch (...) {
    err = kelp::Error::New("panic: unknown exception [recovered]");
  }
  --activeWorkers_;
  {
    std::lock_guard lock(mu_);
    running_.erase(std::this_thread::get_id());
  }
  std::string outcome;
  // The order of the branches sets the priority. An error wins over whatever the result asks, and
  // a positive delay wins over requeue: {true, 30s} waits 30 seconds and clears the failure
  // history.
  if (err) {
    outcome = "error";
    queue_->AddRateLimited(request);
    options_.log.Error(err, "Reconciler error", {{"name", request.key.name}, {"namespace", request.key.namespace_}});
  } else if (result.requeueAfter.count() > 0) {
    outcome = "requeue_after";
    queue_->Forget(request);
    queue_->AddAfter(request, std::chrono::duration_cast<Clock::Duration>(result.requeueAfter));
  } else if (result.requeue) {
    outcome = "requeue";
    // No Forget here, so a reconciler that keeps asking for this waits longer each time, just as
    // after errors.
    queue_->AddRateLimited(request);
  } else {
    outcome = "success";
    queue_->Forget(request);
  }
  if (options_.metrics) {
    const auto& m = metrics::Runtime();
    m.activeWorkers.WithLabelValues({name_}).Dec();
    m.reconcileTotal.WithLabelValues({name_, outcome}).Inc();
    if (err) m.reconcileErrorsTotal.WithLabelValues({name_}).Inc();
    m.reconcileTimeSeconds.WithLabelValues({name_}).Observe(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
  }
}

}  // namespace kube::runtime
