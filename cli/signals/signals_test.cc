// Signals go to a real child process (signal_probe.cc), which reports what it did line by line.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "cli/signals/testing/child_process.h"

namespace kelp::cli::signals {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;

// Runs the program that KELP_SIGNALS_PROBE names, with the mode as its single argument after
// argv[0].
class Probe : public testing::ChildProcess {
 public:
  explicit Probe(const std::string& mode) : ChildProcess(KELP_SIGNALS_PROBE, {mode}) {}
};

std::string dump(const Probe& p) { return p.Output(); }

TEST(SignalsTest, BurstOfThreeUsr2HandlesTwoAndDropsOne) {
  Probe probe("burst");
  ASSERT_TRUE(probe.Started());
  ASSERT_TRUE(probe.Await("ready"));

  probe.Kill(SIGUSR2);
  // SIGUSR2 is number 12 on Linux for x86 and ARM, hence the 12 in the probe's lines.
  ASSERT_TRUE(probe.Await("received 12") && probe.Await("handling 1")) << dump(probe);
  probe.Kill(SIGUSR2);  // waits in the queue while the first is handled
  // Standard signals do not queue: a second SIGUSR2 sent while one is pending would merge with it.
  // So the next is sent only after the probe has reported the last. The 2 counts matching lines
  // since the start, not new ones.
  ASSERT_TRUE(probe.Await("received 12", 2)) << dump(probe);
  probe.Kill(SIGUSR2);  // no room: dropped
  ASSERT_TRUE(probe.Await("received 12", 3) && probe.Await("dropped 12")) << dump(probe);

  probe.Send("\n");
  ASSERT_TRUE(probe.Await("handled 1") && probe.Await("handling 2")) << dump(probe);
  probe.Send("\n");
  ASSERT_TRUE(probe.Await("handled 2")) << dump(probe);

  probe.Kill(SIGTERM);
  int status = probe.Wait();
  ASSERT_TRUE(WIFEXITED(status)) << dump(probe);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  // Wait() has read on to the end of the output, so these counts also cover lines printed during
  // shutdown.
  EXPECT_EQ(probe.Count("terminating"), 1) << dump(probe);
  EXPECT_EQ(probe.Count("handling 3"), 0) << dump(probe);
  EXPECT_EQ(probe.Count("dropped 12"), 1) << dump(probe);
}

TEST(SignalsTest, BothSubscribersSeeSigtermAndTheSecondExitsWithStatus1) {
  Probe probe("shutdown");
  ASSERT_TRUE(probe.Started());
  ASSERT_TRUE(probe.Await("ready"));
  probe.Kill(SIGTERM);
  ASSERT_TRUE(probe.Await("framework 15") && probe.Await("stop requested")) << dump(probe);
  // Sent only after "stop requested" appears, so it cannot merge with the first SIGTERM.
  probe.Kill(SIGTERM);
  int status = probe.Wait();
  ASSERT_TRUE(WIFEXITED(status)) << dump(probe);
  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_EQ(probe.Count("stop requested"), 1);
}

TEST(SignalsTest, SignalWithoutSubscriberHasItsDefaultAction) {
  Probe probe("nobody");
  ASSERT_TRUE(probe.Started());
  ASSERT_TRUE(probe.Await("ready"));
  probe.Kill(SIGINT);
  int status = probe.Wait();
  // The signal thread restores SIG_DFL and raises the signal again, so the parent sees a death by
  // SIGINT, not an exit status.
  ASSERT_TRUE(WIFSIGNALED(status)) << status;
  EXPECT_EQ(WTERMSIG(status), SIGINT);
}

TEST(SignalsTest, SigFieldIsTheDescriptionInTextAndTheNumberInJson) {
  Probe probe("log");
  ASSERT_TRUE(probe.Started());
  ASSERT_TRUE(probe.Await("ready"));
  probe.Kill(SIGTERM);
  int status = probe.Wait();
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  std::string out = dump(probe);
  EXPECT_THAT(out, HasSubstr("\"sig\":15"));
  EXPECT_THAT(out, HasSubstr("sig=terminated"));
}

}  // namespace
}  // namespace kelp::cli::signals
