// Finding the cluster connection by the standard rule:
//   1. KUBECONFIG empty or unset, and the process runs in a pod (KUBERNETES_SERVICE_HOST and
//      KUBERNETES_SERVICE_PORT set, service-account token readable): the in-cluster config;
//   2. otherwise the kubeconfig loading rules: the files KUBECONFIG lists (":"-separated, merged
//      first-wins), else ~/.kube/config, with HOME from the user database when it is unset.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/error/result.h"
#include "kube/client/rest_config.h"

namespace kube::client {

// Where a pod finds its service-account credentials. Tests point these elsewhere.
struct InClusterPaths {
  std::string tokenFile = "/var/run/secrets/kubernetes.io/serviceaccount/token";
  std::string caFile = "/var/run/secrets/kubernetes.io/serviceaccount/ca.crt";
  std::string namespaceFile = "/var/run/secrets/kubernetes.io/serviceaccount/namespace";
};

// The process environment as the loaders see it; nullopt for an unset variable.
using EnvLookup = std::function<std::optional<std::string>(const std::string& name)>;

// The real environment (getenv).
EnvLookup ProcessEnv();

// The in-cluster configuration. The error says what is missing: the two environment variables
// ("unable to load in-cluster configuration, KUBERNETES_SERVICE_HOST and KUBERNETES_SERVICE_PORT
// must be defined") or the token/CA file. The token is re-read from its file as it rotates.
kelp::Result<Config> InClusterConfig(const EnvLookup& env = ProcessEnv(), const InClusterPaths& paths = {});

// The kubeconfig files the loading rules consider, in precedence order.
kelp::Result<std::vector<std::string>> KubeconfigPaths(const EnvLookup& env = ProcessEnv());

struct LoadOptions {
  EnvLookup env = ProcessEnv();
  InClusterPaths inCluster;
  std::string context;  // a kubeconfig context other than the current one
};

// The configuration by the standard rule above. When neither source gives a usable
// configuration, the error names the kubeconfig problem (and the in-cluster one when tried).
kelp::Result<Config> LoadConfig(const LoadOptions& options = {});

}  // namespace kube::client
