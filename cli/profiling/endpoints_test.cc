/*
 * Tests the profiling endpoints over real HTTP: the fixture starts a server on a loopback port for
 * each test, and the tests fetch paths from it and check status, headers and body. The CPU
 * profiler and the trace recorder are state of the whole process, so tests that need a period in
 * progress start it in a background fetch and poll that state before going on. Each poll gives up
 * after 10 seconds and leaves the verdict to the assertions after it.
 */
#include "cli/profiling/endpoints.h"

#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cinttypes>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>

#include <gmock/gmock.h>
#include <gperftools/profiler.h>
#include <gtest/gtest.h>
#include <boost/json.hpp>

#include "base/http/server.h"
#include "base/trace/trace.h"
#include "cli/profiling/internal/heap_profile.h"
#include "cli/profiling/testing/fetch.h"

// Looked up by address in the symbol test.
extern "C" __attribute__((noinline)) int KelpProfilingSymbolTarget(int x) { return x * 3 + 1; }

namespace kelp::cli::profiling {
namespace {

using testing::Fetch;
using ::testing::HasSubstr;
using ::testing::StartsWith;
namespace http = kube::runtime::http;

class EndpointsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    endpoints_ = Endpoints::Create();
    auto registry = std::make_shared<http::HandlerRegistry>();
    endpoints_->Register(*registry);
    // Port 0 lets the kernel pick a free port, which port() reads back. Some tests send a request
    // while another is still waiting out its period, so one serving thread would not do.
    server_ = std::make_unique<http::HttpServer>(http::ServerOptions{.address = "127.0.0.1:0", .threads = 4}, registry);
    // Listening happens on the test's own thread, before the serving thread starts, so the port is
    // known once SetUp returns. Listen gives something that tests true on failure.
    ASSERT_FALSE(server_->Listen());
    serving_ = std::jthread([this](std::stop_token stop) { (void)server_->Start(stop); });
  }
  void TearDown() override {
    // Cancel comes first, so that a profile or trace still waiting ends now and not after its
    // period, which is up to 60 seconds in these tests.
    endpoints_->Cancel();
    serving_.request_stop();
    serving_.join();
  }
  int port() const { return server_->Port(); }

  std::shared_ptr<Endpoints> endpoints_;
  std::unique_ptr<http::HttpServer> server_;
  // Declared last, so destroyed first: its thread uses server_ through this.
  std::jthread serving_;
};

// Streams the file to its end instead of asking for its size, which /proc reports as 0. A file
// that cannot be opened gives an empty string.
std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return std::move(out).str();
}

// Keeps a CPU busy until stopped, so that a profile has samples.
std::jthread startBurning() {
  // The jthread's destructor requests the stop and joins, so the load lasts as long as the caller
  // keeps the returned object. volatile keeps the compiler from dropping the otherwise unused
  // arithmetic.
  return std::jthread([](std::stop_token stop) {
    volatile std::uint64_t x = 1;
    while (!stop.stop_requested()) {
      for (int i = 0; i < 100000; ++i) x = x * 6364136223846793005ULL + 1;
    }
  });
}

TEST_F(EndpointsTest, IndexListsTheProfiles) {
  auto r = Fetch(port(), "/debug/pprof/");
  EXPECT_EQ(r.status, 200);
  EXPECT_THAT(r.head, HasSubstr("text/html"));
  for (const char* link : {"cmdline", "heap", "profile?seconds=30", "symbol", "threads", "trace?seconds=1"}) {
    EXPECT_THAT(r.body, HasSubstr("href=\"" + std::string(link) + "\"")) << link;
  }
  // The links are relative and resolve properly only below a path that ends in a slash, hence the
  // redirect.
  auto bare = Fetch(port(), "/debug/pprof");
  EXPECT_EQ(bare.status, 301);
  EXPECT_THAT(bare.head, HasSubstr("Location: /debug/pprof/"));
}

// An unknown name is 404, while a known one asked with the wrong method is 405.
TEST_F(EndpointsTest, UnknownProfilesAndMethods) {
  EXPECT_EQ(Fetch(port(), "/debug/pprof/goroutines").status, 404);
  EXPECT_EQ(Fetch(port(), "/debug/pprof/cmdline", "POST").status, 405);
  EXPECT_EQ(Fetch(port(), "/debug/other").status, 404);
}

TEST_F(EndpointsTest, CmdlineIsNulSeparated) {
  // The kernel ends each argument with a NUL, but the endpoint puts one only between arguments, so
  // the last byte has to go before comparing.
  std::string want = readFile("/proc/self/cmdline");
  ASSERT_FALSE(want.empty());
  want.pop_back();  // the trailing NUL
  auto r = Fetch(port(), "/debug/pprof/cmdline");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, want);
}

TEST_F(EndpointsTest, Symbol) {
  auto get = Fetch(port(), "/debug/pprof/symbol");
  EXPECT_EQ(get.status, 200);
  unsigned long count = 0;
  ASSERT_EQ(std::sscanf(get.body.c_str(), "num_symbols: %lu", &count), 1) << get.body;
  EXPECT_GT(count, 0u);

  char addr[32];
  // Two bytes past the start, so the lookup has to find the function that contains the address,
  // not just one that starts there. The reply repeats the address as it was sent and leaves out
  // the offset.
  std::snprintf(addr, sizeof addr, "0x%" PRIxPTR, reinterpret_cast<std::uintptr_t>(&KelpProfilingSymbolTarget) + 2);
  // Words that are not addresses are skipped.
  auto post = Fetch(port(), "/debug/pprof/symbol", "POST", std::string("zz+") + addr + "+");
  EXPECT_EQ(post.status, 200);
  EXPECT_THAT(post.body, StartsWith("num_symbols: "));
  EXPECT_THAT(post.body, HasSubstr(std::string(addr) + " KelpProfilingSymbolTarget\n"));

  // Addresses in the query of a GET are looked up like those in a POST body.
  auto query = Fetch(port(), std::string("/debug/pprof/symbol?") + addr);
  EXPECT_THAT(query.body, HasSubstr(std::string(addr) + " KelpProfilingSymbolTarget\n"));
}

TEST_F(EndpointsTest, ThreadsShowsEveryThread) {
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
  std::thread waiter([&] {
    // Linux takes at most 15 characters for a thread name; a longer one would not be set and the
    // search below would fail.
    pthread_setname_np(pthread_self(), "prof-waiter");
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return done; });
  });
  auto r = Fetch(port(), "/debug/pprof/threads");
  {
    std::lock_guard lock(mu);
    done = true;
  }
  cv.notify_all();
  // Joined before the first assertion: a failing ASSERT returns from the test, and destroying a
  // thread that is still joinable terminates the process.
  waiter.join();

  EXPECT_EQ(r.status, 200);
  int threads = 0;
  ASSERT_EQ(std::sscanf(r.body.c_str(), "threads: %d", &threads), 1) << r.body;
  EXPECT_GE(threads, 3);  // this one, the waiter and the server's
  // The waiter's stack: where it waits, down to this test.
  auto waiterAt = r.body.find("\"prof-waiter\"");
  ASSERT_NE(waiterAt, std::string::npos) << r.body;
  // Cuts out the text up to the next thread's heading. If the waiter is listed last, find gives
  // npos and substr stops at the end of the body.
  std::string waiterStack = r.body.substr(waiterAt, r.body.find("\nthread ", waiterAt) - waiterAt);
  EXPECT_THAT(waiterStack, HasSubstr("  #0  0x")) << r.body;
  // The waiter runs a lambda of this test, so its demangled frame contains the name of the test's
  // class.
  EXPECT_THAT(waiterStack, HasSubstr("ThreadsShowsEveryThread")) << r.body;
  EXPECT_THAT(r.body, HasSubstr("DumpThreadStacks"));  // the answering thread sees itself
}

TEST_F(EndpointsTest, TraceHoldsTheRequestsOfThePeriod) {
  // Three seconds leave room for the poll and the extra request to fall within the period. If an
  // ASSERT returns early, the future's destructor still waits for the fetch, so the server is not
  // torn down under it.
  auto trace = std::async(std::launch::async, [this] { return Fetch(port(), "/debug/pprof/trace?seconds=3"); });
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!kube::trace::Recording() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_TRUE(kube::trace::Recording());
  EXPECT_EQ(Fetch(port(), "/debug/pprof/cmdline").status, 200);

  auto r = trace.get();
  ASSERT_EQ(r.status, 200);
  EXPECT_THAT(r.head, HasSubstr("application/json"));
  boost::json::value doc = boost::json::parse(r.body);
  bool found = false;
  for (const auto& e : doc.at("traceEvents").as_array()) {
    // "ph" is tested first because at() throws on a missing key: the other fields are read only
    // from complete ("X") events.
    if (e.at("ph") == "X" && e.at("name") == "/debug/pprof/cmdline") {
      found = e.at("cat") == "http" && e.at("args").at("method") == "GET";
    }
  }
  EXPECT_TRUE(found) << r.body;
}

TEST_F(EndpointsTest, CpuProfileOneAtATime) {
  // The profiler samples by CPU time used, so a process that only waits would give hardly any
  // samples.
  auto burn = startBurning();
  auto first = std::async(std::launch::async, [this] { return Fetch(port(), "/debug/pprof/profile?seconds=2"); });
  // Once the first runs, a second profile is refused.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  ProfilerState state{};
  // The comma operator refreshes state before every check, the first included.
  while (ProfilerGetCurrentState(&state), !state.enabled && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ASSERT_TRUE(state.enabled);
  // A short period, so that a profile accepted by mistake fails the test quickly.
  auto second = Fetch(port(), "/debug/pprof/profile?seconds=0.05");
  EXPECT_EQ(second.status, 500);
  EXPECT_EQ(second.body, "could not enable cpu profiling: a cpu profile is already running\n");

  auto r = first.get();
  ASSERT_EQ(r.status, 200);
  // gperftools' header: five 64-bit words 0, 3, 0, period, 0.
  ASSERT_GT(r.body.size(), 5 * sizeof(std::uint64_t));
  std::uint64_t header[5];
  // Copied out because the bytes of a string need not be aligned for 64-bit reads.
  std::memcpy(header, r.body.data(), sizeof header);
  EXPECT_EQ(header[0], 0u);
  EXPECT_EQ(header[1], 3u);
  // The period follows the profiler's sampling rate, which can be configured, so just a nonzero
  // value is required.
  EXPECT_GT(header[3], 0u);
  // The profile ends with the process's memory map, which names this binary.
  EXPECT_THAT(r.body, HasSubstr(std::filesystem::read_symlink("/proc/self/exe").string()));

  // google-pprof reads it against this binary.
  const char* pprof = "/usr/bin/google-pprof";
  if (::access(pprof, X_OK) != 0) {
    GTEST_SKIP() << "google-pprof not installed (Debian package google-perftools): not reading "
                    "the profile back";
  }
  auto dir = std::filesystem::temp_directory_path();
  // The process id keeps test processes running at the same time from sharing a file.
  auto file = dir / ("kelp-profile-test-" + std::to_string(::getpid()));
  {
    // The inner block closes the stream, so the whole profile is on disk before the tool opens it.
    std::ofstream out(file, std::ios::binary);
    out << r.body;
  }
  std::string exe = std::filesystem::read_symlink("/proc/self/exe");
  std::string cmd = std::string(pprof) + " --text " + exe + " " + file.string() + " 2>&1";
  std::string output;
  FILE* p = ::popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  char buf[4096];
  while (std::size_t n = std::fread(buf, 1, sizeof buf, p)) output.append(buf, n);
  int status = ::pclose(p);
  std::filesystem::remove(file);
  EXPECT_EQ(status, 0) << output;
  EXPECT_THAT(output, HasSubstr("Total:")) << output;
}

// The cases fail for different reasons: "abc" is not a number, "0" parses but is not greater than
// 0, "-1" has a sign, and 99999 exceeds 3600.
TEST_F(EndpointsTest, BadSecondsAreRefused) {
  struct Case {
    const char* target;
    const char* text;
  } cases[] = {
      {"/debug/pprof/profile?seconds=abc", "abc"},
      {"/debug/pprof/profile?seconds=0", "0"},
      {"/debug/pprof/trace?seconds=-1", "-1"},
      {"/debug/pprof/trace?seconds=99999", "99999"},
  };
  for (const auto& c : cases) {
    auto r = Fetch(port(), c.target);
    EXPECT_EQ(r.status, 400) << c.target;
    EXPECT_EQ(r.body,
              "invalid seconds \"" + std::string(c.text) + "\": want a number greater than 0 and at most 3600\n");
  }
  EXPECT_EQ(Fetch(port(), "/debug/pprof/cmdline").status, 200);  // still serving
}

TEST_F(EndpointsTest, CancelEndsProfilesAndTracesAtOnce) {
  auto profile = std::async(std::launch::async, [this] { return Fetch(port(), "/debug/pprof/profile?seconds=60"); });
  auto trace = std::async(std::launch::async, [this] { return Fetch(port(), "/debug/pprof/trace?seconds=60"); });
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!kube::trace::Recording() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // The poll above sees only the trace, so this pause gives the profile time to begin as well. A
  // profile that starts after Cancel fails the same way.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  auto start = std::chrono::steady_clock::now();
  endpoints_->Cancel();
  EXPECT_EQ(profile.get().status, 503);
  EXPECT_EQ(trace.get().status, 503);
  // Far below the 60 seconds asked for, so passing shows that the periods were cut short, yet
  // generous to a slow machine.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  EXPECT_FALSE(kube::trace::Recording());
}

TEST_F(EndpointsTest, HeapNeedsTcmalloc) {
#ifdef KELP_EXPECT_TCMALLOC
  // Without this check, a build that lost tcmalloc would quietly pass through the 501 branch
  // below.
  ASSERT_TRUE(internal::HaveTcmalloc()) << "linked with tcmalloc, yet it is not found";
#endif
  auto r = Fetch(port(), "/debug/pprof/heap");
  if (internal::HaveTcmalloc()) {
    EXPECT_EQ(r.status, 200);
    EXPECT_THAT(r.body, StartsWith("heap profile:"));
  } else {
    // Test binaries run under AddressSanitizer, which cannot share the process with tcmalloc.
    EXPECT_EQ(r.status, 501);
    EXPECT_EQ(r.body, internal::errNoTcmalloc.message() + "\n");
  }
}

}  // namespace
}  // namespace kelp::cli::profiling
