/*
 * Builds a client Config from a pod's service-account files or, failing that, from kubeconfig
 * files. LoadConfig drives the choice: it tries InClusterConfig, then hands the list from
 * KubeconfigPaths to the kubeconfig loader. Environment reads go through the EnvLookup passed in,
 * so callers can substitute their own variables. An in-cluster failure is held back and shows up
 * only if no kubeconfig file was loaded either.
 */
#include "kube/client/config_loader.h"

#include <fmt/format.h>
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>

#include "kube/client/internal/files.h"
#include "kube/client/kubeconfig.h"

namespace kube::client {
namespace {

// The cast matters: passing a negative char to isspace is undefined behaviour. Input that is all
// whitespace is emptied by the first loop.
std::string trimSpace(std::string s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.pop_back();
  size_t i = 0;
  while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
  return s.substr(i);
}

kelp::Result<std::string> homeDir(const EnvLookup& env) {
  if (auto home = env("HOME")) return *home;
  // HOME unset (as under some service managers): ask the user database.
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf returns -1 when it has no fixed limit, hence the fallback size.
  std::string buf(size > 0 ? static_cast<size_t>(size) : 16384, '\0');
  passwd pw{};
  passwd* result = nullptr;
  int rc = getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &result);
  // A user without an entry gives rc 0 and a null result, so both are checked.
  if (rc != 0 || result == nullptr || result->pw_dir == nullptr) {
    return kelp::Error::New("could not get current user: no home directory in the user database");
  }
  // pw_dir points into buf, so the text must be copied out before buf goes away.
  return std::string(result->pw_dir);
}

}  // namespace

EnvLookup ProcessEnv() {
  return [](const std::string& name) -> std::optional<std::string> {
    const char* v = std::getenv(name.c_str());
    if (v == nullptr) return std::nullopt;
    return std::string(v);
  };
}

kelp::Result<Config> InClusterConfig(const EnvLookup& env, const InClusterPaths& paths) {
  std::string host = env("KUBERNETES_SERVICE_HOST").value_or("");
  std::string port = env("KUBERNETES_SERVICE_PORT").value_or("");
  if (host.empty() || port.empty()) {
    return kelp::Error::New(
        "unable to load in-cluster configuration, KUBERNETES_SERVICE_HOST and "
        "KUBERNETES_SERVICE_PORT must be defined");
  }
  auto token = internal::ReadFile(paths.tokenFile);
  if (!token.ok()) return kelp::Errorf("unable to load in-cluster token: {}", token.error());
  auto ca = internal::ReadFile(paths.caFile);
  if (!ca.ok()) return kelp::Errorf("unable to load in-cluster CA: {}", ca.error());
  Config cfg;
  bool ipv6 = host.find(':') != std::string::npos;
  cfg.host = ipv6 ? fmt::format("https://[{}]:{}", host, port) : fmt::format("https://{}:{}", host, port);
  cfg.tls.caPem = *std::move(ca);
  cfg.bearerToken = trimSpace(*std::move(token));
  cfg.bearerTokenFile = paths.tokenFile;
  cfg.source = "in-cluster";
  auto ns = internal::ReadFile(paths.namespaceFile);
  // The namespace file is optional, unlike the token and CA: an unreadable or blank one falls back
  // to "default".
  cfg.namespace_ = ns.ok() ? trimSpace(*std::move(ns)) : std::string();
  if (cfg.namespace_.empty()) cfg.namespace_ = "default";
  return cfg;
}

kelp::Result<std::vector<std::string>> KubeconfigPaths(const EnvLookup& env) {
  std::vector<std::string> paths;
  std::string list = env("KUBECONFIG").value_or("");
  if (!list.empty()) {
    size_t start = 0;
    while (start <= list.size()) {
      size_t colon = list.find(':', start);
      size_t len = colon == std::string::npos ? std::string::npos : colon - start;
      std::string p = list.substr(start, len);
      // Empty pieces and repeats are dropped, keeping the first position: "/a:/b::/a" gives /a,
      // /b.
      if (!p.empty() && std::find(paths.begin(), paths.end(), p) == paths.end()) paths.push_back(p);
      if (colon == std::string::npos) break;
      start = colon + 1;
    }
    return paths;
  }
  auto home = homeDir(env);
  if (!home.ok()) return home.error();
  paths.push_back(*home + "/.kube/config");
  return paths;
}

kelp::Result<Config> LoadConfig(const LoadOptions& options) {
  kelp::Error inClusterErr;
  // This must match the emptiness test in KubeconfigPaths, so that an empty KUBECONFIG counts as
  // unset in both.
  if (options.env("KUBECONFIG").value_or("").empty()) {
    auto inCluster = InClusterConfig(options.env, options.inCluster);
    if (inCluster.ok()) return inCluster;
    inClusterErr = inCluster.error();
  }
  auto paths = KubeconfigPaths(options.env);
  if (!paths.ok()) return paths.error();
  auto kubeconfig = LoadKubeconfigFiles(*paths);
  if (!kubeconfig.ok()) return kubeconfig.error();
  if (kubeconfig->files.empty()) {
    std::string listed;
    for (const auto& p : *paths) listed += (listed.empty() ? "" : ", ") + p;
    // Set only when the in-cluster attempt was made and failed.
    if (inClusterErr) {
      return kelp::Errorf(
          "invalid configuration: no configuration has been provided (no "
          "kubeconfig at {}; {})",
          listed, inClusterErr);
    }
    return kelp::Errorf(
        "invalid configuration: no configuration has been provided (no "
        "kubeconfig at {})",
        listed);
  }
  return ConfigFromKubeconfig(*kubeconfig, options.context);
}

}  // namespace kube::client
