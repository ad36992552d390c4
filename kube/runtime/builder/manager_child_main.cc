// A manager with leader election, run as a child process by the end-to-end tests:
//   kube_runtime_manager_child <kubeconfig> <namespace-file> <marker-file> [writer | metrics=<address>]
// Creates <marker-file> once it leads, then runs until killed, until it loses the lease (exit
// status 1) or until SIGTERM (stops the manager, which releases the lease; exit status 0). As "writer" it uses a 4 s
// lease (3 s renew deadline, 0.5 s retry period) and, while it leads, counts up data.n of a ConfigMap named after the
// marker file through the manager's (fenced) client every 20 ms. With metrics=<address> it serves its metrics there.
#include <pthread.h>
#include <signal.h>
#include <chrono>

#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>

#include "kube/api/corev1.h"
#include "kube/client/config_loader.h"
#include "kube/runtime/builder/builder.h"

int main(int argc, char** argv) {
  const std::string mode = argc == 5 ? argv[4] : "";
  if (argc != 4 && !(argc == 5 && (mode == "writer" || mode.starts_with("metrics=")))) {
    std::fprintf(stderr, "usage: %s <kubeconfig> <namespace-file> <marker-file> [writer | metrics=<address>]\n",
                 argv[0]);
    return 2;
  }
  const bool writer = mode == "writer";
  std::string kubeconfig = argv[1];
  kube::client::LoadOptions load;
  load.env = [kubeconfig](const std::string& name) -> std::optional<std::string> {
    if (name == "KUBECONFIG") return kubeconfig;
    const char* v = std::getenv(name.c_str());
    return v ? std::optional<std::string>(v) : std::nullopt;
  };
  auto config = kube::client::LoadConfig(load);
  if (!config.ok()) {
    std::fprintf(stderr, "unable to get config: %s\n", config.error().message().c_str());
    return 1;
  }
  kube::runtime::ManagerOptions options{.leaderElection = true,
                                        .leaderElectionID = "leaderelection-e2e",
                                        .leaderElectionNamespaceFile = argv[2],
                                        .metricsBindAddress = "0",
                                        .healthProbeBindAddress = "0"};
  if (mode.starts_with("metrics=")) options.metricsBindAddress = mode.substr(8);
  if (writer) {
    options.leaderElectionID = "leaderelection-e2e-writer";
    options.leaseDuration = std::chrono::seconds(4);
    options.renewDeadline = std::chrono::seconds(3);
    options.retryPeriod = std::chrono::milliseconds(500);
  }
  auto mgr = kube::runtime::Manager::New(*config, std::move(options));
  if (!mgr.ok()) {
    std::fprintf(stderr, "unable to start manager: %s\n", mgr.error().message().c_str());
    return 1;
  }
  std::string marker = argv[3];
  if (writer) {
    std::string ns;
    std::ifstream(argv[2]) >> ns;
    kube::runtime::Client& client = (*mgr)->GetClient();
    (void)(*mgr)->Add(std::make_shared<kube::runtime::RunnableFunc>([&client, ns, marker](std::stop_token stop) {
      kube::api::corev1::ConfigMap cm;
      cm.metadata.namespace_ = ns;
      cm.metadata.name = std::filesystem::path(marker).filename().string();
      cm.data["n"] = "0";
      (void)client.Create(cm);
      for (int n = 1; !stop.stop_requested(); ++n) {
        cm.data["n"] = std::to_string(n);
        if (kelp::Error err = client.Update(cm)) std::fprintf(stderr, "write refused: %s\n", err.message().c_str());
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
      return kelp::Error();
    }));
  }
  (void)(*mgr)->Add(std::make_shared<kube::runtime::RunnableFunc>([marker](std::stop_token stop) {
    std::ofstream(marker) << "leading\n";
    std::mutex mu;
    std::condition_variable_any cv;
    std::unique_lock lock(mu);
    cv.wait(lock, stop, [] { return false; });
    return kelp::Error();
  }));
  // SIGTERM stops the manager; it is taken by sigwait on a thread of its own.
  sigset_t term;
  sigemptyset(&term);
  sigaddset(&term, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &term, nullptr);
  std::stop_source stop;
  std::thread([term, &stop] {
    int sig = 0;
    if (sigwait(&term, &sig) == 0) stop.request_stop();
  }).detach();
  kelp::Error err = (*mgr)->Start(stop.get_token());
  if (err) {
    std::fprintf(stderr, "problem running manager: %s\n", err.message().c_str());
    return 1;
  }
  return 0;
}
