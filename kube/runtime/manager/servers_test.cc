/*
 * Tests both servers over real loopback connections. Each serving test creates a server on port 0,
 * runs it through Serving, and sends raw HTTP requests to the port the system picked. The
 * remaining tests only look at what the factories return for addresses that turn a server off, are
 * malformed or are already in use.
 */
#include "kube/runtime/manager/servers.h"

#include <gtest/gtest.h>

#include <future>

#include "base/http/testing/client.h"

namespace kube::runtime {
namespace {

using http::testing::RawConnection;
using namespace std::chrono_literals;

// Serves server until the end of the scope.
class Serving {
 public:
  // stop_ is declared before done_, so it exists when this initialiser takes its token. The server
  // is held by reference and must be declared before the Serving object.
  explicit Serving(http::HttpServer& s)
      : done_(std::async(std::launch::async, [&s, t = stop_.get_token()] { return s.Start(t); })) {}
  // Waiting after the stop keeps the server from being destroyed while Start still runs.
  ~Serving() {
    stop_.request_stop();
    done_.wait();
  }

 private:
  std::stop_source stop_;
  std::future<kelp::Error> done_;
};

// Opens a new connection for each request. When no response can be read, a default one is
// returned, so the caller's expectations fail instead of an empty optional being dereferenced.
http::testing::RawResponse get(int port, const std::string& target, const std::string& method = "GET") {
  RawConnection conn(port);
  conn.Send(method + " " + target + " HTTP/1.1\r\nHost: x\r\n\r\n");
  auto res = conn.ReadResponse();
  return res ? *res : http::testing::RawResponse{};
}

TEST(MetricsServerTest, ServesTheRegistry) {
  metrics::Registry registry;
  registry.NewCounter("test_total", "A test counter.").Inc(2);
  auto server = NewMetricsServer("127.0.0.1:0", registry);
  ASSERT_TRUE(server.ok()) << server.error().message();
  Serving serving(**server);
  int port = (*server)->Port();

  auto res = get(port, "/metrics");
  EXPECT_EQ(res.status, 200);
  EXPECT_EQ(res.body, "# HELP test_total A test counter.\n# TYPE test_total counter\ntest_total 2\n");
  EXPECT_NE(res.head.find("Content-Type: text/plain; version=0.0.4; charset=utf-8"), std::string::npos);
  // The path exists but is registered for GET and HEAD only, hence 405; unknown paths give 404.
  EXPECT_EQ(get(port, "/metrics", "POST").status, 405);
  EXPECT_EQ(get(port, "/").status, 404);
  EXPECT_EQ(get(port, "/readyz").status, 404);
}

TEST(MetricsServerTest, Addresses) {
  auto off = NewMetricsServer("0");
  ASSERT_TRUE(off.ok());
  // Turned off is a success with a null server, not an error.
  EXPECT_EQ(*off, nullptr);
  // A bare port without the colon is not accepted as an address.
  auto bad = NewMetricsServer("8080");
  ASSERT_FALSE(bad.ok());
  EXPECT_NE(bad.error().message().find("unable to start metrics server"), std::string::npos);
  // A port in use fails at creation.
  auto first = NewMetricsServer("127.0.0.1:0");
  ASSERT_TRUE(first.ok());
  // The first server is never started, yet its port is taken, which shows that creation alone
  // binds it.
  auto second = NewMetricsServer("127.0.0.1:" + std::to_string((*first)->Port()));
  EXPECT_FALSE(second.ok());
}

TEST(HealthServerTest, OffWhenEmptyOrZero) {
  auto checks = std::make_shared<healthz::Checks>();
  // Both values mean off for the health server, while an empty address gives the metrics server
  // its default port.
  for (const char* address : {"", "0"}) {
    auto server = NewHealthServer(address, checks);
    ASSERT_TRUE(server.ok());
    EXPECT_EQ(*server, nullptr) << address;
  }
}

TEST(HealthServerTest, AnswersLikeKubernetesHealthz) {
  auto checks = std::make_shared<healthz::Checks>();
  auto server = NewHealthServer("127.0.0.1:0", checks);
  ASSERT_TRUE(server.ok()) << server.error().message();
  Serving serving(**server);
  int port = (*server)->Port();

  // Without checks a stand-in "ping" passes.
  EXPECT_EQ(get(port, "/readyz").body, "ok");
  EXPECT_EQ(get(port, "/readyz?verbose").body, "[+]ping ok\nhealthz check passed\n");
  EXPECT_EQ(get(port, "/readyz/ping").body, "ok");

  // Checks added while serving.
  ASSERT_FALSE(checks->Add("ping", healthz::Ping));
  // Add returns an error, so false means the check was accepted. The text "down" appears only when
  // db is asked for by itself; the combined report withholds it.
  ASSERT_FALSE(checks->Add("db", [](const http::Request&) { return kelp::Error::New("down"); }));
  EXPECT_TRUE(checks->Add("ping", healthz::Ping)) << "duplicate names are refused";
  // A name containing a slash is refused.
  EXPECT_TRUE(checks->Add("a/b", healthz::Ping));

  struct Case {
    std::string target;
    int status;
    std::string body;
  } cases[] = {
      {"/readyz", 500, "[-]db failed: reason withheld\n[+]ping ok\nhealthz check failed\n"},
      {"/readyz/", 500, "[-]db failed: reason withheld\n[+]ping ok\nhealthz check failed\n"},
      {"/readyz?exclude=db", 200, "ok"},
      {"/readyz?exclude=db&verbose", 200, "[+]db excluded: ok\n[+]ping ok\nhealthz check passed\n"},
      {"/readyz?exclude=nope&exclude=db&verbose=1", 200,
       "[+]db excluded: ok\n[+]ping ok\nwarn: some health checks cannot be excluded: no matches "
       "for \"nope\"\nhealthz check passed\n"},
      {"/readyz/ping", 200, "ok"},
      {"/readyz/ping/", 200, "ok"},
      {"/readyz/db", 500, "internal server error: down\n"},
      {"/readyz/missing", 404, "404 page not found\n"},
      {"/healthz", 200, "ok"},
      {"/livez/ping", 200, "ok"},
      {"/healthz/db", 404, "404 page not found\n"},
      {"/metrics", 404, "404 page not found\n"},
  };
  for (const auto& c : cases) {
    auto res = get(port, c.target);
    EXPECT_EQ(res.status, c.status) << c.target;
    EXPECT_EQ(res.body, c.body) << c.target;
  }
}

}  // namespace
}  // namespace kube::runtime
