// A controller: a work queue of requests fed by event handlers, and workers that hand each
// request to a Reconciler and act on its answer:
//  - an error: logged as "Reconciler error" and queued again with the rate limiter's back-off;
//  - a requeue delay: the failure history is cleared and the request queued after the delay;
//  - requeue without delay: queued again with back-off;
//  - neither: the failure history is cleared.
// An exception escaping the reconciler is caught and treated as an error. With a fence, no
// request is handed to the reconciler once the fence is closed.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "base/clock/clock.h"
#include "base/log/logger.h"
#include "kube/runtime/controller/reconciler.h"
#include "kube/runtime/workqueue/work_queue.h"

namespace kube::runtime {

using RequestQueue = WorkQueue<Request, RequestHash>;

struct ControllerOptions {
  int maxConcurrentReconciles = 1;
  std::chrono::steady_clock::duration cacheSyncTimeout = std::chrono::minutes(2);
  log::Logger log;
  Clock* clock = nullptr;  // nullptr: the real clock
  bool metrics = true;     // report to the default metrics registry
  // A reconcile that runs longer than this makes Healthy() fail: the worker is wedged (every
  // API request it makes has a time-out far below this).
  std::chrono::steady_clock::duration wedgeTimeout = std::chrono::minutes(10);
  // Asked before each request is handed to the reconciler (the manager's leadership fence).
  // Once it answers an error the worker hands out nothing more: the request is put back and
  // the worker waits for the stop (the manager stops when leadership is lost).
  std::function<kelp::Error()> fence;
};

class Controller {
 public:
  // A function that blocks until the controller's sources have synchronised, or the timeout
  // passes, or stop is requested; returns whether they synchronised.
  using SyncWaiter = std::function<bool(std::chrono::steady_clock::duration, std::stop_token)>;

  Controller(std::string name, std::shared_ptr<Reconciler> reconciler, ControllerOptions options);
  ~Controller();

  const std::string& Name() const { return name_; }
  // The queue that event handlers add requests to.
  RequestQueue& queue() { return *queue_; }
  // Adds a condition the controller waits for before its workers start.
  void WaitFor(SyncWaiter waiter) { waiters_.push_back(std::move(waiter)); }

  // Waits for the sources, then runs the workers until stop is requested. Fails when the
  // sources do not synchronise within the cache sync timeout.
  kelp::Error Start(std::stop_token stop);

  // Handles one request (exposed for tests); returns false once the queue is shut down.
  bool ProcessNext(std::stop_token stop);

  // Fails while a reconcile has been running for longer than the wedge timeout, naming it.
  kelp::Error Healthy() const;

 private:
  void reconcile(std::stop_token stop, const Request& request);

  std::string name_;
  std::shared_ptr<Reconciler> reconciler_;
  ControllerOptions options_;
  std::unique_ptr<RequestQueue> queue_;
  std::vector<SyncWaiter> waiters_;
  std::atomic<int> activeWorkers_{0};
  mutable std::mutex mu_;
  std::map<std::thread::id, std::pair<Request, Clock::TimePoint>> running_;  // guarded by mu_
  std::atomic<bool> fenced_{false};                                          // the fence has refused once (logged once)
};

}  // namespace kube::runtime
