// rootCmdRunE: the wiring of the controller manager, step by step.
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>

#include "api/v1/updatablepod_validation.h"
#include "api/v1/updatablepod_webhook.h"
#include "cli/framework.h"
#include "cli/signals/shutdown_signal.h"
#include "cmd/kelp-ctrl/host_port.h"
#include "cmd/kelp-ctrl/manager_logger.h"
#include "cmd/kelp-ctrl/root_cmd.h"
#include "controllers/updatablepod_controller.h"
#include "kube/client/config_loader.h"
#include "kube/runtime/healthz/healthz.h"
#include "kube/runtime/manager/manager.h"
#include "utils/validate/updatablepod_validator.h"

namespace kelp::cmd {

namespace {

// Writes KUBECONFIG; a value the environment cannot hold is refused rather than cut short.
kelp::Error setKubeconfigEnv(const std::string& value) {
  if (value.find('\0') != std::string::npos) return kelp::Error::New("setenv: invalid argument");
  if (::setenv("KUBECONFIG", value.c_str(), 1) != 0) {
    return kelp::Error::New(std::string("setenv: ") + std::strerror(errno));
  }
  return {};
}

// How long a stop signal waits for the manager to stop before the process ends.
constexpr std::chrono::seconds kManagerStopWait{15};

// Set once the manager has stopped.
class StoppedLatch {
 public:
  void Set() {
    std::lock_guard lock(mu_);
    set_ = true;
    cv_.notify_all();
  }
  void WaitFor(std::chrono::seconds timeout) {
    std::unique_lock lock(mu_);
    cv_.wait_for(lock, timeout, [this] { return set_; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool set_ = false;  // guarded by mu_
};

// The reconciler with the manager's client and scheme and the settings' options.
std::shared_ptr<controllers::UpdatablePodReconciler> newReconciler(const Program& program,
                                                                   const cli::Settings& settings,
                                                                   kube::runtime::Manager& mgr) {
  auto r = std::make_shared<controllers::UpdatablePodReconciler>();
  // The manager owns its client and outlives the reconciler's use of it.
  r->Client = std::shared_ptr<kube::runtime::Client>(std::shared_ptr<void>(), &mgr.GetClient());
  r->APIReader = std::shared_ptr<kube::runtime::Client>(std::shared_ptr<void>(), &mgr.GetAPIReader());
  r->Log = program.log.WithField("controller", "UpdatablePod");
  r->Scheme = program.scheme;
  r->Recorder = mgr.GetEventRecorderFor("kelp-ctrl");
  r->Requeue = settings.GetDuration("requeue");
  r->DryRun = false;
  r->Options.ForceRebuildOnAnnotations = settings.GetStringList("rebuild-annotations");
  r->Options.ForceRebuildOnLabels = settings.GetStringList("rebuild-labels");
  r->Options.RebuildSequentialDeletionOnLabels = settings.GetStringList("rebuild-sequentialdeletion-labels");
  r->Options.RebuildSequentialDeletionRequeue = settings.GetDuration("rebuild-sequentialdeletion-requeue");
  return r;
}

}  // namespace

kelp::Error rootCmdRunE(const Program& program, cli::Command& cmd, const std::vector<std::string>&) {
  const cli::Settings& settings = cli::CurrentSettings();

  auto webhookAddress = SplitHostPort(settings.GetString("webhooks-address"));
  if (!webhookAddress.ok()) {
    return kelp::Errorf("unable to split host:port: {}", webhookAddress.error());
  }
  auto webhookPort = Atoi(webhookAddress->port);
  if (!webhookPort.ok()) return kelp::Errorf("unable to convert port to int: {}", webhookPort.error());

  if (kelp::Error err = setKubeconfigEnv(settings.GetString("kubeconfig"))) {
    return kelp::Errorf("unable to set kubeconfig env: {}", err);
  }
  auto config = kube::client::LoadConfig();
  if (!config.ok()) return kelp::Errorf("unable to get config: {}", config.error());

  kube::runtime::ManagerOptions options;
  options.scheme = program.scheme;
  options.logger = NewManagerLogger(program.log);
  options.leaderElection = settings.GetBool("leaderelection-enabled");
  options.leaderElectionID = "leaderelection-" + cmd.Root().Name();
  options.metricsBindAddress = settings.GetString("metrics-address");
  options.healthProbeBindAddress = settings.GetString("health-address");
  options.webhookHost = webhookAddress->host;
  options.webhookPort = *webhookPort;
  options.webhookCertDir = settings.GetString("webhooks-cert-dir");
  auto mgr = kube::runtime::Manager::New(*config, std::move(options));
  if (!mgr.ok()) return kelp::Errorf("unable to start manager: {}", mgr.error());

  if (settings.GetBool("webhooks-enabled")) {
    kelp::v1::UpdatablePodAdmission admission{
        .ValidationEnabled = settings.GetBool("validation-enabled"),
        .RegisteredValidator = std::make_shared<kelp::validate::UpdatablePodValidator>()};
    if (kelp::Error err = kelp::v1::SetupWebhookWithManager(**mgr, std::move(admission))) {
      return kelp::Errorf("unable to create webhook {}: {}", "UpdatablePod", err);
    }
  }

  if (kelp::Error err = (*mgr)->AddReadyzCheck("ping", kube::runtime::healthz::Ping)) {
    return kelp::Errorf("unable to add ping to ready health probe: {}", err);
  }

  auto reconciler = newReconciler(program, settings, **mgr);
  if (kelp::Error err = controllers::UpdatablePodReconciler::SetupWithManager(reconciler, **mgr)) {
    return kelp::Errorf("unable to create controller {}: {}", "UpdatablePod", err);
  }

  program.log.Info("starting manager");
  // The first SIGINT or SIGTERM stops the manager; a second one ends the process at once. The
  // process ends once the manager has stopped (a leader has then handed its lock over), or
  // after kManagerStopWait at the latest.
  auto stopped = std::make_shared<StoppedLatch>();
  cli::AddShutdownHook([stopped] { stopped->WaitFor(kManagerStopWait); });
  cli::signals::ShutdownSignal shutdown;
  kelp::Error err = (*mgr)->Start(shutdown.token());
  stopped->Set();
  if (err) return kelp::Errorf("problem running manager: {}", err);
  return {};
}

}  // namespace kelp::cmd
