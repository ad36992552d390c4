/*
 * Creates the metrics and health servers and the callbacks that feed server metrics. Both
 * factories fill a handler registry and pass it to bound, which listens at once but does not
 * serve; the caller must still call Start. A server that is turned off is a successful result
 * holding nullptr, so callers check for an error first and for null second.
 */
#include "kube/runtime/manager/servers.h"

#include "kube/runtime/metrics/runtime_metrics.h"

namespace kube::runtime {
namespace {

// The name becomes the server label of the accept-backoff counter. If Listen fails, the server is
// destroyed here and only the error is returned.
kelp::Result<std::unique_ptr<http::HttpServer>> bound(std::string_view address, const char* name,
                                                      std::shared_ptr<http::HandlerRegistry> h) {
  http::ServerOptions options;
  options.address = std::string(address);
  options.onAcceptBackoff = AcceptBackoffCounter(name);
  auto server = std::make_unique<http::HttpServer>(std::move(options), std::move(h));
  if (kelp::Error err = server->Listen()) return err;
  return server;
}

}  // namespace

// The labels are looked up once, here. The returned function keeps references to the three
// metrics, which must live as long as it does.
std::function<void(std::optional<std::chrono::system_clock::time_point>)> CertificateReadRecorder(
    const std::string& server) {
  const auto& m = metrics::Runtime();
  metrics::Counter& reads = m.certwatcherReadCertificateTotal.WithLabelValues({server});
  metrics::Counter& errors = m.certwatcherReadCertificateErrorsTotal.WithLabelValues({server});
  auto& expiry = m.certwatcherCertificateExpirationTimestampSeconds.WithLabelValues({server});
  return [&reads, &errors, &expiry](std::optional<std::chrono::system_clock::time_point> notAfter) {
    reads.Inc();
    // No expiry means the read failed: it counts as a read and as an error, and the gauge keeps
    // its last value.
    if (!notAfter) {
      errors.Inc();
      return;
    }
    // Whole seconds since the epoch; a fraction is cut off, so 1000.9s is recorded as 1000.
    expiry.Set(
        static_cast<double>(std::chrono::duration_cast<std::chrono::seconds>(notAfter->time_since_epoch()).count()));
  };
}

std::function<void()> AcceptBackoffCounter(const std::string& server) {
  metrics::Counter& c = metrics::Runtime().httpServerAcceptBackoffsTotal.WithLabelValues({server});
  return [&c] { c.Inc(); };
}

kelp::Result<std::unique_ptr<http::HttpServer>> NewMetricsServer(std::string_view address,
                                                                 const metrics::Registry& registry) {
  if (address == "0") return std::unique_ptr<http::HttpServer>();
  if (address.empty()) address = ":8080";
  auto handlers = std::make_shared<http::HandlerRegistry>();
  // The registry is captured by reference and must outlive the server. Its text is built anew for
  // each request, so a scrape sees the current values.
  handlers->Handle(
      "/metrics",
      [&registry](const http::Request&) {
        return http::Response{200, {{"Content-Type", std::string(metrics::kTextContentType)}}, registry.ExposeText()};
      },
      {"GET", "HEAD"});
  auto server = bound(address, "metrics", std::move(handlers));
  if (!server.ok()) return kelp::Errorf("unable to start metrics server: {}", server.error());
  return server;
}

kelp::Result<std::unique_ptr<http::HttpServer>> NewHealthServer(
    std::string_view address, const std::shared_ptr<const healthz::Checks>& readiness,
    const std::shared_ptr<const healthz::Checks>& liveness) {
  // Unlike the metrics server, an empty address means off here, not a default port.
  if (address.empty() || address == "0") return std::unique_ptr<http::HttpServer>();
  auto handlers = std::make_shared<http::HandlerRegistry>();
  healthz::Install(*handlers, "/readyz", readiness);
  // Both liveness paths share one set of checks, so a check added to it shows up under each.
  healthz::Install(*handlers, "/healthz", liveness);
  healthz::Install(*handlers, "/livez", liveness);
  auto server = bound(address, "health", std::move(handlers));
  if (!server.ok()) return kelp::Errorf("unable to start health probe server: {}", server.error());
  return server;
}

}  // namespace kube::runtime
