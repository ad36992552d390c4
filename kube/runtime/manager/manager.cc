/*
 * Builds the parts of a controller manager, collects what the program registers and runs it all in
 * numbered groups. New wires the connections, cache, clients, elector and servers together, and
 * returns at the first failure, which destroys what was built so far. The registration methods
 * then fill lists guarded by mu_. Start marks the manager as started, copies those lists into the
 * groups under the same lock and blocks until the groups have ended. The fence ties the elector to
 * the manager's client, so that client's writes depend on the state of the election.
 */
#include "kube/runtime/manager/manager.h"

#include <mutex>

#include "kube/client/request_metrics.h"
#include "kube/runtime/client/fenced_client.h"
#include "kube/runtime/manager/runnable_group.h"
#include "kube/runtime/manager/servers.h"
#include "kube/runtime/metrics/runtime_metrics.h"

namespace kube::runtime {
namespace {

// Feeds the API client's requests into rest_client_requests_total and
// rest_client_request_duration_seconds.
class ClientRequestMetrics final : public kube::client::RequestMetrics {
 public:
  void Observe(std::string_view method, std::string_view host, std::string_view code,
               std::chrono::duration<double> latency) override {
    // Label values go by position, so their order must match the metric's declaration. The
    // duration metric has no status code label and takes the latency in seconds.
    const auto& m = metrics::Runtime();
    m.restClientRequestsTotal.WithLabelValues({std::string(code), std::string(method), std::string(host)}).Inc();
    m.restClientRequestDurationSeconds.WithLabelValues({std::string(method), std::string(host)})
        .Observe(latency.count());
  }
};

// The start order of the manager's parts.
enum Group : int { kServers = 0, kWebhook = 1, kCache = 2, kAfterCache = 3, kElection = 4, kLeaderGated = 5 };

}  // namespace

kelp::Result<std::unique_ptr<Manager>> Manager::New(const kube::client::Config& config, ManagerOptions options) {
  // Filled in before the options move into the manager, so GetScheme can dereference the pointer
  // without a check.
  if (!options.scheme) {
    auto scheme = std::make_shared<api::Scheme>();
    if (kelp::Error err = api::AddBuiltinKinds(*scheme)) return err;
    options.scheme = std::move(scheme);
  }
  static std::once_flag clientMetrics;
  // The metrics hook belongs to the process, not to one manager, so a second manager leaves the
  // first one's hook in place.
  std::call_once(clientMetrics, [] { kube::client::SetRequestMetrics(std::make_shared<ClientRequestMetrics>()); });
  // The constructor is private, which rules out make_unique. From here on the options are read
  // through o, since the parameter has been moved from.
  std::unique_ptr<Manager> m(new Manager(std::move(options)));
  const ManagerOptions& o = m->options_;

  auto rest = kube::client::RestClient::New(config);
  if (!rest.ok()) return kelp::Errorf("unable to create the API client: {}", rest.error());
  m->rest_ = *std::move(rest);
  // Separate limits keep one part's traffic from using up another's: a burst of reconciler writes
  // or events does not delay the elector's renewals, which must succeed within the renew deadline.
  m->clientRest_ = m->rest_->WithOwnRateLimits();
  m->readerRest_ = m->rest_->WithOwnRateLimits();
  m->electorRest_ = m->rest_->WithOwnRateLimits();
  m->eventsRest_ = m->rest_->WithOwnRateLimits();
  m->mapper_ = std::make_unique<kube::client::RestMapper>(*m->rest_);
  // Reach the API server now, so that an unreachable one fails the start.
  if (auto groups = m->mapper_->ServerGroupVersions(); !groups.ok()) {
    return kelp::Errorf("unable to reach the API server: {}", groups.error());
  }

  m->cache_ =
      std::make_unique<Cache>(*m->rest_, CacheOptions{.log = o.logger.WithName("cache"), .resyncPeriod = o.syncPeriod});
  m->client_ = NewCachedClient(*m->cache_, *m->clientRest_);
  m->direct_ = NewDirectClient(*m->readerRest_);
  // Taking the lock is itself a write made before this process leads, so a fenced client would
  // refuse it and no process could ever become leader.
  m->electorClient_ = NewDirectClient(*m->electorRest_);  // never fenced

  if (o.leaderElection) {
    if (o.leaderElectionID.empty()) return kelp::Error::New("LeaderElectionID must be configured");
    std::string ns = o.leaderElectionNamespace;
    if (ns.empty()) {
      auto found = leaderelection::InClusterNamespace(o.leaderElectionNamespaceFile);
      if (!found.ok()) return found.error();
      ns = *found;
    }
    // The identity stays empty, so the elector uses the host name and a random UUID; two managers
    // on one host therefore count as different holders.
    m->elector_ = std::make_shared<leaderelection::LeaderElector>(
        *m->electorClient_, leaderelection::Options{.id = o.leaderElectionID,
                                                    .namespace_ = ns,
                                                    .leaseDuration = o.leaseDuration,
                                                    .renewDeadline = o.renewDeadline,
                                                    .retryPeriod = o.retryPeriod,
                                                    .log = o.logger.WithName("leaderelection")});
    // The fence: writes through the manager's client go out only while this process knows
    // that it leads.
    m->client_ = NewFencedClient(std::move(m->client_), m->LeadershipFence());
  }

  auto metrics = NewMetricsServer(o.metricsBindAddress);
  if (!metrics.ok()) return kelp::Errorf("unable to create the metrics server: {}", metrics.error());
  // May be null when the endpoint is turned off, which is why Start and MetricsPort test the
  // pointer.
  m->metrics_ = *std::move(metrics);
  auto health = NewHealthServer(o.healthProbeBindAddress, m->readiness_, m->liveness_);
  if (!health.ok()) return kelp::Errorf("unable to create the health probe server: {}", health.error());
  m->health_ = *std::move(health);
  return m;
}

Manager::~Manager() = default;

// Whether the fence can close is settled when this is called, not when the result is run. The
// returned function holds a plain pointer to the elector, so it must not outlive the manager.
std::function<kelp::Error()> Manager::LeadershipFence() const {
  if (!elector_) return [] { return kelp::Error(); };
  return [elector = elector_.get()] { return elector->CheckLeading(); };
}

// Once created the server is not replaced, so the reference stays valid as long as the manager.
// Start runs the server only if it exists by then, so call this before Start.
WebhookServer& Manager::GetWebhookServer() {
  std::lock_guard lock(mu_);
  if (!webhook_) {
    webhook_ = std::make_shared<WebhookServer>(WebhookServerOptions{.host = options_.webhookHost,
                                                                    .port = options_.webhookPort,
                                                                    .certDir = options_.webhookCertDir,
                                                                    .log = options_.logger.WithName("webhook")});
  }
  return *webhook_;
}

kelp::Error Manager::AddReadyzCheck(const std::string& name, healthz::Checker check) {
  return readiness_->Add(name, std::move(check));
}

std::shared_ptr<events::Recorder> Manager::GetEventRecorderFor(const std::string& component) {
  std::lock_guard lock(mu_);
  // Indexing inserts a null pointer for a new component, which the next lines fill. A repeated
  // call finds the existing recorder and does not queue it a second time.
  auto& recorder = recorders_[component];
  if (!recorder) {
    recorder = std::make_shared<events::EventRecorder>(*eventsRest_, component);
    // Queued with the parts that do not wait for the election, so events go out from a process
    // that is not leading too. Start copies this list once, so the recorder must be in it by then.
    afterCache_.push_back(recorder);
  }
  return recorder;
}

kelp::Error Manager::Add(std::shared_ptr<Runnable> runnable, bool leaderGated) {
  std::lock_guard lock(mu_);
  // Checked under the lock that Start holds while copying the lists, so a part is either copied or
  // refused, never silently dropped.
  if (started_) return kelp::Error::New("the manager has started already; parts can no longer be added");
  (leaderGated ? leaderGated_ : afterCache_).push_back(std::move(runnable));
  return {};
}

kelp::Error Manager::AddHealthzCheck(const std::string& name, healthz::Checker check) {
  return liveness_->Add(name, std::move(check));
}

kelp::Error Manager::AddController(const std::shared_ptr<Controller>& controller) {
  {
    // Held for this block only: Add below locks mu_ again, and a std::mutex locked twice by one
    // thread would deadlock.
    std::lock_guard lock(mu_);
    for (const auto& c : controllers_) {
      if (c->Name() == controller->Name()) {
        return kelp::Errorf(
            "controller with name {} already exists. Controller names must be unique "
            "to avoid multiple controllers reporting to the same metric",
            controller->Name());
      }
    }
    controllers_.push_back(controller);
  }
  // The check holds a plain pointer, which stays valid because controllers_ shares ownership of
  // the controller.
  if (kelp::Error err = AddHealthzCheck("controller-" + controller->Name(),
                                        [c = controller.get()](const http::Request&) { return c->Healthy(); })) {
    return err;
  }
  // Uses Add's default, so the controller waits for the election, and is refused once the manager
  // has started.
  return Add(std::make_shared<RunnableFunc>([controller](std::stop_token stop) { return controller->Start(stop); }));
}

kelp::Error Manager::Start(std::stop_token stop) {
  RunnableGroups groups({.gracefulShutdownTimeout = options_.gracefulShutdownTimeout});
  {
    // Released before the groups run, since Run blocks until the manager stops and a running part
    // that calls a method taking mu_ would otherwise hang.
    std::lock_guard lock(mu_);
    if (started_) return kelp::Error::New("the manager was already started");
    started_ = true;
    if (metrics_) groups.Add(kServers, metrics_);
    if (health_) groups.Add(kServers, health_);
    if (webhook_) groups.Add(kWebhook, webhook_);
    for (auto& r : afterCache_) groups.Add(kAfterCache, r);
    if (elector_) groups.Add(kElection, elector_);
    for (auto& r : leaderGated_) groups.Add(kLeaderGated, r);
  }
  // The cache as a part that stops with the manager but is not owned by the groups.
  Cache* cache = cache_.get();
  // The groups take shared pointers while the manager owns the cache through a unique one, so this
  // wrapper only refers to it. Passing on AwaitReady makes the later groups wait for the first
  // sync.
  struct CacheRunnable final : Runnable {
    explicit CacheRunnable(Cache& c) : cache(c) {}
    kelp::Error Start(std::stop_token s) override { return cache.Start(s); }
    kelp::Error AwaitReady(std::stop_token s) override { return cache.AwaitReady(s); }
    Cache& cache;
  };
  // Added last but started before the kAfterCache parts: the group number decides the place, not
  // the order of the Add calls.
  groups.Add(kCache, std::make_shared<CacheRunnable>(*cache));
  options_.logger.Info("Starting manager");
  kelp::Error err = groups.Run(stop);
  if (err) options_.logger.Error(err, "manager stopped with an error");
  return err;
}

}  // namespace kube::runtime
