// Running an exec credential plugin (client.authentication.k8s.io v1 and v1beta1) and reading
// the ExecCredential it prints.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "base/error/result.h"
#include "kube/client/rest_config.h"

namespace kube::client::internal {

struct ExecCredential {
  std::string token;  // secret
  std::string clientCertPem;
  std::string clientKeyPem;                                     // secret
  std::optional<std::chrono::system_clock::time_point> expiry;  // none: valid until a 401
};

// Cluster facts handed to plugins that ask for them (provideClusterInfo).
struct ExecClusterInfo {
  std::string server;
  std::string tlsServerName;
  bool insecure = false;
  std::string caPem;
};

// Parses the plugin's standard output. Errors never quote the output (it holds secrets).
kelp::Result<ExecCredential> ParseExecCredential(const std::string& output, const std::string& apiVersion);

// Runs the plugin with its arguments and environment (plus KUBERNETES_EXEC_INFO), standard input
// closed and standard error passed through, and parses what it prints. The plugin is killed when
// it runs longer than timeout or prints more than 1 MiB. Errors name the command.
kelp::Result<ExecCredential> RunExecPlugin(const ExecConfig& exec, const ExecClusterInfo& cluster,
                                           std::chrono::milliseconds timeout);

// RFC 3339 time ("2026-01-02T03:04:05Z", fractions and offsets allowed).
std::optional<std::chrono::system_clock::time_point> ParseRfc3339(const std::string& text);

}  // namespace kube::client::internal
