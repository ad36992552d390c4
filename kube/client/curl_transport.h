// Transport on libcurl: TLS verification on (unless the configuration turns it off), HTTP/2 when
// the server offers it, kept-alive connections reused across requests, connect time-outs, and
// the proxy from the configuration or the environment (HTTPS_PROXY, HTTP_PROXY, NO_PROXY and
// their lower-case forms). Thread-safe: each request borrows an idle connection handle.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "kube/client/rest_config.h"
#include "kube/client/transport.h"

namespace kube::client {

struct CurlTransportOptions {
  bool insecure = false;
  std::string serverName;  // verify the server under this name (and send it as SNI)
  std::string caPem;       // empty: the system's roots
  std::string proxyUrl;    // empty: from the environment
  std::chrono::milliseconds connectTimeout{10'000};
  std::string userAgent;

  static CurlTransportOptions FromConfig(const Config& config);
};

class CurlTransport : public Transport {
 public:
  explicit CurlTransport(CurlTransportOptions options);
  ~CurlTransport() override;
  CurlTransport(const CurlTransport&) = delete;
  CurlTransport& operator=(const CurlTransport&) = delete;

  kelp::Result<HttpResponse> Do(const HttpRequest& request) override;
  kelp::Result<int> Stream(const HttpRequest& request, const ChunkHandler& onChunk, std::stop_token stop) override;

 private:
  struct Handle;
  std::unique_ptr<Handle> borrow();
  void giveBack(std::unique_ptr<Handle> h);

  CurlTransportOptions options_;
  std::mutex mu_;
  std::vector<std::unique_ptr<Handle>> idle_;  // guarded by mu_
};

// The User-Agent of this program: "kelp-ctrl/<version> (<os>/<arch>) kubernetes-client".
std::string DefaultUserAgent();

}  // namespace kube::client
