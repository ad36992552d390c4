/*
 * Works out the authorization header and client certificate for the next request, starting from
 * the configuration and letting an exec plugin's answer replace parts of it. Get() and
 * Invalidate() share one mutex, which stays locked while the token file is read or the plugin
 * runs, so concurrent callers wait and then find the cached result.
 */
#include "kube/client/credentials.h"

#include "kube/client/internal/files.h"

namespace kube::client {
namespace {

constexpr std::chrono::minutes kTokenFileRefresh{1};
constexpr std::chrono::seconds kExecTimeout{60};

std::string basicAuth(const std::string& user, const std::string& password) {
  return "Basic " + internal::EncodeBase64(user + ":" + password);
}

std::string trim(std::string s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.pop_back();
  size_t i = 0;
  while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
  return s.substr(i);
}

}  // namespace

CredentialSource::CredentialSource(const Config& config, ExecRunner runner, Clock clock)
    : config_(config), runner_(std::move(runner)), clock_(std::move(clock)) {
  if (!runner_) {
    runner_ = [](const ExecConfig& e, const internal::ExecClusterInfo& c) {
      return internal::RunExecPlugin(e, c, kExecTimeout);
    };
  }
  if (!clock_) clock_ = [] { return std::chrono::system_clock::now(); };
}

kelp::Result<Credentials> CredentialSource::Get() {
  std::lock_guard lock(mu_);
  Credentials c;
  c.clientCertPem = config_.tls.clientCertPem;
  c.clientKeyPem = config_.tls.clientKeyPem;
  // One source is used, in this order: a token without a file, a token file, basic auth. With both
  // token and file, the file's content wins and the token is the fallback.
  if (!config_.bearerToken.empty() && config_.bearerTokenFile.empty()) {
    c.authorization = "Bearer " + config_.bearerToken;
  } else if (!config_.bearerTokenFile.empty()) {
    auto now = clock_();
    if (fileToken_.empty() || now - fileTokenRead_ >= kTokenFileRefresh) {
      auto token = internal::ReadFile(config_.bearerTokenFile);
      // A failed re-read keeps the token we have: the file may be in the middle of a rotation.
      if (token.ok() && !trim(*token).empty()) fileToken_ = trim(*std::move(token));
      if (fileToken_.empty()) fileToken_ = config_.bearerToken;
      // Set after a failed read too, so a held token is retried once a minute and not on each
      // call.
      fileTokenRead_ = now;
    }
    if (!fileToken_.empty()) c.authorization = "Bearer " + fileToken_;
  } else if (!config_.username.empty() || !config_.password.empty()) {
    c.authorization = basicAuth(config_.username, config_.password);
  }
  if (config_.exec) {
    if (!exec_ || (exec_->expiry && clock_() >= *exec_->expiry)) {
      internal::ExecClusterInfo info{config_.host, config_.tls.serverName, config_.tls.insecure, config_.tls.caPem};
      auto cred = runner_(*config_.exec, info);
      if (!cred.ok()) return kelp::Wrap(cred.error(), "unable to get credentials");
      exec_ = *std::move(cred);
    }
    if (!exec_->token.empty()) c.authorization = "Bearer " + exec_->token;
    // Certificate and key are replaced as a pair, so the plugin's certificate is not sent with the
    // configuration's key.
    if (!exec_->clientCertPem.empty()) {
      c.clientCertPem = exec_->clientCertPem;
      c.clientKeyPem = exec_->clientKeyPem;
    }
  }
  return c;
}

void CredentialSource::Invalidate() {
  std::lock_guard lock(mu_);
  exec_.reset();
  // The epoch makes the token look overdue; fileToken_ stays as the fallback if the re-read fails.
  fileTokenRead_ = {};
}

}  // namespace kube::client
