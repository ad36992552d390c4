/*
 * Sums up the connection settings as one line for logs, replacing credentials by the kind of login
 * or by a marker.
 */
#include "kube/client/rest_config.h"

#include <fmt/format.h>

namespace kube::client {

std::string DescribeConfig(const Config& c) {
  auto secret = [](const std::string& s) { return s.empty() ? "" : "<redacted>"; };
  // The first match wins: with both a token and a username set, the answer is "token".
  std::string auth = !c.bearerToken.empty() || !c.bearerTokenFile.empty() ? "token"
                     : !c.username.empty()                                ? "basic"
                     : c.exec                                             ? "exec"
                     : !c.tls.clientCertPem.empty()                       ? "client-certificate"
                                                                          : "none";
  // A proxy URL can embed a user and password, so only its presence is shown.
  return fmt::format(
      "host={} source={} namespace={} auth={} insecure={} serverName={} proxy={} ca={} "
      "clientKey={}",
      c.host, c.source, c.namespace_, auth, c.tls.insecure, c.tls.serverName, c.proxyUrl.empty() ? "" : "<set>",
      c.tls.caPem.empty() ? "system" : "given", secret(c.tls.clientKeyPem));
}

}  // namespace kube::client
