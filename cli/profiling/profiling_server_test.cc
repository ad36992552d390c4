/*
 * Drives ProfilingServer over real loopback sockets and checks it from two sides: what a client
 * gets from its port and which log entries it writes. The fixture sends JSON entries to a
 * capturing sink, so that level, message and address can be compared one by one. Listening on port
 * 0 lets the kernel pick a free port, which Port then reports. Serving begins on another thread,
 * so the helpers poll with a deadline instead of expecting a result at once.
 */
#include "cli/profiling/profiling_server.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <future>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <boost/json.hpp>

#include "cli/log/json_formatter.h"
#include "cli/log/testing/capture_sink.h"
#include "cli/profiling/testing/fetch.h"

namespace kelp::cli::profiling {
namespace {

using testing::Fetch;
using ::testing::HasSubstr;
using namespace std::chrono_literals;

class ProfilingServerTest : public ::testing::Test {
 protected:
  ProfilingServerTest() {
    logger_.SetOutput(sink_);
    logger_.SetFormatter(std::make_shared<log::JsonFormatter>());
    // The lowest level lets every entry through, so the exact entry counts in the tests also catch
    // unexpected ones.
    logger_.SetLevel(log::Level::kTrace);
  }

  // The entries logged so far, parsed.
  std::vector<boost::json::object> loggedEntries() const {
    std::vector<boost::json::object> out;
    // Relies on the logger making one write per entry, each a whole JSON object.
    for (const auto& w : sink_->Writes()) out.push_back(boost::json::parse(w).as_object());
    return out;
  }
  // Waits until n entries are logged.
  std::vector<boost::json::object> awaitEntries(std::size_t n) const {
    // After 10 seconds this gives up and returns what is there, so callers still have to check the
    // size.
    auto deadline = std::chrono::steady_clock::now() + 10s;
    while (sink_->Writes().size() < n && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(5ms);
    }
    return loggedEntries();
  }
  // Returns 0 if the server does not listen within 10 seconds; callers check for a port above 0.
  static int awaitPort(const ProfilingServer& server) {
    auto deadline = std::chrono::steady_clock::now() + 10s;
    while (server.Port() == 0 && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(5ms);
    }
    return server.Port();
  }

  std::shared_ptr<log::testing::CaptureSink> sink_ = std::make_shared<log::testing::CaptureSink>();
  log::Logger logger_;
};

// Gives a JSON string without its quotes; any other value comes back as its JSON text, so the
// number 12 becomes "12".
std::string str(const boost::json::value& v) {
  return v.is_string() ? std::string(v.as_string()) : boost::json::serialize(v);
}

void expectEntry(const boost::json::object& e, std::string_view level, std::string_view msg, std::string_view address) {
  EXPECT_EQ(str(e.at("level")), level);
  EXPECT_EQ(str(e.at("msg")), msg);
  EXPECT_EQ(str(e.at("address")), address);
}

TEST_F(ProfilingServerTest, StartServesAndCloseStops) {
  ProfilingServer server([] { return "127.0.0.1:0"; }, logger_);
  EXPECT_FALSE(server.IsOn());
  server.Start();
  EXPECT_TRUE(server.IsOn());
  int port = awaitPort(server);
  ASSERT_GT(port, 0);
  EXPECT_EQ(Fetch(port, "/debug/pprof/cmdline").status, 200);

  server.Close();
  EXPECT_FALSE(server.IsOn());
  EXPECT_EQ(server.Port(), 0);
  EXPECT_EQ(Fetch(port, "/debug/pprof/cmdline").status, 0);  // nothing listens any more

  // Start and Close write these two entries on the calling thread, so there is nothing to wait
  // for.
  auto entries = loggedEntries();
  ASSERT_EQ(entries.size(), 2u);
  expectEntry(entries[0], "warning", "starting profiling server", "127.0.0.1:0");
  // The entries carry the address as configured, with port 0, not the port the kernel chose.
  expectEntry(entries[1], "warning", "profiling server stopped", "127.0.0.1:0");
}

TEST_F(ProfilingServerTest, ToggleTwiceQuicklyStartsThenStopsWithoutErrors) {
  int reads = 0;
  ProfilingServer server([&] { return ++reads, std::string("127.0.0.1:0"); }, logger_);
  server.Toggle();
  EXPECT_TRUE(server.IsOn());
  // The stop may be requested before the serving thread has begun to listen; that must not be
  // logged as a failed start.
  server.Toggle();
  EXPECT_FALSE(server.IsOn());
  server.Toggle();
  server.Toggle();
  EXPECT_EQ(reads, 2);                 // the address is read at every start
  std::this_thread::sleep_for(100ms);  // a late error entry from a serving thread would show
  auto entries = loggedEntries();
  ASSERT_EQ(entries.size(), 4u);
  for (std::size_t i = 0; i < entries.size(); ++i) {
    EXPECT_EQ(str(entries[i].at("level")), "warning");
    EXPECT_EQ(str(entries[i].at("msg")), i % 2 == 0 ? "starting profiling server" : "profiling server stopped");
  }
}

TEST_F(ProfilingServerTest, PortInUseLogsAnErrorAndStaysOn) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
  ASSERT_EQ(::listen(fd, 1), 0);
  // sin_port was left at 0, so the kernel chose the port; getsockname writes it back into sa in
  // network byte order.
  socklen_t len = sizeof sa;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len);
  std::string address = "127.0.0.1:" + std::to_string(ntohs(sa.sin_port));

  ProfilingServer server([&] { return address; }, logger_);
  server.Start();
  // The second entry comes from the serving thread, so it has to be waited for.
  auto entries = awaitEntries(2);
  ASSERT_EQ(entries.size(), 2u);
  expectEntry(entries[0], "warning", "starting profiling server", address);
  expectEntry(entries[1], "error", "unable to start profiling server", address);
  EXPECT_THAT(str(entries[1].at("error")), HasSubstr("unable to listen on"));
  EXPECT_TRUE(server.IsOn());

  server.Toggle();  // closes the server that never listened
  EXPECT_FALSE(server.IsOn());
  entries = loggedEntries();
  ASSERT_EQ(entries.size(), 3u);
  expectEntry(entries[2], "warning", "profiling server stopped", address);
  ::close(fd);
}

TEST_F(ProfilingServerTest, CloseWhenOffAndAutostart) {
  ProfilingServer server([] { return "127.0.0.1:0"; }, logger_);
  server.Close();
  server.Autostart(false);
  EXPECT_FALSE(server.IsOn());
  EXPECT_TRUE(loggedEntries().empty());
  server.Autostart(true);
  EXPECT_TRUE(server.IsOn());
  EXPECT_GT(awaitPort(server), 0);
  // The one entry is the start: neither Close with nothing running nor Autostart(false) logs.
  ASSERT_EQ(loggedEntries().size(), 1u);
}

TEST_F(ProfilingServerTest, CloseDoesNotWaitForProfilesInProgress) {
  ProfilingServer server([] { return "127.0.0.1:0"; }, logger_);
  server.Start();
  int port = awaitPort(server);
  ASSERT_GT(port, 0);
  // Left alone, the profile would run for 60 seconds, far past the 5 of kCloseWait, so a Close
  // that waited for it would break the bound below.
  auto profile = std::async(std::launch::async, [port] { return Fetch(port, "/debug/pprof/profile?seconds=60"); });
  std::this_thread::sleep_for(300ms);  // let the profile begin
  auto start = std::chrono::steady_clock::now();
  server.Close();
  EXPECT_LT(std::chrono::steady_clock::now() - start, ProfilingServer::kCloseWait);
  // An error status and 0 for a cut connection are both fine; only a completed profile would be
  // wrong.
  EXPECT_NE(profile.get().status, 200);
  auto entries = loggedEntries();
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(str(entries[1].at("msg")), "profiling server stopped");
}

TEST(ListenAddressTest, EmptyMeansPort80OnAllInterfaces) {
  EXPECT_EQ(ListenAddress(""), ":80");
  EXPECT_EQ(ListenAddress("localhost:10001"), "localhost:10001");
}

}  // namespace
}  // namespace kelp::cli::profiling
