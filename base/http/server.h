// A small HTTP/1.1 server (plain TCP or TLS) that serves a HandlerRegistry: keep-alive, a
// bounded request body, read and write time-outs, a small pool of I/O threads, handlers run on a
// bounded pool of their own (a slow handler never holds up reading, writing or TLS handshakes of
// other connections), and a stop that closes the listener and every open connection.
// When accepting fails (at the process's descriptor limit, EMFILE/ENFILE, or any other error)
// the server waits before the next accept, 5 ms doubling up to 1 s like Go's net/http, and
// logs at most one line per 10 s; it never spins.
//
//   HttpServer server({.address = ":8080"}, registry);
//   if (auto err = server.Listen()) ...;   // optional: binds early, server.port() is known
//   kelp::Error err = server.Start(stop);   // serves until stop is requested
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>

#include "base/error/error.h"
#include "base/http/handler_registry.h"
#include "base/http/tls_config.h"
#include "base/log/logger.h"
#include "base/runnable.h"

namespace kube::runtime::http {

struct ServerOptions {
  std::string address;            // "host:port", ":port"; port 0 picks a free port
  std::optional<TlsOptions> tls;  // serve TLS with these files (reloaded when they change)
  std::size_t maxBodyBytes = 4 << 20;
  // Time a client has to send a request's header, and again its body; also the longest a
  // kept-alive connection may sit idle.
  std::chrono::milliseconds readTimeout = std::chrono::seconds(30);
  // Time a client has to take the response.
  std::chrono::milliseconds writeTimeout = std::chrono::seconds(60);
  int threads = 2;         // I/O: accepting, TLS, reading and writing
  int handlerThreads = 4;  // running handlers; requests beyond wait in order
  log::Logger logger;      // certificate reloads, handler failures and failed accepts
  // Called on each failed accept the server backs off from (a metric counts them).
  std::function<void()> onAcceptBackoff;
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
  int Port() const;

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
