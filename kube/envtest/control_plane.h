// A real local Kubernetes control plane (etcd, kube-apiserver, kube-controller-manager) for
// end-to-end tests, started by hack/controlplane/start.sh; optionally with kube-scheduler and
// simulated nodes whose kubelet kwok plays.
#pragma once

#include <string>
#include <vector>

#include "base/error/result.h"
#include "kube/envtest/process.h"

namespace kube::envtest {

// How a ControlPlane starts.
struct ControlPlaneOptions {
  // Simulated nodes kwok-node-0 ... kwok-node-(nodes-1), with kube-scheduler. With none, no
  // pod is ever scheduled, started or finally deleted unless the test does it.
  int nodes = 0;
  // Added to kube-apiserver's command line, e.g. "--watch-cache-sizes=pods#0" so that watches
  // of pods go to etcd and expire with its compaction.
  std::vector<std::string> apiserverArgs;
};

// How a server of the control plane is stopped before it is started again.
enum class Shutdown {
  kGraceful,  // SIGTERM: it closes its connections in order
  kKill,      // SIGKILL: it ends at once, as in a crash
};

class ControlPlane {
 public:
  using Options = ControlPlaneOptions;

  ControlPlane() = default;
  ControlPlane(const ControlPlane&) = delete;
  ControlPlane& operator=(const ControlPlane&) = delete;
  // Stops the control plane if it still runs.
  ~ControlPlane();

  // Starts the control plane in a new temporary state directory and waits until it serves.
  // A watchdog stops it if this process dies without calling Stop().
  kelp::Error Start(const Options& options = {});
  // Stops every process of the control plane; safe to call twice. Removes the state
  // directory unless KELP_KEEP_CONTROLPLANE is set.
  void Stop();

  // Restarts kube-apiserver with the same command line (etcd keeps the data) and waits until it
  // serves again. Every watch on the old server breaks.
  kelp::Error RestartAPIServer(Shutdown how = Shutdown::kGraceful);
  // Restarts etcd with the same command line and data directory and waits until it and
  // kube-apiserver serve again. Nothing written is lost.
  kelp::Error RestartEtcd(Shutdown how = Shutdown::kGraceful);
  // Compacts etcd's history up to its current revision, which it returns: a watch from an older
  // resource version of a resource the API server does not cache is then answered 410 Gone.
  kelp::Result<int64_t> CompactEtcd();
  // Stops kube-scheduler (only with simulated nodes): new pods that name no node stay Pending
  // until StartScheduler() runs the same scheduler again.
  kelp::Error StopScheduler();
  kelp::Error StartScheduler();

  // An admin (system:masters) kubeconfig for the control plane.
  const std::string& kubeconfig() const { return kubeconfig_; }
  // The API server's URL, https://127.0.0.1:PORT.
  const std::string& Server() const { return server_; }
  // The directory holding kubectl, kube-apiserver, kube-controller-manager and etcd.
  const std::string& BinDir() const { return binDir_; }
  // The state directory: pki/ (ca.crt, ca.key, ...), logs/, env.
  const std::string& StateDir() const { return stateDir_; }
  // The number of simulated nodes, named kwok-node-0 ... .
  int nodes() const { return nodes_; }

  // Runs kubectl with the admin kubeconfig; stdinData is passed to kubectl's standard input.
  kelp::Result<ProcessResult> Kubectl(const std::vector<std::string>& args, const std::string& stdinData = "") const;
  // Runs kubectl and fails unless it exits with status 0; returns its standard output.
  kelp::Result<std::string> MustKubectl(const std::vector<std::string>& args, const std::string& stdinData = "") const;

  // Creates a namespace with a fresh name starting with prefix and waits for its default
  // service account, so that pods can be created in it at once.
  kelp::Result<std::string> CreateNamespace(const std::string& prefix = "test");
  // Applies manifests (server-side) and, for custom resource definitions among them, waits
  // until they are established.
  kelp::Error Apply(const std::string& yaml) const;
  // Waits until the custom resource definition of this name is established and its kind is
  // served by discovery (at most 60 s).
  kelp::Error WaitForCRD(const std::string& name) const;
  kelp::Error ApplyFile(const std::string& path) const;

 private:
  // Runs hack/controlplane/scheduler.sh with action "stop" or "start".
  kelp::Error scheduler(const std::string& action);

  std::string stateDir_, kubeconfig_, server_, binDir_;
  int namespaces_ = 0;
  int nodes_ = 0;
  bool running_ = false;
};

// The source tree's root (from KELP_SOURCE_DIR, or the one this library was built from).
std::string SourceDir();
// The build tree's root (from KELP_BINARY_DIR, or the one this library was built in).
std::string BinaryDir();

}  // namespace kube::envtest
