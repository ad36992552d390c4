// The HTTP seam of the client: RestClient talks to the API server only through Transport, so
// tests can substitute canned answers. CurlTransport (curl_transport.h) is the real one.
#pragma once

#include <chrono>
#include <functional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error/result.h"

namespace kube::client {

using Headers = std::vector<std::pair<std::string, std::string>>;

struct HttpRequest {
  std::string method;  // GET, POST, PUT, PATCH, DELETE
  std::string url;
  Headers headers;  // may hold an Authorization header: never log them
  std::string body;
  std::chrono::milliseconds timeout{0};  // for the whole exchange; 0: none (watches)
  // Streams: the exchange fails when no byte arrives for this long (a connection that went
  // silent: the peer or a middlebox dropped it without closing); 0: never.
  std::chrono::milliseconds silenceTimeout{0};
  std::string clientCertPem;  // per request, since exec plugins may rotate it
  std::string clientKeyPem;
};

struct HttpResponse {
  int status = 0;
  int httpVersion = 0;  // 1 or 2, as negotiated
  Headers headers;      // names in lower case
  std::string body;

  // The first header of that (lower-case) name, or "".
  std::string_view Header(std::string_view name) const;
};

// Called with the status and each part of a streamed body as it arrives; false ends the stream.
using ChunkHandler = std::function<bool(int status, std::string_view chunk)>;

class Transport {
 public:
  virtual ~Transport() = default;

  // One exchange; an error only when no complete answer arrived (connection failure, time-out,
  // truncated body). HTTP failure codes are answers, not errors.
  virtual kelp::Result<HttpResponse> Do(const HttpRequest& request) = 0;

  // Streams the answer's body to onChunk until the server ends it, onChunk returns false, or
  // stop is requested (noticed within about a second). Returns the HTTP status; an error when
  // the connection failed or broke off before the server ended the body.
  virtual kelp::Result<int> Stream(const HttpRequest& request, const ChunkHandler& onChunk, std::stop_token stop) = 0;
};

}  // namespace kube::client
