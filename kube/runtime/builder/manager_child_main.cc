// A manager with leader election, run as a child process by the end-to-end tests:
//   kube_runtime_manager_child <kubeconfig> <namespace-file> <marker-file>
// Creates <marker-file> once it leads, then runs until killed or until it loses the lease
// (exit status 1).
#include <csignal>
#include <cstdio>
#include <fstream>
#include <condition_variable>
#include <mutex>
#include <stop_token>

#include "kube/client/config_loader.h"
#include "kube/runtime/builder/builder.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s <kubeconfig> <namespace-file> <marker-file>\n", argv[0]);
    return 2;
  }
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
  auto mgr = kube::runtime::Manager::New(*config, {.leaderElection = true,
                                                   .leaderElectionID = "leaderelection-e2e",
                                                   .leaderElectionNamespaceFile = argv[2],
                                                   .metricsBindAddress = "0",
                                                   .healthProbeBindAddress = "0"});
  if (!mgr.ok()) {
    std::fprintf(stderr, "unable to start manager: %s\n", mgr.error().message().c_str());
    return 1;
  }
  std::string marker = argv[3];
  (void)(*mgr)->Add(std::make_shared<kube::runtime::RunnableFunc>([marker](std::stop_token stop) {
    std::ofstream(marker) << "leading\n";
    std::mutex mu;
    std::condition_variable_any cv;
    std::unique_lock lock(mu);
    cv.wait(lock, stop, [] { return false; });
    return kelp::Error();
  }));
  std::stop_source never;
  kelp::Error err = (*mgr)->Start(never.get_token());
  if (err) {
    std::fprintf(stderr, "problem running manager: %s\n", err.message().c_str());
    return 1;
  }
  return 0;
}
