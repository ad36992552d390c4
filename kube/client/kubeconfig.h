// Kubeconfig files: parsing, merging several files by client-go's first-wins rules, and turning
// the current context into a Config.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/error/result.h"
#include "kube/client/rest_config.h"

namespace kube::client {

struct KubeconfigCluster {
  std::string server;
  std::string certificateAuthority;      // a path, made absolute against its file
  std::string certificateAuthorityData;  // decoded PEM
  bool insecureSkipTlsVerify = false;
  std::string tlsServerName;
  std::string proxyUrl;
  std::string origin;  // the file that defined it
};

struct KubeconfigUser {
  std::string clientCertificate;
  std::string clientCertificateData;
  std::string clientKey;
  std::string clientKeyData;
  std::string token;
  std::string tokenFile;
  std::string username;
  std::string password;
  std::optional<ExecConfig> exec;
  std::string origin;
};

struct KubeconfigContext {
  std::string cluster;
  std::string user;
  std::string namespace_;
  std::string origin;
};

struct Kubeconfig {
  std::map<std::string, KubeconfigCluster> clusters;
  std::map<std::string, KubeconfigUser> users;
  std::map<std::string, KubeconfigContext> contexts;
  std::string currentContext;
  std::vector<std::string> files;  // the files read, in precedence order
};

// Parses one kubeconfig file. Relative paths inside it are resolved against its directory and
// "-data" fields are base64-decoded. Errors name the file and the bad entry.
kelp::Result<Kubeconfig> LoadKubeconfigFile(const std::string& path);

// Parses and merges the files in precedence order: the first file that names a cluster, user or
// context defines it entirely, and the first non-empty current-context wins. Files that do not
// exist are skipped; a file that exists but cannot be read or parsed is an error.
kelp::Result<Kubeconfig> LoadKubeconfigFiles(const std::vector<std::string>& paths);

// The Config of a context (empty: the current context). Reads the certificate files it names.
// Errors name the missing or bad entry and the file it came from.
kelp::Result<Config> ConfigFromKubeconfig(const Kubeconfig& kubeconfig, const std::string& context = {});

}  // namespace kube::client
