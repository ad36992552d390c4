/*
 * Fills in option defaults, collects POST handlers by path and serves them over TLS. The handler
 * registry is shared with the HTTP server that Start creates, so handlers registered before Start
 * are served by it. mu_ guards the registered paths and the server pointer.
 */
#include "kube/runtime/manager/webhook_server.h"

#include <cstdlib>

#include "kube/runtime/manager/servers.h"

namespace kube::runtime {

std::string DefaultWebhookCertDir() {
  const char* tmp = std::getenv("TMPDIR");
  // A TMPDIR that is set but empty counts as unset.
  std::string base = tmp && *tmp ? tmp : "/tmp";
  return base + "/k8s-webhook-server/serving-certs";
}

WebhookServer::WebhookServer(WebhookServerOptions options) : options_(std::move(options)) {
  // Defaults are written back, so options() shows the values really used.
  if (options_.port <= 0) options_.port = kDefaultWebhookPort;
  if (options_.certDir.empty()) options_.certDir = DefaultWebhookCertDir();
}

kelp::Error WebhookServer::Register(const std::string& path, http::Handler handler) {
  std::lock_guard lock(mu_);
  // Returns before touching the registry, so the first handler stays in place.
  if (!paths_.insert(path).second) return kelp::Error::New("can't register duplicate path: " + path);
  registry_->Handle(path, std::move(handler), {"POST"});
  options_.log.Info("Registering webhook", {{"path", path}});
  return {};
}

kelp::Error WebhookServer::Start(std::stop_token stop) {
  http::ServerOptions o;
  // A colon marks an IPv6 host, which needs brackets to set it apart from the port: "::1" gives
  // "[::1]:9443", and an empty host gives ":9443".
  bool ipv6 = options_.host.find(':') != std::string::npos;
  o.address = (ipv6 ? "[" + options_.host + "]" : options_.host) + ":" + std::to_string(options_.port);
  o.tls = http::TlsOptions{options_.certDir + "/tls.crt", options_.certDir + "/tls.key",
                           CertificateReadRecorder("webhook")};
  o.logger = options_.log;
  o.onAcceptBackoff = AcceptBackoffCounter("webhook");
  http::HttpServer* server = nullptr;
  {
    // Held only while the server is created. Start below blocks until the stop, and holding mu_
    // that long would block Port and Register.
    std::lock_guard lock(mu_);
    server_ = std::make_unique<http::HttpServer>(o, registry_);
    server = server_.get();
  }
  options_.log.Info("Starting webhook server",
                    {{"host", options_.host}, {"port", options_.port}, {"certDir", options_.certDir}});
  return server->Start(stop);
}

int WebhookServer::Port() const {
  std::lock_guard lock(mu_);
  return server_ ? server_->Port() : 0;
}

}  // namespace kube::runtime
