// Minimal blocking HTTP clients for tests of the server: raw bytes over loopback TCP, and a
// TLS request that reports the certificate the server presented.
#pragma once

#include <chrono>
#include <optional>
#include <string>

namespace kube::runtime::http::testing {

struct RawResponse {
  int status = 0;
  std::string head;  // status line and headers
  std::string body;
};

// One TCP connection to 127.0.0.1:port.
class RawConnection {
 public:
  explicit RawConnection(int port);
  ~RawConnection();
  RawConnection(const RawConnection&) = delete;
  RawConnection& operator=(const RawConnection&) = delete;

  bool Connected() const { return fd_ >= 0; }
  bool Send(const std::string& bytes);
  // Reads one response (headers and a Content-Length body). nullopt on time-out or close.
  std::optional<RawResponse> ReadResponse(std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // True when the server closes the connection within timeout (pending data is discarded).
  bool AwaitClosed(std::chrono::milliseconds timeout = std::chrono::seconds(10));

 private:
  bool fill(std::chrono::steady_clock::time_point deadline);
  int fd_ = -1;
  std::string buffer_;
};

struct TlsResult {
  std::string error;  // empty on success
  int status = 0;
  std::string body;
  std::string peerCommonName;
};

// GET path over TLS from 127.0.0.1:port, trusting only ca_pem and checking the name localhost.
TlsResult TlsGet(int port, const std::string& caPem, const std::string& path);

}  // namespace kube::runtime::http::testing
