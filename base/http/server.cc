/*
 * Serves HTTP over plain TCP or TLS on an Asio I/O context and runs the handlers on a separate
 * thread pool, so that a slow handler does not hold up socket work. Start binds, begins accepting
 * and blocks. An accepted socket becomes a Session, which loops through reading a header and body,
 * running the handler and writing the answer. Pending callbacks keep a session alive; the server
 * itself holds only weak pointers. A stop request closes the acceptor and the sessions, and Start
 * returns once the I/O context has no work left.
 */
#include "base/http/server.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <list>
#include <mutex>
#include <thread>
#include <vector>

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/url/parse.hpp>

#include "base/http/address.h"
#include "base/trace/trace.h"

namespace kube::runtime::http {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using Tcp = asio::ip::tcp;

constexpr std::size_t kHeaderLimit = 64 * 1024;

// Lets the server close a session without knowing whether its stream is plain or TLS.
class Connection {
 public:
  virtual ~Connection() = default;
  virtual void Close() = 0;
};

// What a connection needs of its server.
struct Shared {
  ServerOptions options;
  std::shared_ptr<const HandlerRegistry> handlers;
  std::atomic<bool> stopping = false;
  std::unique_ptr<asio::thread_pool> workers;  // runs the handlers; set before serving
};

// Runs the handler of req; a handler that throws is answered 500.
Response serve(const Shared& shared, const Request& req) {
  try {
    kube::trace::Span span(req.path, "http", {{"method", req.method}});
    return shared.handlers->Serve(req);
  } catch (const std::exception& e) {
    shared.options.logger.Error(kelp::Errorf("{}", e.what()), "http handler failed", {{"path", req.path}});
    return Response::Text(500, "internal server error\n");
  }
}

// Copies the parsed message into the handlers' own type. ok becomes false when the target is not a
// path with an optional query; path and query then stay empty.
Request toRequest(const bhttp::request<bhttp::string_body>& in, const std::string& remote, bool& ok) {
  Request r;
  r.method = std::string(in.method_string());
  r.target = std::string(in.target());
  for (const auto& f : in) r.headers.emplace_back(f.name_string(), f.value());
  r.body = in.body();
  r.remote = remote;
  auto url = boost::urls::parse_origin_form(in.target());
  ok = url.has_value();
  if (ok) {
    r.path = url->path();
    // A parameter without a value, as in "?watch", is kept with an empty one, so HasQuery still
    // finds it.
    for (auto p : url->params()) r.query.emplace_back(p.key, p.has_value ? p.value : "");
  }
  return r;
}

// One client connection. Its steps run on the strand its socket was accepted with, each starting
// the next from its completion callback, so the parser, buffer and response need no lock. It must
// be owned by a shared_ptr, because the callbacks hold one.
template <typename Stream>
class Session final : public Connection, public std::enable_shared_from_this<Session<Stream>> {
 public:
  // Plain connection.
  Session(Tcp::socket socket, std::shared_ptr<Shared> shared)
    requires std::is_same_v<Stream, beast::tcp_stream>
      : shared_(std::move(shared)), stream_(std::move(socket)) {}
  // TLS connection.
  Session(Tcp::socket socket, std::shared_ptr<Shared> shared, std::shared_ptr<asio::ssl::context> ctx)
    requires(!std::is_same_v<Stream, beast::tcp_stream>)
      : shared_(std::move(shared)), ctx_(std::move(ctx)), stream_(std::move(socket), *ctx_) {}

  // Sets remote_ before the first step is dispatched to the strand; it stays empty when the peer
  // is already gone.
  void Run() {
    boost::system::error_code ec;
    auto ep = lowest().socket().remote_endpoint(ec);
    if (!ec) remote_ = ep.address().to_string() + ":" + std::to_string(ep.port());
    asio::dispatch(stream_.get_executor(), [self = this->shared_from_this()] {
      if constexpr (std::is_same_v<Stream, beast::tcp_stream>) {
        self->readHeader();
      } else {
        self->lowest().expires_after(self->shared_->options.readTimeout);
        self->stream_.async_handshake(asio::ssl::stream_base::server, [self](beast::error_code ec) {
          if (ec) return self->shut();
          self->readHeader();
        });
      }
    });
  }

  void Close() override {
    // Called from the acceptor's strand, so the work moves to the strand that owns this socket.
    asio::post(stream_.get_executor(), [self = this->shared_from_this()] { self->shut(); });
  }

 private:
  beast::tcp_stream& lowest() { return beast::get_lowest_layer(stream_); }

  void shut() {
    boost::system::error_code ec;
    lowest().socket().shutdown(Tcp::socket::shutdown_both, ec);
    // Closing cancels the pending operation. Its callback gets an error, and the session is freed
    // once no callback holds it.
    lowest().socket().close(ec);
  }

  void readHeader() {
    // Checked before each request, so a kept-alive connection does not begin another one after a
    // stop.
    if (shared_->stopping) return shut();
    // A parser reads a single message, so each request gets a new one. buffer_ is kept, as it may
    // already hold the start of the next request.
    parser_.emplace();
    parser_->body_limit(shared_->options.maxBodyBytes);
    parser_->header_limit(kHeaderLimit);
    // On a kept-alive connection this also limits the idle wait for the next request. The body
    // gets a fresh timeout of its own.
    lowest().expires_after(shared_->options.readTimeout);
    bhttp::async_read_header(
        stream_, buffer_, *parser_,
        [self = this->shared_from_this()](beast::error_code ec, std::size_t) { self->onHeader(ec); });
  }

  void onHeader(beast::error_code ec) {
    // A Content-Length above the limit is already noticed here, before the body is read.
    if (ec == bhttp::error::body_limit) return refuse(413, "request body too large\n");
    if (ec == bhttp::error::header_limit) return refuse(431, "request header too large\n");
    if (ec) return shut();
    const auto& req = parser_->get();
    // Such a client may hold back the body until it sees this interim answer. The message is a
    // member because async_write needs it to live until the write completes.
    if (beast::iequals(req[bhttp::field::expect], "100-continue")) {
      continue_.emplace(bhttp::status::continue_, req.version());
      bhttp::async_write(stream_, *continue_, [self = this->shared_from_this()](beast::error_code ec, std::size_t) {
        if (ec) return self->shut();
        self->readBody();
      });
      return;
    }
    readBody();
  }

  void readBody() {
    if (parser_->is_done()) return handle();
    lowest().expires_after(shared_->options.readTimeout);
    bhttp::async_read(stream_, buffer_, *parser_, [self = this->shared_from_this()](beast::error_code ec, std::size_t) {
      if (ec == bhttp::error::body_limit) {
        return self->refuse(413, "request body too large\n");
      }
      if (ec) return self->shut();
      self->handle();
    });
  }

  // Hands the request to the handler pool; the answer is written back on the connection's
  // strand. The connection reads nothing more until then.
  void handle() {
    const auto& in = parser_->get();
    bool parsed = false;
    Request req = toRequest(in, remote_, parsed);
    // Taken out here so that the worker needs nothing from parser_, which belongs to the strand.
    const unsigned version = in.version();
    const bool head = in.method() == bhttp::verb::head;
    const bool keepAlive = in.keep_alive();
    if (!parsed) return write(Response::Text(400, "400 Bad Request\n"), version, keepAlive);
    // The I/O context keeps running (and the server does not return) while a handler runs.
    auto back = asio::prefer(stream_.get_executor(), asio::execution::outstanding_work.tracked);
    asio::post(*shared_->workers,
               [self = this->shared_from_this(), req = std::move(req), back, version, head, keepAlive]() mutable {
                 Response out = serve(*self->shared_, req);
                 // The client expects no body after a HEAD and would read one as the start of the
                 // next response.
                 if (head) out.body.clear();
                 asio::post(back, [self, out = std::move(out), version, keepAlive]() mutable {
                   // stopping is read again because a stop may have come while the handler ran.
                   self->write(std::move(out), version, keepAlive && !self->shared_->stopping);
                 });
               });
  }

  // Answers a request that was not read in full. The connection must close afterwards, because the
  // unread rest would be taken for the next request. The 11 is HTTP/1.1 in Beast's numbering.
  void refuse(int status, std::string body) { write(Response::Text(status, std::move(body)), 11, false); }

  void write(Response out, unsigned version, bool keepAlive) {
    response_.emplace(static_cast<bhttp::status>(out.status), version);
    // insert keeps repeated names, where set would replace the earlier one.
    for (auto& [k, v] : out.headers) response_->insert(k, v);
    response_->body() = std::move(out.body);
    response_->keep_alive(keepAlive);
    // Derives the Content-Length from the body, so it has to come after the body is assigned.
    response_->prepare_payload();
    lowest().expires_after(shared_->options.writeTimeout);
    bhttp::async_write(stream_, *response_,
                       [self = this->shared_from_this(), keepAlive](beast::error_code ec, std::size_t) {
                         if (ec || !keepAlive) return self->shut();
                         self->readHeader();
                       });
  }

  std::shared_ptr<Shared> shared_;
  std::shared_ptr<asio::ssl::context> ctx_;  // before stream_: the stream refers to it
  Stream stream_;
  beast::flat_buffer buffer_;
  std::optional<bhttp::request_parser<bhttp::string_body>> parser_;
  std::optional<bhttp::response<bhttp::empty_body>> continue_;
  std::optional<bhttp::response<bhttp::string_body>> response_;
  std::string remote_;
};

}  // namespace

// The server's state. Its callbacks hold a bare this, so it must outlive their running; Start
// joins the threads that run them before it returns.
struct HttpServer::Impl {
  std::shared_ptr<Shared> shared = std::make_shared<Shared>();
  asio::io_context ioc;
  // Accepting and shutting down run on the acceptor's strand, never at the same time.
  Tcp::acceptor acceptor{asio::make_strand(ioc)};
  std::optional<CertificateReloader> certs;

  std::mutex mu;
  bool listened = false;                             // guarded by mu
  kelp::Error listenError;                           // guarded by mu
  int port = 0;                                      // guarded by mu
  // Weak, so that a finished session is freed without waiting for the server; Accept drops the
  // expired entries.
  std::list<std::weak_ptr<Connection>> connections;  // guarded by mu

  // Backing off from failed accepts; on the acceptor's strand.
  asio::steady_timer acceptTimer{acceptor.get_executor()};
  std::chrono::milliseconds acceptDelay{0};
  std::chrono::steady_clock::time_point acceptLogged;  // the last line logged
  std::uint64_t acceptFailures = 0;                    // since that line

  kelp::Error Bind();
  void Accept();
  void AcceptFailed(const boost::system::error_code& ec);
  void Shutdown();
};

// Tries the candidate endpoints in order and keeps the first that opens, binds and listens. If
// none does, the last one's error is reported. Listen calls it with mu held, as it writes port.
kelp::Error HttpServer::Impl::Bind() {
  const std::string& address = shared->options.address;
  auto parsed = ParseListenAddress(address);
  if (!parsed.ok()) return parsed.error();
  if (!parsed->has_value()) return kelp::Errorf("address {}: serving is turned off", address);
  const ListenAddress& la = **parsed;
  boost::system::error_code ec;
  std::vector<Tcp::endpoint> candidates;
  if (la.host.empty()) {
    // With v6_only turned off, the IPv6 wildcard takes IPv4 clients too; the IPv4 one is the
    // fallback where IPv6 cannot be used.
    candidates = {Tcp::endpoint(asio::ip::address_v6::any(), la.port),
                  Tcp::endpoint(asio::ip::address_v4::any(), la.port)};
  } else if (auto ip = asio::ip::make_address(la.host, ec); !ec) {
    candidates = {Tcp::endpoint(ip, la.port)};
  } else {
    Tcp::resolver resolver(ioc);  // before serving starts: blocking is fine
    auto results = resolver.resolve(la.host, std::to_string(la.port), ec);
    if (ec) return kelp::Errorf("unable to resolve {}: {}", la.host, ec.message());
    for (const auto& r : results) candidates.push_back(r.endpoint());
  }
  for (const auto& ep : candidates) {
    acceptor.open(ep.protocol(), ec);
    if (ec) continue;
    if (ep.address().is_v6() && la.host.empty()) acceptor.set_option(asio::ip::v6_only(false), ec);
    // Lets a restarted process bind while old connections on the port are still in TIME_WAIT. A
    // failure to set an option is not fatal, as bind overwrites ec.
    acceptor.set_option(asio::socket_base::reuse_address(true), ec);
    acceptor.bind(ep, ec);
    if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (!ec) {
      // For port 0 the system picks the port, so the real one is read back.
      port = acceptor.local_endpoint().port();
      return {};
    }
    // A separate code keeps ec for the final message. The acceptor must be closed before the next
    // candidate can open it.
    boost::system::error_code ignored;
    acceptor.close(ignored);
  }
  return kelp::Errorf("unable to listen on {}: {}", address, ec.message());
}

// Takes one connection and then calls itself again, so one accept is pending at a time. The new
// socket gets its own strand, while this callback runs on the acceptor's.
void HttpServer::Impl::Accept() {
  acceptor.async_accept(asio::make_strand(ioc), [this](boost::system::error_code ec, Tcp::socket socket) {
    // Returning without another accept after a shutdown lets the I/O context run out of work.
    if (ec == asio::error::operation_aborted || !acceptor.is_open()) return;
    if (ec) return AcceptFailed(ec);
    acceptDelay = std::chrono::milliseconds(0);
    if (!shared->stopping) {
      std::shared_ptr<Connection> conn;
      if (certs) {
        // Current() is asked for each connection, and the session keeps the context it was given.
        auto s = std::make_shared<Session<beast::ssl_stream<beast::tcp_stream>>>(std::move(socket), shared,
                                                                                 certs->Current());
        s->Run();
        conn = s;
      } else {
        auto s = std::make_shared<Session<beast::tcp_stream>>(std::move(socket), shared);
        s->Run();
        conn = s;
      }
      // Shutdown runs on this same strand, so it cannot slip in between the stopping check and the
      // insertion and miss this session.
      std::lock_guard lock(mu);
      connections.remove_if([](const auto& w) { return w.expired(); });
      connections.push_back(conn);
    }
    Accept();
  });
}

// The pending connection stays in the listen backlog until a descriptor is free again; accepting
// at once would fail at once, so the server waits, as Go's net/http does.
void HttpServer::Impl::AcceptFailed(const boost::system::error_code& ec) {
  using std::chrono::milliseconds;
  // The delay goes 5, 10, 20 and so on to 640 ms, then stays at 1000. A successful accept resets
  // it to 0.
  acceptDelay = acceptDelay == milliseconds(0) ? milliseconds(5) : std::min(2 * acceptDelay, milliseconds(1000));
  ++acceptFailures;
  if (shared->options.onAcceptBackoff) shared->options.onAcceptBackoff();
  const auto now = std::chrono::steady_clock::now();
  // The first failure is logged at once. Later ones are only counted until ten seconds have
  // passed, and the next line carries their number.
  if (acceptLogged == std::chrono::steady_clock::time_point() || now - acceptLogged >= std::chrono::seconds(10)) {
    shared->options.logger.Error(kelp::Error::New(ec.message()), "unable to accept connections, retrying",
                                 {{"address", shared->options.address},
                                  {"failures", static_cast<std::int64_t>(acceptFailures)},
                                  {"delay", std::to_string(acceptDelay.count()) + "ms"}});
    acceptLogged = now;
    acceptFailures = 0;
  }
  acceptTimer.expires_after(acceptDelay);
  acceptTimer.async_wait([this](boost::system::error_code wait) {
    // wait is set when Shutdown cancels the timer. The acceptor check covers a timer that had
    // already expired by then, which cancel no longer stops.
    if (wait || !acceptor.is_open()) return;
    Accept();
  });
}

void HttpServer::Impl::Shutdown() {
  // Set before the sessions are closed, so that one finishing a write meanwhile does not read
  // another request.
  shared->stopping = true;
  boost::system::error_code ec;
  acceptor.close(ec);
  acceptTimer.cancel();
  std::lock_guard lock(mu);
  for (auto& w : connections) {
    if (auto c = w.lock()) c->Close();
  }
  connections.clear();
}

HttpServer::HttpServer(ServerOptions options, std::shared_ptr<const HandlerRegistry> handlers)
    : impl_(std::make_unique<Impl>()) {
  impl_->shared->options = std::move(options);
  impl_->shared->handlers = std::move(handlers);
}

HttpServer::~HttpServer() = default;

// Binds on the first call; later ones, including the one in Start, return that first outcome, even
// a failure. Calling it before Start makes the port known before Start blocks.
kelp::Error HttpServer::Listen() {
  std::lock_guard lock(impl_->mu);
  if (!impl_->listened) {
    impl_->listened = true;
    impl_->listenError = impl_->Bind();
  }
  return impl_->listenError;
}

// 0 until a Listen has succeeded.
int HttpServer::Port() const {
  std::lock_guard lock(impl_->mu);
  return impl_->port;
}

kelp::Error HttpServer::Start(std::stop_token stop) {
  if (auto err = Listen()) return err;
  const ServerOptions& opts = impl_->shared->options;
  if (opts.tls) {
    impl_->certs.emplace(*opts.tls, opts.logger);
    if (auto err = impl_->certs->Load()) return kelp::Errorf("unable to load tls certificate: {}", err);
  }
  // Must exist before a session can post a handler to it. No session runs before ioc.run() below.
  impl_->shared->workers = std::make_unique<asio::thread_pool>(std::max(1, opts.handlerThreads));
  impl_->Accept();
  // The callback runs on whichever thread requests the stop, or right here if that has already
  // happened, so it only queues Shutdown on the acceptor's strand.
  std::stop_callback onStop(stop,
                            [this] { asio::post(impl_->acceptor.get_executor(), [this] { impl_->Shutdown(); }); });
  std::vector<std::thread> pool;
  // Starts at 1 because the calling thread runs the context too: with threads at 4, three are
  // created.
  for (int i = 1; i < std::max(1, opts.threads); ++i) {
    pool.emplace_back([this] { impl_->ioc.run(); });
  }
  impl_->ioc.run();
  for (auto& t : pool) t.join();
  // Running handlers count as work of the I/O context, so their answers have been posted back
  // before run returns; this then ends the worker threads.
  impl_->shared->workers->join();
  return {};
}

}  // namespace kube::runtime::http
