// The signal-handling task and the profiling server of a running service, in a child process.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <cstdlib>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "cli/profiling/testing/fetch.h"
#include "cli/signals/testing/child_process.h"

namespace kelp::cli {
namespace {

using profiling::testing::Fetch;
using signals::testing::ChildProcess;
using namespace std::chrono_literals;

// A listening socket on a free loopback port.
class Listener {
 public:
  // Port 0 lets the kernel pick a free port, and getsockname reads back which one it was.
  Listener() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) std::abort();  // no loopback port
    ::listen(fd_, 1);
    socklen_t len = sizeof sa;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&sa), &len);
    port_ = ntohs(sa.sin_port);
  }
  ~Listener() { Close(); }
  void Close() {
    if (fd_ >= 0) ::close(fd_);
    // Makes a second Close, such as the one in the destructor, do nothing.
    fd_ = -1;
  }
  // Keeps its value after Close, so a test can hand the released port to the child and still
  // connect to it.
  int Port() const { return port_; }
  std::string Address() const { return "127.0.0.1:" + std::to_string(port_); }

 private:
  int fd_ = -1;
  int port_ = 0;
};

// The type comes first because the probe reads it from its first argument. The extra arguments go
// last, so that a flag repeated there, such as "--log-level trace", can override the one given
// here.
std::vector<std::string> args(const std::string& type, std::vector<std::string> more) {
  std::vector<std::string> args = {type, "--log-level", "info", "--log-format", "json"};
  args.insert(args.end(), more.begin(), more.end());
  return args;
}

// The quotes on both sides make this match a whole message, not a longer one that contains the
// text.
std::string msg(const std::string& text) { return "\"msg\":\"" + text + "\""; }

// The start entry is logged before the server listens, so a client has to retry. The 2 second
// limit keeps one stuck request from using up the 20 seconds.
bool awaitServing(int port) {
  auto deadline = std::chrono::steady_clock::now() + 20s;
  while (std::chrono::steady_clock::now() < deadline) {
    if (Fetch(port, "/debug/pprof/cmdline", "GET", "", 2s).status == 200) return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

TEST(ServiceTest, AutostartToggleAndStopOnSigterm) {
  Listener freePort;
  freePort.Close();  // its port is now free for the child
  ChildProcess child(KELP_SERVICE_PROBE, args("service", {"--debug-address", freePort.Address(), "--debug-autostart"}));
  ASSERT_TRUE(child.Started());
  ASSERT_TRUE(child.AwaitContaining(msg("starting kelp-probe..."))) << child.Output();
  ASSERT_TRUE(child.AwaitContaining(msg("starting profiling server"))) << child.Output();
  ASSERT_TRUE(awaitServing(freePort.Port())) << child.Output();

  child.Kill(SIGUSR2);
  ASSERT_TRUE(child.AwaitContaining(msg("profiling server stopped"))) << child.Output();
  // On x86 and ARM Linux, 12 is SIGUSR2 and the 15 further down is SIGTERM.
  EXPECT_EQ(child.CountContaining("\"sig\":12"), 1);
  EXPECT_EQ(Fetch(freePort.Port(), "/debug/pprof/cmdline").status, 0);

  child.Kill(SIGUSR2);
  // The entry of the first start is still in the output, so this waits for a second one.
  ASSERT_TRUE(child.AwaitContaining(msg("starting profiling server"), 2)) << child.Output();
  ASSERT_TRUE(awaitServing(freePort.Port())) << child.Output();

  child.Kill(SIGTERM);
  int status = child.Wait();
  // A process killed by the signal's default action would fail this check: the handler has to shut
  // down and exit by itself.
  ASSERT_TRUE(WIFEXITED(status)) << child.Output();
  EXPECT_EQ(WEXITSTATUS(status), 0);
  std::string out = child.Output();
  EXPECT_EQ(child.CountContaining("\"sig\":15"), 1) << out;
  EXPECT_EQ(child.CountContaining(msg("stopping kelp-probe...")), 1) << out;
  // One stop came from the first SIGUSR2, the other from the shutdown, as the second SIGUSR2 had
  // turned the server on again.
  EXPECT_EQ(child.CountContaining(msg("profiling server stopped")), 2) << out;
  EXPECT_EQ(child.CountContaining("\"level\":\"error\""), 0) << out;
}

TEST(ServiceTest, PortInUseLogsAnErrorThenUsr2StopsTheServer) {
  // Stays open for the whole test, so the child cannot get the port.
  Listener busy;
  ChildProcess child(KELP_SERVICE_PROBE, args("service", {"--debug-address", busy.Address(), "--debug-autostart"}));
  ASSERT_TRUE(child.Started());
  ASSERT_TRUE(child.AwaitContaining(msg("unable to start profiling server"))) << child.Output();
  // The failed server is still the current one, so this toggle closes it rather than trying again;
  // the count of 1 at the end confirms that.
  child.Kill(SIGUSR2);
  ASSERT_TRUE(child.AwaitContaining(msg("profiling server stopped"))) << child.Output();
  child.Kill(SIGINT);
  int status = child.Wait();
  ASSERT_TRUE(WIFEXITED(status)) << child.Output();
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(child.CountContaining(msg("unable to start profiling server")), 1);
}

TEST(ServiceTest, OtherTypesOnlyLogTheSignal) {
  ChildProcess child(KELP_SERVICE_PROBE, args("tool", {"--log-level", "trace"}));
  ASSERT_TRUE(child.Started());
  // The settings entry comes after the signal task started.
  ASSERT_TRUE(child.AwaitContaining("settings: ")) << child.Output();
  child.Kill(SIGUSR2);
  ASSERT_TRUE(child.AwaitContaining("\"sig\":12")) << child.Output();
  child.Kill(SIGTERM);
  int status = child.Wait();
  ASSERT_TRUE(WIFEXITED(status)) << child.Output();
  EXPECT_EQ(WEXITSTATUS(status), 0);
  // Neither signal reaches the profiling server, because both the toggle and the close at shutdown
  // depend on the type being "service".
  EXPECT_EQ(child.CountContaining("profiling server"), 0) << child.Output();
}

}  // namespace
}  // namespace kelp::cli
