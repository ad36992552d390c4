// Signals go to a real child process (signal_probe.cc), which reports what it did line by line.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

extern char** environ;

namespace kelp::cli::signals {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;

class Probe {
 public:
  explicit Probe(const std::string& mode) {
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    std::string path = KELP_SIGNALS_PROBE;
    char* argv[] = {path.data(), const_cast<char*>(mode.c_str()), nullptr};
    if (posix_spawn(&pid_, path.c_str(), &actions, nullptr, argv, environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    in_ = in[1];
    out_ = out[0];
  }
  ~Probe() {
    if (pid_ > 0 && !reaped_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    ::close(in_);
    ::close(out_);
  }

  bool started() const { return pid_ > 0; }
  void Kill(int sig) { ::kill(pid_, sig); }
  void Send(const std::string& text) { (void)!::write(in_, text.data(), text.size()); }

  // Waits until line has been printed count times.
  bool Await(const std::string& line, int count = 1) {
    auto deadline = std::chrono::steady_clock::now() + 20s;
    while (Count(line) < count) {
      if (!ReadSome(deadline)) return false;
    }
    return true;
  }
  int Count(const std::string& line) const {
    return static_cast<int>(std::count(lines_.begin(), lines_.end(), line));
  }
  // Reads the rest of the output and reaps the child; its wait status.
  int Wait() {
    auto deadline = std::chrono::steady_clock::now() + 20s;
    while (ReadSome(deadline)) {
    }
    int status = 0;
    ::waitpid(pid_, &status, 0);
    reaped_ = true;
    return status;
  }
  const std::vector<std::string>& lines() const { return lines_; }

 private:
  // Reads what is there into lines_; false at end of output or after the deadline.
  bool ReadSome(std::chrono::steady_clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{out_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
    char buf[4096];
    ssize_t n = ::read(out_, buf, sizeof buf);
    if (n <= 0) return false;
    partial_.append(buf, static_cast<std::size_t>(n));
    for (auto nl = partial_.find('\n'); nl != std::string::npos; nl = partial_.find('\n')) {
      lines_.push_back(partial_.substr(0, nl));
      partial_.erase(0, nl + 1);
    }
    return true;
  }

  pid_t pid_ = -1;
  bool reaped_ = false;
  int in_ = -1;
  int out_ = -1;
  std::string partial_;
  std::vector<std::string> lines_;
};

std::string Dump(const Probe& p) {
  std::string all;
  for (const auto& l : p.lines()) all += l + "\n";
  return all;
}

TEST(SignalsTest, BurstOfThreeUsr2HandlesTwoAndDropsOne) {
  Probe probe("burst");
  ASSERT_TRUE(probe.started());
  ASSERT_TRUE(probe.Await("ready"));

  probe.Kill(SIGUSR2);
  ASSERT_TRUE(probe.Await("received 12") && probe.Await("handling 1")) << Dump(probe);
  probe.Kill(SIGUSR2);  // waits in the queue while the first is handled
  ASSERT_TRUE(probe.Await("received 12", 2)) << Dump(probe);
  probe.Kill(SIGUSR2);  // no room: dropped
  ASSERT_TRUE(probe.Await("received 12", 3) && probe.Await("dropped 12")) << Dump(probe);

  probe.Send("\n");
  ASSERT_TRUE(probe.Await("handled 1") && probe.Await("handling 2")) << Dump(probe);
  probe.Send("\n");
  ASSERT_TRUE(probe.Await("handled 2")) << Dump(probe);

  probe.Kill(SIGTERM);
  int status = probe.Wait();
  ASSERT_TRUE(WIFEXITED(status)) << Dump(probe);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(probe.Count("terminating"), 1) << Dump(probe);
  EXPECT_EQ(probe.Count("handling 3"), 0) << Dump(probe);
  EXPECT_EQ(probe.Count("dropped 12"), 1) << Dump(probe);
}

TEST(SignalsTest, BothSubscribersSeeSigtermAndTheSecondExitsWithStatus1) {
  Probe probe("shutdown");
  ASSERT_TRUE(probe.started());
  ASSERT_TRUE(probe.Await("ready"));
  probe.Kill(SIGTERM);
  ASSERT_TRUE(probe.Await("framework 15") && probe.Await("stop requested")) << Dump(probe);
  probe.Kill(SIGTERM);
  int status = probe.Wait();
  ASSERT_TRUE(WIFEXITED(status)) << Dump(probe);
  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_EQ(probe.Count("stop requested"), 1);
}

TEST(SignalsTest, SignalWithoutSubscriberHasItsDefaultAction) {
  Probe probe("nobody");
  ASSERT_TRUE(probe.started());
  ASSERT_TRUE(probe.Await("ready"));
  probe.Kill(SIGINT);
  int status = probe.Wait();
  ASSERT_TRUE(WIFSIGNALED(status)) << status;
  EXPECT_EQ(WTERMSIG(status), SIGINT);
}

TEST(SignalsTest, SigFieldIsTheDescriptionInTextAndTheNumberInJson) {
  Probe probe("log");
  ASSERT_TRUE(probe.started());
  ASSERT_TRUE(probe.Await("ready"));
  probe.Kill(SIGTERM);
  int status = probe.Wait();
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  std::string out = Dump(probe);
  EXPECT_THAT(out, HasSubstr("\"sig\":15"));
  EXPECT_THAT(out, HasSubstr("sig=terminated"));
}

}  // namespace
}  // namespace kelp::cli::signals
