// The credentials a request carries: an Authorization header and/or a client certificate.
// Static tokens and certificates come from the Config; a token file is re-read at most once a
// minute (service-account tokens rotate); an exec plugin's credential is reused until it
// expires. After the server answers 401, Invalidate() makes the next Get() fetch afresh.
#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "base/error/result.h"
#include "kube/client/internal/exec_plugin.h"
#include "kube/client/rest_config.h"

namespace kube::client {

struct Credentials {
  std::string authorization;  // the Authorization header value, or empty; secret
  std::string clientCertPem;
  std::string clientKeyPem;  // secret
};

class CredentialSource {
 public:
  using Clock = std::function<std::chrono::system_clock::time_point()>;
  using ExecRunner =
      std::function<kelp::Result<internal::ExecCredential>(const ExecConfig&, const internal::ExecClusterInfo&)>;

  // runner defaults to RunExecPlugin with a one-minute limit; clock to the system clock.
  explicit CredentialSource(const Config& config, ExecRunner runner = {}, Clock clock = {});

  // The credentials for the next request. Thread-safe. Fails only when an exec plugin fails.
  kelp::Result<Credentials> Get();

  // Forget cached credentials (after a 401): the exec plugin runs again, the token file is
  // re-read.
  void Invalidate();

 private:
  Config config_;
  ExecRunner runner_;
  Clock clock_;
  std::mutex mu_;
  std::string fileToken_;                                  // guarded by mu_
  std::chrono::system_clock::time_point fileTokenRead_{};  // guarded by mu_
  std::optional<internal::ExecCredential> exec_;           // guarded by mu_
};

}  // namespace kube::client
