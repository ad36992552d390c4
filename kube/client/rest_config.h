// The connection settings of one API server: where it is, how to trust it, who we are.
// Built by the loaders in config_loader.h (in-cluster or kubeconfig); consumed by RestClient.
// Certificates and keys are held as PEM text: files named by a kubeconfig are read while loading,
// so that a missing file is reported at start and not at the first request. Only the token file
// stays a path, because service-account tokens rotate.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kube::client {

// An exec credential plugin (client.authentication.k8s.io) from a kubeconfig user.
struct ExecConfig {
  std::string apiVersion;  // client.authentication.k8s.io/v1 or /v1beta1
  std::string command;
  std::vector<std::string> args;
  std::vector<std::pair<std::string, std::string>> env;  // added to the process environment
  std::string installHint;
  bool provideClusterInfo = false;
  std::string interactiveMode;  // Never, IfAvailable, Always; the controller never prompts
};

struct TlsConfig {
  bool insecure = false;   // insecure-skip-tls-verify: only when a kubeconfig asks for it
  std::string serverName;  // tls-server-name: name to verify instead of the host's
  std::string caPem;       // trusted roots; empty means the system's
  std::string clientCertPem;
  std::string clientKeyPem;  // secret
};

struct Config {
  std::string host;  // "https://host:port", optionally with a path prefix
  TlsConfig tls;
  std::string bearerToken;      // secret
  std::string bearerTokenFile;  // re-read when it changes (rotating service-account tokens)
  std::string username;
  std::string password;  // secret
  std::optional<ExecConfig> exec;
  std::string proxyUrl;  // empty: the proxy environment variables decide
  // Client-side rate limit; 0 means the default of 20 requests per second with bursts of 30.
  double qps = 0;
  int burst = 0;
  std::chrono::milliseconds connectTimeout{10'000};
  std::chrono::milliseconds requestTimeout{60'000};  // per request; never applied to watches
  std::string userAgent;                             // empty: "kelp-ctrl/<version>"
  // The namespace of the current context, or of the pod's service account in a cluster.
  std::string namespace_;
  // Where the settings came from, for messages: "in-cluster" or the kubeconfig files.
  std::string source;
};

inline constexpr double kDefaultQPS = 20;
inline constexpr int kDefaultBurst = 30;

// A description of the configuration for logs: every secret is shown only as "<redacted>".
std::string DescribeConfig(const Config& config);

}  // namespace kube::client
