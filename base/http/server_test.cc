/*
 * Runs HttpServer over real loopback sockets and checks what a client sees: routing, keep-alive,
 * body limits, time-outs, shutdown, accept back-off and TLS certificate rotation. RunningServer
 * binds in its constructor, then runs Start on a second thread, so a test can connect as soon as
 * the object exists. Requests travel as raw bytes through RawConnection, or through TlsGet for
 * TLS, and reach the handlers built by testHandlers. Stop requests the shutdown and hands back
 * Start's result, which the tests expect to be no error. The TLS tests share a fixture that keeps
 * the certificate files in a temporary directory.
 */
#include "base/http/server.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <future>
#include <optional>
#include <thread>

#include "base/http/testing/certs.h"
#include "base/http/testing/client.h"
#include "base/log/recording_sink.h"

namespace kube::runtime::http {
namespace {

using testing::RawConnection;
using namespace std::chrono_literals;

// Runs a server on a loopback port for the duration of a test.
class RunningServer {
 public:
  // Listen runs here on the caller's thread, so Port() is known before any test code uses it. When
  // it fails, Start is not launched and done_ stays without a task, which Stop checks for.
  RunningServer(ServerOptions options, std::shared_ptr<HandlerRegistry> handlers)
      : server_(std::move(options), std::move(handlers)) {
    listenError_ = server_.Listen();
    if (!listenError_) {
      done_ = std::async(std::launch::async, [this] { return server_.Start(stop_.get_token()); });
    }
  }
  ~RunningServer() { (void)Stop(); }  // tests that care call Stop() themselves

  int Port() const { return server_.Port(); }
  const kelp::Error& ListenError() const { return listenError_; }
  // Requests the stop and returns Start's result (an error if it did not return in time).
  kelp::Error Stop() {
    // The future is invalid when listening failed and also after an earlier Stop took the result.
    // In the second case listenError_ holds no error, so the destructor's repeated call does
    // nothing.
    if (!done_.valid()) return listenError_;
    stop_.request_stop();
    // A time-out leaves the future valid, so a later Stop waits again rather than losing the
    // result.
    if (done_.wait_for(10s) != std::future_status::ready) return kelp::Error::New("still running");
    return done_.get();
  }

 private:
  // Order matters: members are destroyed in reverse, and a future from std::async waits for its
  // task when destroyed. With done_ last, Start has returned before stop_ and server_ go away.
  HttpServer server_;
  kelp::Error listenError_;
  std::stop_source stop_;
  std::future<kelp::Error> done_;
};

// The two debug prefixes overlap on purpose, so that a path under /debug/pprof/ matches both and
// shows which handler is chosen. /hello allows two methods, which gives the 405 case an Allow list
// to check.
std::shared_ptr<HandlerRegistry> testHandlers() {
  auto h = std::make_shared<HandlerRegistry>();
  h->Handle("/hello", [](const Request& r) { return Response::Text(200, "hello " + r.method); }, {"GET", "HEAD"});
  h->Handle("/echo", [](const Request& r) { return Response::Text(200, r.body); }, {"POST"});
  // Writes the parsed query back as text, so decoding can be checked from outside: a=1&b=x%20y&c
  // comes back as a=1;b=x y;c=; with a key that has no value shown as empty.
  h->Handle("/query", [](const Request& r) {
    std::string out;
    for (const auto& [k, v] : r.query) out += k + "=" + v + ";";
    return Response::Text(200, r.path + "?" + out);
  });
  h->HandlePrefix("/debug/", [](const Request& r) { return Response::Text(200, "debug " + r.path); });
  h->HandlePrefix("/debug/pprof/", [](const Request& r) { return Response::Text(200, "pprof " + r.path); });
  return h;
}

// Port 0 gives each server a free port of its own, so tests never compete for a fixed one; clients
// ask Port() for the real number.
ServerOptions loopback() {
  ServerOptions o;
  o.address = "127.0.0.1:0";
  return o;
}

// /hello/ and /debug both give 404: an exact path does not match with a slash added, and a prefix
// does not match without its final slash. /debug/pprof/heap fits two prefixes and must reach the
// longer one. A request line with a full URL is refused with 400.
TEST(HttpServerTest, RoutesByPathAndMethod) {
  RunningServer server(loopback(), testHandlers());
  ASSERT_FALSE(server.ListenError()) << server.ListenError().message();
  struct Case {
    std::string request;
    int status;
    std::string body;
  } cases[] = {
      {"GET /hello HTTP/1.1\r\nHost: x\r\n\r\n", 200, "hello GET"},
      {"HEAD /hello HTTP/1.1\r\nHost: x\r\n\r\n", 200, ""},
      {"GET http://x/hello HTTP/1.1\r\nHost: x\r\n\r\n", 400, "400 Bad Request\n"},
      {"GET /missing HTTP/1.1\r\nHost: x\r\n\r\n", 404, "404 page not found\n"},
      {"GET /hello/ HTTP/1.1\r\nHost: x\r\n\r\n", 404, "404 page not found\n"},
      {"DELETE /hello HTTP/1.1\r\nHost: x\r\n\r\n", 405, "Method Not Allowed\n"},
      {"POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\n\r\nabcde", 200, "abcde"},
      {"GET /query?a=1&b=x%20y&c HTTP/1.1\r\nHost: x\r\n\r\n", 200, "/query?a=1;b=x y;c=;"},
      {"GET /debug/heap HTTP/1.1\r\nHost: x\r\n\r\n", 200, "debug /debug/heap"},
      {"GET /debug/pprof/heap HTTP/1.1\r\nHost: x\r\n\r\n", 200, "pprof /debug/pprof/heap"},
      {"GET /debug HTTP/1.1\r\nHost: x\r\n\r\n", 404, "404 page not found\n"},
  };
  // A new connection per case keeps a refused request, after which the server may close, from
  // spoiling the next case.
  for (const auto& c : cases) {
    RawConnection conn(server.Port());
    ASSERT_TRUE(conn.Send(c.request));
    auto res = conn.ReadResponse();
    ASSERT_TRUE(res) << c.request;
    EXPECT_EQ(res->status, c.status) << c.request;
    EXPECT_EQ(res->body, c.body) << c.request;
    // The Allow header must list the methods testHandlers registered for /hello.
    if (c.status == 405) {
      EXPECT_NE(res->head.find("Allow: GET, HEAD"), std::string::npos);
    }
  }
  EXPECT_FALSE(server.Stop());
}

// Sends three requests over one connection. The POST in the middle also shows that its body is
// consumed in full, since leftover bytes would be taken for the start of the third request.
TEST(HttpServerTest, KeepsConnectionsAlive) {
  RunningServer server(loopback(), testHandlers());
  RawConnection conn(server.Port());
  ASSERT_TRUE(conn.Send("GET /hello HTTP/1.1\r\nHost: x\r\n\r\n"));
  auto first = conn.ReadResponse();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->body, "hello GET");
  ASSERT_TRUE(conn.Send("POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 2\r\n\r\nok"));
  auto second = conn.ReadResponse();
  ASSERT_TRUE(second);
  EXPECT_EQ(second->body, "ok");
  // "Connection: close" is honoured.
  ASSERT_TRUE(conn.Send("GET /hello HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n"));
  ASSERT_TRUE(conn.ReadResponse());
  EXPECT_TRUE(conn.AwaitClosed());
}

TEST(HttpServerTest, AnswersExpectContinue) {
  RunningServer server(loopback(), testHandlers());
  RawConnection conn(server.Port());
  ASSERT_TRUE(conn.Send("POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\nExpect: 100-continue\r\n\r\n"));
  auto interim = conn.ReadResponse();
  ASSERT_TRUE(interim);
  EXPECT_EQ(interim->status, 100);
  // The body is held back until the interim 100 has arrived, so a server that waited silently for
  // the body would fail at the first read. The second read then gets the final response.
  ASSERT_TRUE(conn.Send("abc"));
  auto res = conn.ReadResponse();
  ASSERT_TRUE(res);
  EXPECT_EQ(res->body, "abc");
}

TEST(HttpServerTest, RefusesOversizeBodies) {
  ServerOptions o = loopback();
  o.maxBodyBytes = 1024;
  RunningServer server(o, testHandlers());
  {
    RawConnection conn(server.Port());  // declared length over the limit: refused at once
    // No body byte is sent, so the 413 can come only from the declared length of 10 MiB against
    // the limit of 1024.
    ASSERT_TRUE(conn.Send("POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 10485760\r\n\r\n"));
    auto res = conn.ReadResponse();
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 413);
    EXPECT_TRUE(conn.AwaitClosed());
  }
  {
    RawConnection conn(server.Port());  // chunked body growing over the limit
    // 3e8 is hexadecimal for 1000. The first chunk fits under 1024 and the second brings the total
    // to 2000, so the refusal has to come while the body is being read, with no length declared up
    // front.
    std::string chunk(1000, 'x');
    ASSERT_TRUE(
        conn.Send("POST /echo HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n"
                  "3e8\r\n" +
                  chunk + "\r\n3e8\r\n" + chunk + "\r\n0\r\n\r\n"));
    auto res = conn.ReadResponse();
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 413);
  }
  {
    RawConnection conn(server.Port());  // at the limit: accepted
    // The limit is inclusive: a body of exactly 1024 bytes passes.
    ASSERT_TRUE(conn.Send("POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 1024\r\n\r\n" + std::string(1024, 'y')));
    auto res = conn.ReadResponse();
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    EXPECT_EQ(res->body.size(), 1024u);
  }
}

// Covers the three ways to stall: a body with 10 of its 100 declared bytes, a header without its
// closing blank line, and a connection that sends nothing. All three are open before the first
// wait, so their 200 ms time-outs run side by side; 5 s is just a generous upper bound.
TEST(HttpServerTest, CutsOffSlowClients) {
  ServerOptions o = loopback();
  o.readTimeout = 200ms;
  RunningServer server(o, testHandlers());
  RawConnection stalledBody(server.Port());
  ASSERT_TRUE(stalledBody.Send("POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 100\r\n\r\n0123456789"));
  RawConnection stalledHeader(server.Port());
  ASSERT_TRUE(stalledHeader.Send("GET /hello HTTP/1.1\r\nHost: x\r\n"));
  RawConnection idle(server.Port());
  EXPECT_TRUE(stalledBody.AwaitClosed(5s));
  EXPECT_TRUE(stalledHeader.AwaitClosed(5s));
  EXPECT_TRUE(idle.AwaitClosed(5s));
  // The server still serves others.
  RawConnection fresh(server.Port());
  ASSERT_TRUE(fresh.Send("GET /hello HTTP/1.1\r\nHost: x\r\n\r\n"));
  auto res = fresh.ReadResponse();
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
}

TEST(HttpServerTest, StopClosesListenerAndConnections) {
  auto server = std::make_unique<RunningServer>(loopback(), testHandlers());
  int port = server->Port();
  RawConnection open(port);
  ASSERT_TRUE(open.Send("GET /hello HTTP/1.1\r\nHost: x\r\n\r\n"));
  ASSERT_TRUE(open.ReadResponse());
  // Stop returns after Start has, so the listener is already closed when the late client tries the
  // port. The open connection is idle under the default 30 s read time-out, so closing within 5 s
  // is due to the stop.
  EXPECT_FALSE(server->Stop());
  EXPECT_TRUE(open.AwaitClosed(5s));
  RawConnection late(port);
  EXPECT_FALSE(late.Connected());
}

TEST(HttpServerTest, ListenFailures) {
  RunningServer first(loopback(), testHandlers());
  ASSERT_FALSE(first.ListenError());
  ServerOptions taken;
  taken.address = "127.0.0.1:" + std::to_string(first.Port());
  // Built without RunningServer because the test calls Start itself. A default stop_token can
  // never be triggered, so a Start that went on to serve here would hang the test.
  HttpServer second(taken, testHandlers());
  kelp::Error err = second.Listen();
  EXPECT_TRUE(err);
  EXPECT_NE(err.message().find("unable to listen on 127.0.0.1:"), std::string::npos) << err.message();
  // Start reports the same failure without blocking.
  EXPECT_TRUE(second.Start(std::stop_token()));

  // The address has no colon, so it is neither "host:port" nor ":port" and Listen must reject it.
  HttpServer malformed({.address = "9443"}, testHandlers());
  EXPECT_TRUE(malformed.Listen());
}

TEST(HttpServerTest, ASlowHandlerHoldsUpNoOtherRequest) {
  auto handlers = testHandlers();
  std::promise<void> release;
  // A shared_future can be copied, so the handler holds its own copy by value and blocks on it
  // until the test sets the promise.
  std::shared_future<void> released = release.get_future().share();
  handlers->Handle("/slow",
                   [released](const Request&) {
                     released.wait();
                     return Response::Text(200, "slow");
                   },
                   {"GET"});
  ServerOptions o = loopback();
  o.threads = 1;  // one I/O thread: a handler run on it would hold up every connection
  // The slow handler occupies one of these threads and /hello needs the other; with a single one
  // /hello would rightly queue behind it.
  o.handlerThreads = 2;
  RunningServer server(o, handlers);
  RawConnection slow(server.Port());
  ASSERT_TRUE(slow.Send("GET /slow HTTP/1.1\r\nHost: x\r\n\r\n"));
  RawConnection fast(server.Port());
  ASSERT_TRUE(fast.Send("GET /hello HTTP/1.1\r\nHost: x\r\n\r\n"));
  auto res = fast.ReadResponse(2s);
  ASSERT_TRUE(res) << "a request waited for another connection's handler";
  EXPECT_EQ(res->body, "hello GET");
  // Released only after the fast answer was read, which proves that answer came while the slow
  // handler was still blocked. Reading the slow response before this point would time out.
  release.set_value();
  auto late = slow.ReadResponse();
  ASSERT_TRUE(late);
  EXPECT_EQ(late->body, "slow");
  EXPECT_FALSE(server.Stop());
}

// Uses up the process's descriptors under a lowered limit, but for `spare`; gives them back.
class DescriptorsUsedUp {
 public:
  explicit DescriptorsUsedUp(int spare) {
    ::getrlimit(RLIMIT_NOFILE, &old_);
    // Only the soft limit is lowered. The hard limit stays as it was, so the destructor may raise
    // the soft one again without privileges. The cap of 1024 also keeps the loop below short.
    rlimit low = old_;
    low.rlim_cur = std::min<rlim_t>(old_.rlim_cur, 1024);
    ::setrlimit(RLIMIT_NOFILE, &low);
    // dup needs no file of its own and returns -1 once the limit is reached, which ends the loop
    // with every descriptor below the limit taken.
    for (int fd; (fd = ::dup(STDERR_FILENO)) >= 0;) fds_.push_back(fd);
    for (int i = 0; i < spare && !fds_.empty(); ++i) Release();
  }
  ~DescriptorsUsedUp() {
    while (!fds_.empty()) Release();
    ::setrlimit(RLIMIT_NOFILE, &old_);
  }
  // Needs a non-empty fds_, since back() and pop_back() on an empty vector are undefined; both
  // callers check first.
  void Release() {
    ::close(fds_.back());
    fds_.pop_back();
  }

 private:
  rlimit old_{};
  std::vector<int> fds_;
};

// Adds user and system time of the whole process, all threads included, so the server's threads
// count although the test thread asks. For example, 1 s and 250000 µs give 1.25.
double processCpuSeconds() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// At the descriptor limit accepting fails at once, again and again: the server waits between
// attempts instead of spinning, counts and logs it (once), and serves the waiting connection
// once descriptors are free again.
TEST(HttpServerTest, BacksOffAtTheDescriptorLimit) {
  auto sink = std::make_shared<log::RecordingSink>();
  // Atomic because the server increments it from its own thread while the test polls it. It is
  // declared before the server, so it outlives the callback that refers to it.
  std::atomic<int> backoffs = 0;
  ServerOptions o = loopback();
  o.logger = log::Logger(sink);
  o.onAcceptBackoff = [&backoffs] { ++backoffs; };
  // UndefinedBehaviorSanitizer checks a virtual call's object the first time it meets the type,
  // with a pipe: without a free descriptor it would report the sink as invalid. Meet it now.
  o.logger.Error(kelp::Error::New("none"), "before the limit");
  o.logger.Info("before the limit");
  o.threads = 1;
  o.handlerThreads = 1;
  RunningServer server(o, testHandlers());
  ASSERT_FALSE(server.ListenError());
  {
    // Served once: every thread of the server runs before the descriptors run out.
    RawConnection first(server.Port());
    ASSERT_TRUE(first.Send("GET /hello HTTP/1.1\r\nHost: x\r\n\r\n"));
    ASSERT_TRUE(first.ReadResponse());
  }
  // Optional so that the connection can be opened while descriptors are scarce and still outlive
  // that scope, to be read once they are free again.
  std::optional<RawConnection> waiting;
  {
    DescriptorsUsedUp limit(1);  // room for the client's socket only
    // The client's socket takes the one spare descriptor. The kernel completes the connection in
    // the listen queue without an accept, so connecting and sending succeed while the server's
    // accept keeps failing.
    waiting.emplace(server.Port());
    ASSERT_TRUE(waiting->Connected());
    ASSERT_TRUE(waiting->Send("GET /hello HTTP/1.1\r\nHost: x\r\n\r\n"));
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (backoffs == 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
    ASSERT_GT(backoffs, 0);
    // Both readings start after the first back-off was seen, so start-up work is not counted.
    const double cpu = processCpuSeconds();
    const int before = backoffs;
    std::this_thread::sleep_for(1500ms);
    // 5 ms doubling: a handful of attempts in 1.5 s; a spinning server makes thousands and
    // burns the whole 1.5 s of CPU.
    const double used = processCpuSeconds() - cpu;
    ::testing::Test::RecordProperty("cpu_ms_in_1500ms_at_limit", std::to_string(static_cast<int>(used * 1000)));
    ::testing::Test::RecordProperty("accepts_in_1500ms_at_limit", std::to_string(backoffs - before));
    // With waits of 5, 10, 20, 40, 80, 160, 320 and 640 ms, retries fall at 5, 15, 35, 75, 155,
    // 315, 635 and 1275 ms: about 8 in the window. The next wait is 1 s and ends after it.
    EXPECT_LT(backoffs - before, 12);
    EXPECT_LT(used, 0.3);
  }
  // The descriptors are back, but the server may still be in a back-off wait of up to 1 s, so 5 s
  // leaves ample room.
  auto res = waiting->ReadResponse(5s);
  ASSERT_TRUE(res) << "the waiting connection was not served once descriptors were free";
  EXPECT_EQ(res->body, "hello GET");
  // Several accepts failed, yet one line is expected, as the server logs these at most once per 10
  // s.
  int logged = 0;
  for (const auto& e : sink->entries()) logged += e.msg == "unable to accept connections, retrying";
  EXPECT_EQ(logged, 1);
  EXPECT_FALSE(server.Stop());
}

class TlsServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test name keep tests that run at the same time out of each other's
    // files.
    dir_ = std::filesystem::temp_directory_path() / ("kelp-tls-" + std::to_string(::getpid()) + "-" +
                                                     ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
  }
  // Runs after the test body's locals are destroyed, so a RunningServer has stopped before its
  // certificate files disappear.
  void TearDown() override { std::filesystem::remove_all(dir_); }
  // The files are replaced one after the other, so for a moment certificate and key do not match.
  // Call it while no client is connecting, or a reload in between could fail and log an error.
  void install(const testing::TestCertificate& c) {
    testing::WriteFileAtomically(path("tls.crt"), c.certPem);
    testing::WriteFileAtomically(path("tls.key"), c.keyPem);
  }
  std::string path(const char* name) const { return (dir_ / name).string(); }
  // Fills in the paths without checking them, so a test can leave the files out to make loading
  // fail.
  ServerOptions tlsOptions() const {
    ServerOptions o = loopback();
    o.tls = TlsOptions{path("tls.crt"), path("tls.key")};
    return o;
  }
  std::filesystem::path dir_;
};

// Every read of the certificate files is reported with the certificate's expiry, a failed one
// without it: what the expiry metric and alert are fed from.
TEST_F(TlsServerTest, CertificateReadsReportTheExpiry) {
  install(testing::MakeSelfSignedCertificate("expiring"));
  std::vector<std::optional<std::chrono::system_clock::time_point>> reads;
  TlsOptions tls{path("tls.crt"), path("tls.key"),
                 [&reads](std::optional<std::chrono::system_clock::time_point> t) { reads.push_back(t); }};
  CertificateReloader reloader(tls, log::Logger());
  ASSERT_FALSE(reloader.Load());
  ASSERT_EQ(reads.size(), 1u);
  ASSERT_TRUE(reads[0]);
  const auto left = *reads[0] - std::chrono::system_clock::now();
  EXPECT_GT(left, std::chrono::hours(23));  // valid for a day
  EXPECT_LT(left, std::chrono::hours(25));

  testing::WriteFileAtomically(path("tls.crt"), "not a certificate");
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  (void)reloader.Current();
  // Current noticed the changed file and read it again exactly once; that failed read is reported
  // as an empty optional.
  ASSERT_EQ(reads.size(), 2u);
  EXPECT_FALSE(reads[1]);
}

TEST_F(TlsServerTest, ServesAndPicksUpRotatedCertificates) {
  auto first = testing::MakeSelfSignedCertificate("first");
  auto second = testing::MakeSelfSignedCertificate("second");
  install(first);
  auto sink = std::make_shared<log::RecordingSink>();
  ServerOptions options = tlsOptions();
  options.logger = log::Logger(sink);
  RunningServer server(options, testHandlers());
  // The certificate is self-signed, so the client is given the same certificate as its trust root.
  auto res = testing::TlsGet(server.Port(), first.certPem, "/hello");
  ASSERT_EQ(res.error, "");
  EXPECT_EQ(res.status, 200);
  EXPECT_EQ(res.body, "hello GET");
  EXPECT_EQ(res.peerCommonName, "first");

  // The server is not restarted: the next handshake must already present the new pair. The client
  // now trusts only the second certificate, so being served the old one would fail.
  install(second);
  res = testing::TlsGet(server.Port(), second.certPem, "/hello");
  ASSERT_EQ(res.error, "");
  EXPECT_EQ(res.peerCommonName, "second");

  // A half-done rotation (key not matching) keeps the last good pair in use, and the failure
  // is logged once, not on every connection.
  testing::WriteFileAtomically(path("tls.crt"), first.certPem);
  // Two connections meet the same broken pair, so that a log line per connection would show up as
  // a count of 2 below.
  for (int i = 0; i < 2; ++i) {
    res = testing::TlsGet(server.Port(), second.certPem, "/hello");
    ASSERT_EQ(res.error, "");
    EXPECT_EQ(res.peerCommonName, "second");
  }
  int errors = 0;
  for (const auto& e : sink->entries()) errors += e.error;
  EXPECT_EQ(errors, 1);
  // The other half arrives: the new pair is served.
  testing::WriteFileAtomically(path("tls.key"), first.keyPem);
  res = testing::TlsGet(server.Port(), first.certPem, "/hello");
  ASSERT_EQ(res.error, "");
  EXPECT_EQ(res.peerCommonName, "first");
  // A client that does not trust the certificate fails the handshake.
  EXPECT_NE(testing::TlsGet(server.Port(), second.certPem, "/hello").error, "");
  EXPECT_FALSE(server.Stop());
}

TEST_F(TlsServerTest, PlainClientGetsNoAnswer) {
  install(testing::MakeSelfSignedCertificate("x"));
  RunningServer server(tlsOptions(), testHandlers());
  RawConnection conn(server.Port());
  ASSERT_TRUE(conn.Send("GET /hello HTTP/1.1\r\nHost: x\r\n\r\n"));
  EXPECT_TRUE(conn.AwaitClosed());
}

// SetUp created an empty directory and nothing is installed, so loading has no files to read. The
// token can never request a stop, so Start returns here only because loading fails.
TEST_F(TlsServerTest, MissingCertificateFailsStart) {
  HttpServer server(tlsOptions(), testHandlers());
  kelp::Error err = server.Start(std::stop_token());
  ASSERT_TRUE(err);
  EXPECT_NE(err.message().find("unable to load tls certificate"), std::string::npos);
}

}  // namespace
}  // namespace kube::runtime::http
