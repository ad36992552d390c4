// The admission webhook server: HTTPS with the certificate and key read from a directory (and
// read again when they change), serving the handlers registered by path.
#pragma once

#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "base/error/error.h"
#include "base/http/handler_registry.h"
#include "base/http/server.h"
#include "base/log/logger.h"
#include "base/runnable.h"

namespace kube::runtime {

struct WebhookServerOptions {
  std::string host;  // "" listens on every interface
  int port = 0;      // 0 or less: 9443
  // Holds tls.crt and tls.key; "" means $TMPDIR (else /tmp) + "/k8s-webhook-server/serving-certs".
  std::string certDir;
  log::Logger log;
};

inline constexpr int kDefaultWebhookPort = 9443;

// The certificate directory used when none is given.
std::string DefaultWebhookCertDir();

class WebhookServer final : public Runnable {
 public:
  explicit WebhookServer(WebhookServerOptions options);

  // Serves handler at path. Registering a path twice is refused.
  kelp::Error Register(const std::string& path, http::Handler handler);

  // Listens, loads the certificate and serves until stop; fails at once when the address
  // cannot be bound or the certificate cannot be loaded.
  kelp::Error Start(std::stop_token stop) override;

  const WebhookServerOptions& options() const { return options_; }
  // The bound port once listening (0 before).
  int Port() const;

 private:
  WebhookServerOptions options_;
  std::shared_ptr<http::HandlerRegistry> registry_ = std::make_shared<http::HandlerRegistry>();
  mutable std::mutex mu_;
  std::set<std::string> paths_;               // guarded by mu_
  std::unique_ptr<http::HttpServer> server_;  // guarded by mu_
};

}  // namespace kube::runtime
