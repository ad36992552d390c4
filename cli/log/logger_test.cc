/*
 * Drives a Logger against in-memory sinks and checks the exact text it writes. The fixture pins
 * the clock and the time zone and swaps the exit and panic functions for recorders, so fatal and
 * panic entries return to the test. An entry passes the level check, then goes to the hooks and
 * the output, and the tests read it back from a sink, a recording hook or a file. The death test
 * builds its own loggers because it needs the default functions, which end the process.
 */
#include "cli/log/logger.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "cli/log/json_formatter.h"
#include "cli/log/testing/capture_sink.h"
#include "cli/log/text_formatter.h"
#include "cli/log/timestamp.h"

namespace kelp::log {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

class LoggerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("TZ", "UTC0", 1);
    // Has to follow the change of TZ, so that the expected timestamps end in Z whatever the zone
    // of the machine.
    ResetTimeZone();
    logger_.SetOutput(out_);
    logger_.SetErrorOutput(errors_);
    logger_.SetFormatter(std::make_shared<TextFormatter>());
    logger_.SetClock(testing::FixedTime);
    // Fatal comes back to the test after this call, so a test can go on logging and compare the
    // collected codes.
    logger_.SetExitFunc([this](int code) { exits_.push_back(code); });
    logger_.SetPanicFunc([this] { ++panics_; });
  }

  // SetUp leaves the minimum level at the logger's default, kInfo, so tests that need debug or
  // trace entries must lower it themselves.
  Logger logger_;
  std::shared_ptr<testing::CaptureSink> out_ = std::make_shared<testing::CaptureSink>();
  std::shared_ptr<testing::CaptureSink> errors_ = std::make_shared<testing::CaptureSink>();
  std::vector<int> exits_;
  int panics_ = 0;
};

constexpr std::string_view kTime = "time=\"2026-09-22T12:38:51.042Z\"";

TEST_F(LoggerTest, MinimumLevelFilters) {
  struct Case {
    Level min;
    std::vector<std::string> levels;  // of the emitted entries
  };
  const Case cases[] = {
      {Level::kPanic, {"panic"}},
      {Level::kError, {"panic", "error"}},
      {Level::kWarn, {"panic", "error", "warning"}},
      {Level::kTrace, {"panic", "error", "warning", "info", "debug", "trace"}},
  };
  for (const Case& c : cases) {
    // A fresh sink for each case keeps the lines of earlier cases out of the comparison.
    auto sink = std::make_shared<testing::CaptureSink>();
    logger_.SetOutput(sink);
    logger_.SetLevel(c.min);
    // Returns here only because SetUp replaced the panic function. No Fatal call follows, which is
    // why no expected list holds "fatal".
    logger_.Panic("p");
    logger_.Error("e");
    logger_.Warning("w");
    logger_.WithField("k", 1).Info("i");
    logger_.Debugf("d {}", 1);
    logger_.Log(Level::kTrace, "t");
    std::vector<std::string> got;
    for (const std::string& line : sink->Writes()) {
      auto at = line.find("level=");
      // Skips the 6 characters of "level=" and stops at the next space. With "level=" at 32 and
      // the space at 43, the length is 43 - 32 - 6 = 5, which gives "panic".
      got.push_back(line.substr(at + 6, line.find(' ', at) - at - 6));
    }
    EXPECT_EQ(got, c.levels) << LevelName(c.min);
  }
}

TEST_F(LoggerTest, EntryLineAndFormattedMessage) {
  // The message has spaces and is expected in quotes, while the plain field value is expected
  // without them.
  logger_.WithField("controller", "updatablepod").Infof("unable to fetch pod {}/{}", "ns", "p");
  EXPECT_EQ(out_->Text(), std::string(kTime) +
                              " level=info msg=\"unable to fetch pod ns/p\" "
                              "controller=updatablepod\n");
}

TEST_F(LoggerTest, DerivedEntriesLeaveTheirParentUnchanged) {
  Entry parent = logger_.WithField("a", 1);
  Entry child = parent.WithField("b", 2).WithError(kelp::Error::New("boom"));
  // Setting an existing key replaces its value in the new entry, here an integer by a string, and
  // the parent must still hold 1.
  Entry replaced = parent.WithField("a", "x");
  EXPECT_EQ(parent.fields().size(), 1u);
  EXPECT_EQ(parent.fields().Find("a")->Integer(), 1);
  EXPECT_EQ(child.fields().size(), 3u);
  EXPECT_EQ(child.fields().Find(kErrorKey)->error().message(), "boom");
  EXPECT_EQ(replaced.fields().Find("a")->String(), "x");
  parent.Warn("p");
  child.Warn("c");
  EXPECT_EQ(out_->Writes()[0], std::string(kTime) + " level=warning msg=p a=1\n");
  EXPECT_EQ(out_->Writes()[1], std::string(kTime) + " level=warning msg=c a=1 b=2 error=boom\n");
}

TEST_F(LoggerTest, FatalWritesTheEntryThenExitsWithOne) {
  out_ = std::make_shared<testing::CaptureSink>();
  logger_.SetOutput(out_);
  // Runs inside Fatalf and reads out_ through this, so it sees the sink installed just above.
  logger_.SetExitFunc([this](int code) {
    // The entry is complete before the process ends.
    EXPECT_THAT(out_->Text(), HasSubstr("msg=\"unable to stop kelp-ctrl\""));
    exits_.push_back(code);
  });
  logger_.WithError(kelp::Error::New("x")).Fatalf("unable to stop {}", "kelp-ctrl");
  EXPECT_THAT(exits_, ElementsAre(1));

  // With only panic entries enabled, Fatal writes nothing but still exits.
  logger_.SetLevel(Level::kPanic);
  logger_.Fatal("quiet");
  EXPECT_THAT(exits_, ElementsAre(1, 1));
  // The single write is the Fatalf line; the quiet Fatal added an exit code but no output.
  EXPECT_EQ(out_->Writes().size(), 1u);
}

TEST_F(LoggerTest, PanicWritesTheEntryThenPanics) {
  logger_.SetPanicFunc([this] {
    EXPECT_THAT(out_->Text(), HasSubstr("level=panic msg=broken"));
    ++panics_;
  });
  logger_.Panicf("{}", "broken");
  EXPECT_EQ(panics_, 1);
  // A panic entry must go through the panic function alone and never reach the exit function.
  EXPECT_TRUE(exits_.empty());
}

// Keeps the messages it is fired with and returns a preset error. A default-constructed error
// means success, so a hook built without one lets later hooks run.
class RecordingHook : public Hook {
 public:
  explicit RecordingHook(std::vector<Level> levels, kelp::Error fail = {})
      : levels_(std::move(levels)), fail_(std::move(fail)) {}
  std::vector<Level> Levels() const override { return levels_; }
  kelp::Error Fire(const Record& r) override {
    std::lock_guard lock(mu_);
    // Copies the text, because the record and its views are valid only during this call.
    messages.emplace_back(r.message);
    return fail_;
  }
  // Guards messages against Fire calls from several threads. The tests read messages without it,
  // once the logging calls have returned on their own thread.
  std::mutex mu_;
  std::vector<std::string> messages;

 private:
  std::vector<Level> levels_;
  kelp::Error fail_;
};

TEST_F(LoggerTest, HooksReceiveTheirLevelsOnly) {
  auto errorsOnly = std::make_shared<RecordingHook>(std::vector<Level>{Level::kError});
  // Subscribes to every level, so whatever is absent from its list was held back by the logger's
  // minimum level and not by the hook.
  auto all = std::make_shared<RecordingHook>(std::vector<Level>(kAllLevels.begin(), kAllLevels.end()));
  logger_.AddHook(errorsOnly);
  logger_.AddHook(all);
  logger_.SetLevel(Level::kInfo);
  logger_.Error("e");
  logger_.Info("i");
  logger_.Debug("d");  // below the minimum level: no hook sees it
  EXPECT_THAT(errorsOnly->messages, ElementsAre("e"));
  EXPECT_THAT(all->messages, ElementsAre("e", "i"));

  logger_.ClearHooks();
  logger_.Error("after");
  EXPECT_THAT(all->messages, ElementsAre("e", "i"));
}

TEST_F(LoggerTest, HookFailureIsReportedAndStopsLaterHooks) {
  auto failing =
      std::make_shared<RecordingHook>(std::vector<Level>{Level::kWarn}, kelp::Error::New("write /x.log: disk full"));
  auto later = std::make_shared<RecordingHook>(std::vector<Level>{Level::kWarn});
  // The order of adding matters: the failing hook must come first for its error to keep the later
  // one from being fired.
  logger_.AddHook(failing);
  logger_.AddHook(later);
  logger_.Warn("w");
  EXPECT_EQ(errors_->Text(), "Failed to fire hook: write /x.log: disk full\n");
  EXPECT_TRUE(later->messages.empty());
  // The logger's own output still gets the entry.
  EXPECT_THAT(out_->Text(), HasSubstr("msg=w"));
}

TEST_F(LoggerTest, SinkFuncReceivesEachEntryWhole) {
  std::vector<std::string> got;
  // The lambda refers to the local vector while the sink stays in the fixture's logger, so nothing
  // may be logged after this test body ends.
  logger_.SetOutput(SinkFunc([&](std::string_view bytes) {
    got.emplace_back(bytes);
    return kelp::Error();
  }));
  logger_.Info("a");
  logger_.Info("b");
  EXPECT_THAT(got, ElementsAre(std::string(kTime) + " level=info msg=a\n", std::string(kTime) + " level=info msg=b\n"));
}

TEST_F(LoggerTest, WriteFailureIsReported) {
  logger_.SetOutput(std::make_shared<testing::FailingSink>("write /dev/full: no space left"));
  logger_.Error("e");
  // The report goes to the error output, with a prefix that differs from the one for failed hooks.
  EXPECT_EQ(errors_->Text(), "Failed to write to log, write /dev/full: no space left\n");
}

TEST_F(LoggerTest, DiscardingOutputSkipsFormattingButNotHooks) {
  class CountingFormatter : public Formatter {
   public:
    kelp::Error Format(const Record&, std::string& out) const override {
      ++calls;
      out += "x\n";
      return {};
    }
    // Mutable because Format is const, yet has to count its calls.
    mutable std::atomic<int> calls{0};
  };
  auto formatter = std::make_shared<CountingFormatter>();
  auto hook = std::make_shared<RecordingHook>(std::vector<Level>{Level::kError});
  logger_.SetFormatter(formatter);
  logger_.SetOutput(Discard());
  logger_.AddHook(hook);
  logger_.Error("e");
  // The hook gets the record and not formatted text, so it can fire although the formatter was
  // never called.
  EXPECT_EQ(formatter->calls.load(), 0);
  EXPECT_THAT(hook->messages, ElementsAre("e"));
}

TEST_F(LoggerTest, CallerReporting) {
  logger_.SetFormatter(std::make_shared<JsonFormatter>());
  logger_.SetReportCaller(true);
  // Holds the number of the line directly below, so the Warnf call must stay there with nothing
  // inserted between them.
  const int line = __LINE__ + 1;
  logger_.Warnf("at {}", "here");
  logger_.SetReportCaller(false);
  logger_.Warn("nowhere");
  std::vector<std::string> lines = out_->Writes();
  ASSERT_EQ(lines.size(), 2u);
  // The closing quote makes the whole number count: an expected 12 would otherwise also match a
  // reported 123.
  EXPECT_THAT(lines[0], HasSubstr("logger_test.cc:" + std::to_string(line) + "\""));
  // The test lives in an unnamed namespace, whose spelling is left out by checking the start of
  // the name and the test name separately.
  EXPECT_THAT(lines[0], HasSubstr("\"func\":\"kelp::log::"));
  EXPECT_THAT(lines[0], HasSubstr("CallerReporting"));
  EXPECT_THAT(lines[1], ::testing::Not(HasSubstr("\"file\"")));
}

// Many threads log into one file at once; every line must come out whole.
TEST_F(LoggerTest, ConcurrentEntriesDoNotInterleave) {
  std::string path = ::testing::TempDir() + "kelp_log_concurrent_" + std::to_string(::getpid());
  // OpenAppend never truncates, so lines left in a file of the same name would spoil the count.
  std::filesystem::remove(path);
  auto file = OpenAppend(path);
  ASSERT_TRUE(file.ok()) << file.error().message();
  logger_.SetOutput(*file);
  logger_.SetFormatter(std::make_shared<JsonFormatter>());
  constexpr int kThreads = 8;
  constexpr int kEntries = 500;
  const std::string padding(1500, 'p');  // long lines make torn writes likely if they happen
  std::vector<std::thread> threads;
  threads.reserve(kThreads);
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      Entry e = logger_.WithField("thread", t).WithField("padding", padding);
      for (int i = 0; i < kEntries; ++i) e.Infof("entry {}", i);
    });
  }
  for (auto& th : threads) th.join();
  // Gives up the logger's reference to the file sink; the next statement gives up the local one,
  // so the descriptor can be closed before the file is read.
  logger_.SetOutput(out_);
  file = Result<std::shared_ptr<Sink>>(kelp::Error::New("closed"));

  std::ifstream in(path);
  std::string line;
  std::set<std::string> seen;
  int count = 0;
  while (std::getline(in, line)) {
    ++count;
    auto at = line.find("\"msg\":\"entry ");
    auto th = line.find("\"thread\":");
    // Stops here when the text is missing, since the position is used for substr below.
    ASSERT_NE(at, std::string::npos) << line.substr(0, 200);
    ASSERT_NE(th, std::string::npos);
    const std::string expectedPad = "{\"level\":\"info\",\"msg\":\"";
    // Searching backwards from position 0 can match only at the start, so this is a test for a
    // prefix.
    ASSERT_EQ(line.rfind(expectedPad, 0), 0u) << line.substr(0, 200);
    ASSERT_EQ(line.back(), '}');
    ASSERT_NE(line.find("\"padding\":\"" + padding + "\""), std::string::npos);
    // Builds a key from message and thread number. The 12 characters cover the 9 of "thread": with
    // its quotes and colon, plus the single digit of threads 0 to 7.
    seen.insert(line.substr(at, line.find('"', at + 7) - at) + line.substr(th, 12));
  }
  EXPECT_EQ(count, kThreads * kEntries);
  // The count of 8 * 500 = 4000 finds lost or split lines; the set of the same size shows that
  // none was written twice in place of another.
  EXPECT_EQ(seen.size(), static_cast<std::size_t>(kThreads * kEntries));
  std::filesystem::remove(path);
}

TEST(StandardLoggerTest, IsOneLogger) { EXPECT_EQ(&Standard(), &Standard()); }

}  // namespace
}  // namespace kelp::log

namespace kelp::log {
namespace {

// The default exit and panic functions really end the process, after the entry is written.
TEST(LoggerDeathTest, DefaultFatalAndPanicEndTheProcess) {
  // This style runs the test binary afresh for the child instead of only forking, which matters in
  // a program whose other tests start threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto fatal = [] {
    Logger l;
    l.SetFormatter(std::make_shared<TextFormatter>());
    l.WithField("sig", Signal(15)).Fatal("bye");
  };
  // The pattern is searched for in the child's standard error. It leaves out the time, because
  // this logger runs on the real clock.
  EXPECT_EXIT(fatal(), ::testing::ExitedWithCode(1), "level=fatal msg=bye sig=terminated\n");
  auto panic = [] {
    Logger l;
    l.SetFormatter(std::make_shared<TextFormatter>());
    l.Panic("broken");
  };
  // Accepts any non-zero exit or a fatal signal, so the way the default panic function ends the
  // process is left open.
  EXPECT_DEATH(panic(), "level=panic msg=broken\n");
}

TEST(LoggerDefaultsTest, InfoLevelNoCallerStandardError) {
  Logger l;
  EXPECT_EQ(l.GetLevel(), Level::kInfo);
  EXPECT_FALSE(l.ReportCaller());
  // Comparing pointers works because Stderr hands out the same sink on each call.
  EXPECT_EQ(l.GetOutput(), Stderr());
}

}  // namespace
}  // namespace kelp::log
