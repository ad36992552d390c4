// The controller manager: one cluster connection, the shared cache and the client over it, the
// metrics, health and webhook servers, leader election and the controllers, started in order
// and stopped together.
//
//   auto mgr = Manager::New(config, {.scheme = scheme, .logger = log, .leaderElection = true,
//                                    .leaderElectionID = "leaderelection-kelp-ctrl"});
//   if (!mgr.ok()) return kelp::Errorf("unable to start manager: {}", mgr.error());
//   NewControllerManagedBy(**mgr).For<UpdatablePod>().Owns<corev1::Pod>().Complete(reconciler);
//   kelp::Error err = (*mgr)->Start(stop);
//
// Start runs, in this order: the metrics and health servers; the webhook server (only when a
// webhook was registered); the cache, waiting for its first sync; with leader election on,
// the election, waiting until this process leads; then the controllers and the other added
// parts. With leader election, writes through GetClient() and requests handed to reconcilers
// are fenced: they stop the moment this process no longer knows it leads. The first part that fails stops the manager
// with its error (a lost lease too); the whole stop has 30 seconds.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <vector>

#include "base/error/result.h"
#include "base/http/server.h"
#include "base/log/logger.h"
#include "base/runnable.h"
#include "kube/api/scheme.h"
#include "kube/client/rest_client.h"
#include "kube/client/rest_config.h"
#include "kube/client/rest_mapper.h"
#include "kube/runtime/cache/cache.h"
#include "kube/runtime/client/client.h"
#include "kube/runtime/controller/controller.h"
#include "kube/runtime/events/recorder.h"
#include "kube/runtime/healthz/healthz.h"
#include "kube/runtime/leaderelection/leader_elector.h"
#include "kube/runtime/manager/webhook_server.h"

namespace kube::runtime {

struct ManagerOptions {
  std::shared_ptr<const api::Scheme> scheme;  // nullptr: the built-in kinds
  log::Logger logger;
  bool leaderElection = false;
  std::string leaderElectionID;
  // "" reads the namespace of the pod's service account from leaderElectionNamespaceFile.
  std::string leaderElectionNamespace;
  std::string leaderElectionNamespaceFile = std::string(leaderelection::kServiceAccountNamespaceFile);
  std::chrono::milliseconds leaseDuration = std::chrono::seconds(15);
  std::chrono::milliseconds renewDeadline = std::chrono::seconds(10);
  std::chrono::milliseconds retryPeriod = std::chrono::seconds(2);
  std::string metricsBindAddress;      // "" means ":8080", "0" turns metrics off
  std::string healthProbeBindAddress;  // "" or "0" turns the health endpoint off
  std::string webhookHost;
  int webhookPort = 0;         // 0 or less: 9443
  std::string webhookCertDir;  // "": $TMPDIR (else /tmp) + "/k8s-webhook-server/serving-certs"
  std::chrono::steady_clock::duration syncPeriod = std::chrono::hours(10);
  std::chrono::steady_clock::duration gracefulShutdownTimeout = std::chrono::seconds(30);
};

class Manager {
 public:
  // Connects to the API server (discovery must answer), prepares the leader election lock and
  // binds the metrics and health listeners. Errors say which of these failed.
  static kelp::Result<std::unique_ptr<Manager>> New(const kube::client::Config& config, ManagerOptions options);
  ~Manager();
  Manager(const Manager&) = delete;
  Manager& operator=(const Manager&) = delete;

  // Reads from the cache, writes to the API server.
  Client& GetClient() { return *client_; }
  // Reads and writes the API server directly.
  Client& GetAPIReader() { return *direct_; }
  Cache& GetCache() { return *cache_; }
  // The field indexer is the cache (IndexField<T>).
  Cache& GetFieldIndexer() { return *cache_; }
  const api::Scheme& GetScheme() const { return *options_.scheme; }
  kube::client::RestClient& GetRestClient() { return *rest_; }
  kube::client::RestMapper& GetRESTMapper() { return *mapper_; }
  const log::Logger& GetLogger() const { return options_.logger; }
  // The webhook server, created on first use.
  WebhookServer& GetWebhookServer();

  // A recorder of Events reported by component, written from its own thread from the start of
  // the manager on. Call before Start; one recorder per component.
  std::shared_ptr<events::Recorder> GetEventRecorderFor(const std::string& component);

  // Adds a readiness check served at /readyz/<name>.
  kelp::Error AddReadyzCheck(const std::string& name, healthz::Checker check);
  // Adds a liveness check served at /healthz/<name> and /livez/<name>. Every controller added
  // has one ("controller-<name>"), failing while one of its reconciles runs for longer than
  // the controller's wedge timeout.
  kelp::Error AddHealthzCheck(const std::string& name, healthz::Checker check);
  // Adds a part started with the controllers (after the election is won when leaderGated) or,
  // when not leaderGated, right after the cache has synchronised.
  kelp::Error Add(std::shared_ptr<Runnable> runnable, bool leaderGated = true);
  // Adds a controller; the names of controllers must be unique.
  kelp::Error AddController(const std::shared_ptr<Controller>& controller);

  // Runs everything until stop is requested or a part fails; returns that part's error.
  // Call at most once.
  kelp::Error Start(std::stop_token stop);

  // The ports the metrics and health servers listen on (0 when off), for tests.
  int MetricsPort() const { return metrics_ ? metrics_->Port() : 0; }
  int HealthPort() const { return health_ ? health_->Port() : 0; }
  // The fence of acting as the leader (always open with leader election off): the empty error
  // while this process knows it leads (see LeaderElector::CheckLeading). The manager's client
  // checks it before every write and controllers before handing a request to their reconciler.
  std::function<kelp::Error()> LeadershipFence() const;
  // The leader elector, nullptr when leader election is off.
  leaderelection::LeaderElector* Elector() const { return elector_.get(); }

 private:
  explicit Manager(ManagerOptions options) : options_(std::move(options)) {}

  ManagerOptions options_;
  std::vector<std::shared_ptr<Controller>> controllers_;  // destroyed after the cache
  // The cache's and discovery's connection to the API server; each other part has a client of
  // its own over the same connections, with rate limits of its own (as in Go programs).
  std::unique_ptr<kube::client::RestClient> rest_;
  std::unique_ptr<kube::client::RestClient> clientRest_;   // the manager's client's writes
  std::unique_ptr<kube::client::RestClient> readerRest_;   // the API reader
  std::unique_ptr<kube::client::RestClient> electorRest_;  // the leader elector
  std::unique_ptr<kube::client::RestClient> eventsRest_;   // the event recorders
  std::unique_ptr<kube::client::RestMapper> mapper_;
  std::unique_ptr<Cache> cache_;
  std::unique_ptr<Client> client_;
  std::unique_ptr<Client> direct_;  // the API reader
  std::unique_ptr<Client> electorClient_;
  std::shared_ptr<healthz::Checks> readiness_ = std::make_shared<healthz::Checks>();
  std::shared_ptr<healthz::Checks> liveness_ = std::make_shared<healthz::Checks>();
  std::shared_ptr<http::HttpServer> metrics_;
  std::shared_ptr<http::HttpServer> health_;
  std::shared_ptr<leaderelection::LeaderElector> elector_;
  std::mutex mu_;
  std::shared_ptr<WebhookServer> webhook_;                                   // guarded by mu_
  std::map<std::string, std::shared_ptr<events::EventRecorder>> recorders_;  // guarded by mu_
  std::vector<std::shared_ptr<Runnable>> leaderGated_;                       // guarded by mu_
  std::vector<std::shared_ptr<Runnable>> afterCache_;                        // guarded by mu_
  bool started_ = false;                                                     // guarded by mu_
};

}  // namespace kube::runtime
