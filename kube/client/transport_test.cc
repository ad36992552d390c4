// CurlTransport and RestClient against a tiny HTTP server on 127.0.0.1: the answers a real
// network can give (keep-alive, non-JSON, truncated bodies, streams that break off, silence).
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <cstdlib>

#include <fmt/format.h>
#include <atomic>
#include <boost/json.hpp>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "kube/api/status_error.h"
#include "kube/client/curl_transport.h"
#include "kube/client/rest_client.h"

namespace kube::client {
namespace {

// Serves each connection on its own thread; handler answers one request by writing raw bytes
// and returns whether the connection stays open.
class LocalServer {
 public:
  using Handler = std::function<bool(int fd, const std::string& request)>;

  // Port 0 lets the kernel pick a free port, which getsockname then reads back for Url(). The
  // socket is already listening when the constructor returns, so a client may connect at once.
  explicit LocalServer(Handler handler) : handler_(std::move(handler)) {
    listen_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    if (bind(listen_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) std::abort();  // no loopback port
    listen(listen_, 16);
    socklen_t len = sizeof addr;
    getsockname(listen_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    // Started last, in the body, since the thread uses members declared after acceptor_, which are
    // all constructed by now.
    acceptor_ = std::thread([this] { acceptLoop(); });
  }

  // The order matters: once the acceptor is joined, workers_ can no longer grow and is safe to
  // walk without a lock. The listening socket is closed last because the acceptor polls it. A
  // handler that never returned would block here.
  ~LocalServer() {
    stopping_ = true;
    acceptor_.join();
    for (auto& t : workers_) t.join();
    close(listen_);
  }

  std::string Url() const { return fmt::format("http://127.0.0.1:{}", port_); }
  int Connections() const { return connections_; }
  bool Stopping() const { return stopping_; }
  std::vector<std::string> Requests() {
    std::lock_guard lock(mu_);
    return requests_;
  }

 private:
  void acceptLoop() {
    while (!stopping_) {
      pollfd p{listen_, POLLIN, 0};
      // The 50 ms limit bounds how long the loop takes to notice stopping_; a plain blocking
      // accept could hold up the destructor forever.
      if (poll(&p, 1, 50) <= 0) continue;
      int fd = accept(listen_, nullptr, nullptr);
      if (fd < 0) continue;
      ++connections_;
      workers_.emplace_back([this, fd] { serve(fd); });
    }
  }

  // Collects bytes until one whole request is buffered, hands it to the handler and keeps the
  // remainder for the next one. It ends when the handler returns false, the peer closes, reading
  // fails or the server stops.
  void serve(int fd) {
    std::string buffer;
    while (!stopping_) {
      size_t end = buffer.find("\r\n\r\n");
      if (end != std::string::npos) {
        size_t length = 0;
        size_t cl = buffer.find("Content-Length: ");
        // A match beyond the header end belongs to the body and is ignored. The 16 skips
        // "Content-Length: " itself; the match is case-sensitive, and without the header the body
        // counts as empty.
        if (cl != std::string::npos && cl < end) length = std::stoul(buffer.substr(cl + 16));
        // With the blank line found at 100 and a length of 14, the request is complete at 118
        // bytes: 100, 4 for the separator, 14 for the body.
        if (buffer.size() >= end + 4 + length) {
          std::string request = buffer.substr(0, end + 4 + length);
          buffer.erase(0, end + 4 + length);
          {
            // Recorded before the handler answers, so a client that has its answer will find the
            // request in Requests(). The lock is released before the handler runs, which may take
            // seconds.
            std::lock_guard lock(mu_);
            requests_.push_back(request);
          }
          if (!handler_(fd, request)) break;
          // Checks the buffer again before polling, as it may already hold the next request.
          continue;
        }
      }
      pollfd p{fd, POLLIN, 0};
      if (poll(&p, 1, 50) <= 0) continue;
      char buf[4096];
      ssize_t n = read(fd, buf, sizeof buf);
      if (n <= 0) break;
      buffer.append(buf, static_cast<size_t>(n));
    }
    close(fd);
  }

  Handler handler_;
  int listen_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<int> connections_{0};
  std::thread acceptor_;
  std::vector<std::thread> workers_;  // only touched by the acceptor until the destructor
  std::mutex mu_;
  std::vector<std::string> requests_;  // guarded by mu_
};

// Loops because a send may take only part of the data. MSG_NOSIGNAL turns writing to a closed
// connection into an error instead of a SIGPIPE that would kill the test process; the error just
// ends the sending.
void send(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n <= 0) return;
    data.remove_prefix(static_cast<size_t>(n));
  }
}

// The exact Content-Length tells the client where the body ends, so the connection can stay open
// for another request.
std::string answer(int status, std::string_view body, std::string_view type = "application/json") {
  return fmt::format("HTTP/1.1 {} X\r\nContent-Type: {}\r\nContent-Length: {}\r\n\r\n{}", status, type, body.size(),
                     body);
}

// The size is in hexadecimal: 26 bytes are announced as "1a". An empty string would yield
// "0\r\n\r\n", which ends the whole body.
std::string chunk(std::string_view s) { return fmt::format("{:x}\r\n{}\r\n", s.size(), s); }

// A chunked body has no announced length; only the zero-size chunk marks its end, which lets the
// client tell a finished stream from a broken one.
const char* kStreamHead = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n";

// Gives nullptr when RestClient::New fails. The token is a fixed text so that tests can look for
// it in requests and check its absence from errors.
std::unique_ptr<RestClient> clientFor(const LocalServer& server,
                                      std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
  Config cfg;
  cfg.host = server.Url();
  cfg.bearerToken = "s3cr3t";
  cfg.requestTimeout = timeout;
  cfg.connectTimeout = std::chrono::seconds(5);
  auto c = RestClient::New(cfg);
  return c.ok() ? *std::move(c) : nullptr;
}

const ResourceInfo kPods{"", "v1", "pods", "Pod", true};

bool contains(const std::string& s, std::string_view part) { return s.find(part) != std::string::npos; }

TEST(CurlTransportTest, ReusesConnectionAndNamesTheProgram) {
  LocalServer server([](int fd, const std::string&) {
    send(fd, answer(200, R"({"kind":"Pod","metadata":{"name":"web"}})"));
    return true;
  });
  auto client = clientFor(server);
  for (int i = 0; i < 3; ++i) {
    auto pod = client->Get(kPods, "default", "web");
    ASSERT_TRUE(pod.ok()) << pod.error().message();
    EXPECT_EQ(pod->at("metadata").at("name"), "web");
  }
  // Three requests over one accepted connection show that it was kept and reused.
  EXPECT_EQ(server.Connections(), 1);
  auto requests = server.Requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_TRUE(contains(requests[0], "GET /api/v1/namespaces/default/pods/web HTTP/1.1\r\n"));
  EXPECT_TRUE(contains(requests[0], "User-Agent: kelp-ctrl/"));
  EXPECT_TRUE(contains(requests[0], "Authorization: Bearer s3cr3t"));
}

TEST(CurlTransportTest, SendsBodies) {
  LocalServer server([](int fd, const std::string&) {
    send(fd, answer(201, R"({"kind":"Pod","metadata":{"uid":"u1"}})"));
    return true;
  });
  auto client = clientFor(server);
  auto created = client->Create(kPods, "d", boost::json::parse(R"({"kind":"Pod"})"));
  ASSERT_TRUE(created.ok()) << created.error().message();
  auto req = server.Requests().at(0);
  EXPECT_TRUE(contains(req, "POST /api/v1/namespaces/d/pods HTTP/1.1"));
  EXPECT_TRUE(contains(req, "Content-Type: application/json"));
  // The blank line in the pattern ties the JSON to the start of the body.
  EXPECT_TRUE(contains(req, "\r\n\r\n{\"kind\":\"Pod\"}"));
}

TEST(CurlTransportTest, BadAnswersAreErrorsNamingTheRequest) {
  struct Case {
    std::string name;
    std::string raw;  // what the server writes before closing
    std::string want;
  };
  // "truncated" promises 100 bytes but delivers 11 before the close, and "garbage" has no status
  // line; both fail as exchanges, so the error names the request. The other two are complete
  // answers that fail on their content or status.
  const std::vector<Case> cases = {
      {"non-json", answer(200, "<html>hello</html>", "text/html"), "unable to decode the answer"},
      {"truncated", "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n{\"kind\":\"Po", "GET http"},
      {"error-page", answer(500, "oops", "text/plain"), "an error on the server (\"oops\")"},
      {"garbage", "NOT HTTP AT ALL\r\n\r\n", "GET http"},
  };
  for (const auto& c : cases) {
    LocalServer server([&](int fd, const std::string&) {
      send(fd, c.raw);
      return false;
    });
    auto client = clientFor(server);
    auto pod = client->Get(kPods, "default", "web");
    ASSERT_FALSE(pod.ok()) << c.name;
    EXPECT_TRUE(contains(pod.error().message(), c.want)) << c.name << ": " << pod.error().message();
    EXPECT_FALSE(contains(pod.error().message(), "s3cr3t")) << c.name;
  }
}

TEST(CurlTransportTest, SilentServerTimesOut) {
  // Returning true keeps the connection open, so the client sees neither data nor a close and only
  // its 300 ms request timeout can end the call.
  LocalServer server([&](int, const std::string&) { return true; });  // never answers
  auto client = clientFor(server, std::chrono::milliseconds(300));
  auto start = std::chrono::steady_clock::now();
  auto pod = client->Get(kPods, "default", "web");
  // Five seconds leaves room for a slow machine yet stays below the 10 s that clientFor uses by
  // default.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  ASSERT_FALSE(pod.ok());
  EXPECT_TRUE(contains(pod.error().message(), "imeout") || contains(pod.error().message(), "timed out"))
      << pod.error().message();
}

TEST(CurlTransportTest, RefusedConnection) {
  int port = 0;
  {
    LocalServer gone([](int, const std::string&) { return false; });
    // Taking the port of a server that is then destroyed gives one where nothing should be
    // listening. Searching from the right skips the colon after "http".
    port = std::stoi(gone.Url().substr(gone.Url().rfind(':') + 1));
  }
  Config cfg;
  cfg.host = fmt::format("http://127.0.0.1:{}", port);
  auto client = *RestClient::New(cfg);
  auto pod = client->Get(kPods, "default", "web");
  ASSERT_FALSE(pod.ok());
  EXPECT_TRUE(contains(pod.error().message(), cfg.host + "/api/v1/namespaces/default/pods/web"));
}

TEST(CurlTransportTest, WatchDeliversEventsAsTheyArriveAndDetectsMidEventClose) {
  // Declared before the server, whose destructor joins the threads that still use them.
  std::mutex mu;
  std::condition_variable cv;
  bool firstSeen = false;
  LocalServer server([&](int fd, const std::string&) {
    send(fd, kStreamHead);
    send(fd, chunk(R"({"type":"ADDED","object":{"metadata":{"name":"a"}}})"
                   "\n"));
    // The wait is bounded so that a client which never delivers the event cannot block this
    // thread, and with it the server's destructor, forever.
    std::unique_lock lock(mu);
    // The client must see the first event before the server sends anything more.
    cv.wait_for(lock, std::chrono::seconds(5), [&] { return firstSeen; });
    // The chunk itself is well formed, but the JSON inside is cut off, so this event must not
    // reach the callback.
    send(fd, chunk(R"({"type":"MODIFIED","obj)"));
    return false;  // closes mid-event, without the final chunk
  });
  auto client = clientFor(server);
  std::vector<std::string> names;
  kelp::Error err = client->Watch(kPods, "", {}, [&](WatchEvent&& e) {
    names.emplace_back(e.object.at("metadata").at("name").as_string());
    std::lock_guard lock(mu);
    firstSeen = true;
    cv.notify_all();
    return true;
  });
  EXPECT_EQ(names, std::vector<std::string>{"a"});
  ASSERT_TRUE(err);
  EXPECT_TRUE(contains(err.message(), "watch pods")) << err.message();
}

TEST(CurlTransportTest, WatchEndsCleanlyWhenTheServerEndsIt) {
  LocalServer server([&](int fd, const std::string& request) {
    EXPECT_TRUE(contains(request, "watch=true"));
    send(fd, kStreamHead);
    send(fd, chunk(R"({"type":"BOOKMARK","object":{"metadata":{"resourceVersion":"5"}}})"
                   "\n"));
    // The zero-size chunk ends the body properly, which the watch must report as success even
    // though the connection stays open.
    send(fd, "0\r\n\r\n");
    return true;
  });
  auto client = clientFor(server);
  int events = 0;
  ListOptions o;
  o.timeoutSeconds = 1;
  kelp::Error err = client->Watch(kPods, "", o, [&](WatchEvent&&) {
    ++events;
    return true;
  });
  EXPECT_FALSE(err) << err.message();
  EXPECT_EQ(events, 1);
}

TEST(CurlTransportTest, WatchStopsWhenAsked) {
  LocalServer server([&](int fd, const std::string&) {
    send(fd, kStreamHead);
    return true;  // then silence, as a watch without changes
  });
  // If the 200 ms limit did apply, the watch would end long before the stop at 700 ms and miss the
  // lower bound below.
  auto client = clientFor(server, std::chrono::milliseconds(200));  // never applies to watches
  std::stop_source stop;
  std::thread stopper([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    stop.request_stop();
  });
  auto start = std::chrono::steady_clock::now();
  kelp::Error err = client->Watch(
      kPods, "", {}, [](WatchEvent&&) { return true; }, stop.get_token());
  auto took = std::chrono::steady_clock::now() - start;
  // Joined before the checks; destroying a thread that is still joinable would terminate the
  // program.
  stopper.join();
  EXPECT_FALSE(err) << err.message();
  // The clock starts after the stopper thread does, so slightly less than 700 ms may be measured;
  // 600 allows for that.
  EXPECT_GE(took, std::chrono::milliseconds(600));
  EXPECT_LT(took, std::chrono::seconds(5));
}

// A watch whose connection goes silent (no event, no bookmark, no end) fails once the silence
// outlasts its limit, naming it; the connection is not reused.
TEST(CurlTransportTest, ASilentWatchFailsAfterItsSilenceTimeout) {
  LocalServer server([&](int fd, const std::string&) {
    send(fd, kStreamHead);
    send(fd, chunk(R"({"type":"BOOKMARK","object":{"metadata":{"resourceVersion":"5"}}})"
                   "\n"));
    return true;  // then nothing, while the connection stays open
  });
  auto client = clientFor(server);
  ListOptions o;
  // Appears in the error text in seconds: 1500 ms becomes "1.5s".
  o.silenceTimeout = std::chrono::milliseconds(1500);
  int events = 0;
  auto start = std::chrono::steady_clock::now();
  kelp::Error err = client->Watch(kPods, "", o, [&](WatchEvent&&) {
    ++events;
    return true;
  });
  auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(events, 1);
  ASSERT_TRUE(err);
  EXPECT_TRUE(contains(err.message(), "nothing received for 1.5s")) << err.message();
  EXPECT_GE(took, std::chrono::milliseconds(1400));
  EXPECT_LT(took, std::chrono::seconds(10));
  // The next watch opens a connection of its own.
  kelp::Error again = client->Watch(kPods, "", o, [](WatchEvent&&) { return true; });
  // The second watch meets the same silence after its bookmark, so it fails as well.
  EXPECT_TRUE(again);
  EXPECT_EQ(server.Connections(), 2);
}

TEST(CurlTransportTest, UserAgentNamesProgramAndVersion) {
  // Searching backwards from position 0 can match only at the very start, which makes this a
  // prefix test.
  EXPECT_EQ(DefaultUserAgent().rfind("kelp-ctrl/", 0), 0u) << DefaultUserAgent();
  EXPECT_TRUE(contains(DefaultUserAgent(), "kubernetes-client"));
}

}  // namespace
}  // namespace kube::client
