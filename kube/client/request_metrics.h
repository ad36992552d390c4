// The client's request metrics seam: every finished API request is reported to the process's
// observer, if one is installed. The runtime's metrics install one that feeds
// rest_client_requests_total and rest_client_request_duration_seconds.
#pragma once

#include <chrono>
#include <memory>
#include <string_view>

namespace kube::client {

class RequestMetrics {
 public:
  virtual ~RequestMetrics() = default;
  // One finished request: the HTTP method, the API server's host:port, the status code as text
  // ("<error>" when no answer arrived) and the time it took (for a watch: until the server
  // answered with its status line).
  virtual void Observe(std::string_view method, std::string_view host, std::string_view code,
                       std::chrono::duration<double> latency) = 0;
};

// Installs the process's observer (nullptr removes it). Meant for start-up.
void SetRequestMetrics(std::shared_ptr<RequestMetrics> metrics);
// The installed observer, or nullptr.
std::shared_ptr<RequestMetrics> GetRequestMetrics();

}  // namespace kube::client
