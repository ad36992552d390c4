// A small HTTP/1.1 server (plain TCP or TLS) that serves a HandlerRegistry: keep-alive, a
// bounded request body, read and write time-outs, a small thread pool, and a stop that closes
// the listener and every open connection.
//
//   HttpServer server({.address = ":8080"}, registry);
//   if (auto err = server.Listen()) ...;   // optional: binds early, server.port() is known
//   kelp::Error err = server.Start(stop);   // serves until stop is requested
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>

#include "kube/runtime/http/handler_registry.h"
#include "kube/runtime/http/tls_config.h"
#include "kube/runtime/log/logger.h"
#include "kube/runtime/runnable.h"
#include "utils/error/error.h"

namespace kube::runtime::http {

struct ServerOptions {
  std::string address;             // "host:port", ":port"; port 0 picks a free port
  std::optional<TlsOptions> tls;   // serve TLS with these files (reloaded when they change)
  std::size_t max_body_bytes = 4 << 20;
  // Time a client has to send a request's header, and again its body; also the longest a
  // kept-alive connection may sit idle.
  std::chrono::milliseconds read_timeout = std::chrono::seconds(30);
  // Time a client has to take the response.
  std::chrono::milliseconds write_timeout = std::chrono::seconds(60);
  int threads = 2;
  log::Logger logger;  // certificate reloads and handler failures
};

class HttpServer final : public Runnable {
 public:
  HttpServer(ServerOptions options, std::shared_ptr<const HandlerRegistry> handlers);
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Binds the listening socket (once; later calls return the first result). Fails when the
  // address is malformed or cannot be bound (for example, in use).
  kelp::Error Listen();
  // The bound port, 0 before Listen succeeded.
  int port() const;

  // Listens if not done yet, loads the TLS certificate, and serves until stop is requested;
  // then closes the listener and all connections and returns. Returns an error at once when
  // listening or loading the certificate fails. Call at most once, and keep the server alive
  // until it returns.
  kelp::Error Start(std::stop_token stop) override;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace kube::runtime::http
