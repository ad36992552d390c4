/*
 * Checks the logging set-up from setting names down to the bytes in a file. Each test gets a
 * logger with a fixed clock, a captured error output and a scratch directory that is removed
 * afterwards. The tests apply the set-up functions to that logger, log through it, and compare the
 * captured text, the file contents or the logger's getters. Where a hook is installed, the level
 * is set first, because the hook takes its minimum from the logger.
 */
#include "cli/log/setup.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cli/log/json_formatter.h"
#include "cli/log/testing/capture_sink.h"
#include "cli/log/text_formatter.h"
#include "cli/log/timestamp.h"
#include "cli/log/writer_hook.h"

namespace kelp::cli {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// A file that cannot be opened reads as an empty string, so a missing log shows up as a failed
// comparison in the caller.
std::string readFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class SetupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("TZ", "UTC0", 1);
    log::ResetTimeZone();
    logger_.SetClock(log::testing::FixedTime);
    logger_.SetErrorOutput(errors_);
    // The process id keeps test processes that run at the same time out of each other's files.
    dir_ = ::testing::TempDir() + "kelp_cli_log_" + std::to_string(::getpid()) + "/";
    std::filesystem::create_directories(dir_);
  }
  // Runs while the logger may still hold an open log file; on Unix an open file can be removed and
  // its descriptor stays valid until closed.
  void TearDown() override { std::filesystem::remove_all(dir_); }

  log::Logger logger_;
  std::shared_ptr<log::testing::CaptureSink> errors_ = std::make_shared<log::testing::CaptureSink>();
  std::string dir_;
};

TEST_F(SetupTest, LevelNamesAndHelp) {
  EXPECT_THAT(logLevels(), ElementsAre("panic", "fatal", "error", "warning", "info", "debug", "trace"));
  EXPECT_EQ(LogLevelHelp(), "Define minimum log level, one of: panic, fatal, error, warning, info, debug, trace.");
}

TEST_F(SetupTest, GetFormatter) {
  struct Case {
    std::string name;
    bool ok;
  };
  for (const Case& c : {Case{"json", true}, Case{"keyvalue", true}, Case{"text", true}, Case{"pretty", true},
                        Case{"JSON", false}, Case{"", false}, Case{"yaml", false}}) {
    auto f = getFormatter(c.name);
    // Asserts rather than expects, so error() below is read only from a result that really failed.
    ASSERT_EQ(f.ok(), c.ok) << c.name;
    if (!c.ok) {
      EXPECT_TRUE(kelp::Is(f.error(), errUnknownLogFormat));
      EXPECT_EQ(f.error().message(), "unknown log format: " + c.name);
    }
  }
  // The formats by what they write.
  const log::Fields fields{{"k", "v"}};
  // The record keeps a reference to the fields, so they are a named local that outlives it.
  const log::Record r{log::Level::kWarn, log::testing::FixedTime(), "m", fields, std::nullopt};
  auto line = [&](std::string_view name) {
    std::string out;
    // An error converts to true, so expecting false means that formatting succeeded.
    EXPECT_FALSE((*getFormatter(name))->Format(r, out));
    return out;
  };
  EXPECT_EQ(line("json"),
            "{\"k\":\"v\",\"level\":\"warning\",\"msg\":\"m\","
            "\"time\":\"2026-09-22T12:38:51.042Z\"}\n");
  EXPECT_EQ(line("keyvalue"), "time=\"2026-09-22T12:38:51.042Z\" level=warning msg=m k=v\n");
  EXPECT_EQ(line("text"), line("keyvalue"));
  // The one-letter message and 43 spaces fill 44 columns, and two more spaces precede the field.
  // WARNING, the longest level name with seven letters, shows no padding.
  EXPECT_EQ(line("pretty"),
            "\x1b[33mWARNING\x1b[0m[09-22|12:38:51.042] m" + std::string(43, ' ') + "  \x1b[33mk\x1b[0m=v\n");
}

TEST_F(SetupTest, InitialThenBasic) {
  SetInitialLogging(logger_);
  EXPECT_EQ(logger_.GetLevel(), log::Level::kWarn);
  EXPECT_TRUE(logger_.ReportCaller());
  EXPECT_EQ(logger_.GetOutput(), log::Stderr());
  // The getter returns the base type; the cast gives access to the options and yields null if
  // another formatter was installed.
  auto initial = std::dynamic_pointer_cast<const log::TextFormatter>(logger_.GetFormatter());
  ASSERT_NE(initial, nullptr);
  // Compares with the same terminal check the set-up uses, so the test holds both in a terminal
  // and with redirected output.
  EXPECT_EQ(initial->options().colored, log::IsTerminal(STDERR_FILENO));
  EXPECT_EQ(initial->options().timestamp, log::TimestampForm::kLong);
  EXPECT_FALSE(initial->options().padLevelText);

  // A bad level changes nothing.
  kelp::Error err = ApplyLoggingBasic(logger_, "verbose");
  EXPECT_EQ(err.message(), "not a valid log level: \"verbose\"");
  EXPECT_EQ(logger_.GetLevel(), log::Level::kWarn);
  EXPECT_TRUE(logger_.ReportCaller());

  // Level names are accepted in upper case, unlike the names of formats and targets.
  EXPECT_FALSE(ApplyLoggingBasic(logger_, "INFO"));
  EXPECT_EQ(logger_.GetLevel(), log::Level::kInfo);
  EXPECT_FALSE(logger_.ReportCaller());
}

TEST_F(SetupTest, TargetErrors) {
  auto noPath = OpenLogTarget("file", "");
  ASSERT_FALSE(noPath.ok());
  EXPECT_TRUE(kelp::Is(noPath.error(), errLogFilePathRequired));
  EXPECT_EQ(noPath.error().message(), "log file path required, but was: ");

  for (std::string_view target : {"File", "STDERR", "", "syslog"}) {
    // The path given is usable, so the target name alone must cause the error.
    auto bad = OpenLogTarget(target, dir_ + "x.log");
    ASSERT_FALSE(bad.ok()) << target;
    EXPECT_TRUE(kelp::Is(bad.error(), errUnknownLogTarget));
    EXPECT_EQ(bad.error().message(), "unknown log target defined");
  }

  // Opening creates the file but no missing directories, and the system's error text appears with
  // a small first letter.
  auto missingDir = OpenLogTarget("file", dir_ + "missing/x.log");
  ASSERT_FALSE(missingDir.ok());
  EXPECT_EQ(missingDir.error().message(), "open " + dir_ + "missing/x.log: no such file or directory");

  EXPECT_EQ(*OpenLogTarget("stdout", ""), log::Stdout());
  EXPECT_EQ(*OpenLogTarget("stderr", ""), log::Stderr());
}

TEST_F(SetupTest, HookErrorsLeaveTheLoggerUnchanged) {
  auto out = std::make_shared<log::testing::CaptureSink>();
  logger_.SetOutput(out);
  // The two calls fail at different points: "xml" at the formatter, and the empty path only after
  // "json" has been accepted.
  EXPECT_TRUE(kelp::Is(ApplyLoggingHook(logger_, "xml", "stderr", ""), errUnknownLogFormat));
  EXPECT_TRUE(kelp::Is(ApplyLoggingHook(logger_, "json", "file", ""), errLogFilePathRequired));
  logger_.Error("still here");
  EXPECT_THAT(out->Text(), HasSubstr("msg=\"still here\""));
}

TEST_F(SetupTest, FileTargetAppendsWithPermissions0660) {
  const std::string path = dir_ + "kelp.log";
  {
    // The inner block closes the stream, so the earlier line is in the file before the logger
    // appends to it.
    std::ofstream existing(path);
    existing << "earlier line\n";
  }
  const std::string fresh = dir_ + "fresh.log";
  // Clears the creation mask so the requested mode shows in full; a mask of 022 would turn 0660
  // into 0640. The mask belongs to the whole process and is put back before any assertion can
  // leave the test.
  mode_t old = ::umask(0);
  auto sink = OpenLogTarget("file", fresh);
  ::umask(old);
  ASSERT_TRUE(sink.ok());
  struct stat st {};
  ASSERT_EQ(::stat(fresh.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0660);

  logger_.SetLevel(log::Level::kInfo);
  ASSERT_FALSE(ApplyLoggingHook(logger_, "json", "file", path));
  logger_.Info("to the file");
  logger_.Debug("not shown");
  // The file can be read while the sink is still open, because each entry goes straight to
  // write(2) without a buffer.
  EXPECT_EQ(readFile(path),
            "earlier line\n"
            "{\"level\":\"info\",\"msg\":\"to the file\","
            "\"time\":\"2026-09-22T12:38:51.042Z\"}\n");
  EXPECT_TRUE(errors_->Text().empty());
}

TEST_F(SetupTest, HookedLoggerWritesOnlyThroughTheHook) {
  auto before = std::make_shared<log::testing::CaptureSink>();
  logger_.SetOutput(before);
  logger_.SetLevel(log::Level::kWarn);
  const std::string path = dir_ + "hooked.log";
  ASSERT_FALSE(ApplyLoggingHook(logger_, "keyvalue", "file", path));
  EXPECT_EQ(logger_.GetOutput(), log::Discard());
  logger_.Warn("w");
  logger_.Info("i");
  // The former output must stay empty, which shows that the hook replaced it rather than adding a
  // second copy.
  EXPECT_TRUE(before->Text().empty());
  EXPECT_EQ(readFile(path), "time=\"2026-09-22T12:38:51.042Z\" level=warning msg=w\n");
}

TEST_F(SetupTest, WriterHook) {
  WriterHook hook(std::make_shared<log::testing::CaptureSink>(), std::make_shared<log::JsonFormatter>(),
                  log::Level::kWarn);
  EXPECT_THAT(hook.Levels(),
              ElementsAre(log::Level::kPanic, log::Level::kFatal, log::Level::kError, log::Level::kWarn));
  // Levels() follows the current value of this field, so changing it after construction narrows
  // the list.
  hook.LogLevelMin = log::Level::kPanic;
  EXPECT_THAT(hook.Levels(), ElementsAre(log::Level::kPanic));

  // A failing write reaches the logger's report line.
  logger_.SetOutput(log::Discard());
  logger_.AddHook(
      std::make_shared<WriterHook>(std::make_shared<log::testing::FailingSink>("write /x.log: no space left on device"),
                                   std::make_shared<log::JsonFormatter>(), log::Level::kWarn));
  logger_.Error("lost");
  EXPECT_EQ(errors_->Text(), "Failed to fire hook: write /x.log: no space left on device\n");
}

// Fire runs on every logging thread at once; lines in the file stay whole.
TEST_F(SetupTest, ConcurrentHookWritesDoNotInterleave) {
  const std::string path = dir_ + "concurrent.log";
  logger_.SetLevel(log::Level::kInfo);
  ASSERT_FALSE(ApplyLoggingHook(logger_, "keyvalue", "file", path));
  const std::string padding(3000, 'x');
  std::vector<std::thread> threads;
  threads.reserve(6);
  for (int t = 0; t < 6; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 300; ++i) logger_.WithField("pad", padding).Infof("t{} e{}", t, i);
    });
  }
  for (auto& th : threads) th.join();
  std::ifstream in(path);
  std::string line;
  int count = 0;
  while (std::getline(in, line)) {
    ++count;
    ASSERT_EQ(line.rfind("time=\"2026-09-22T12:38:51.042Z\" level=info msg=\"t", 0), 0u);
    // The " pad=" part is 5 characters and the padding 3000, so exactly 3005 must remain to the
    // end of the line; a piece of another entry would change that.
    ASSERT_EQ(line.size() - line.find(" pad="), 5 + padding.size());
  }
  // 6 threads with 300 entries each make 1800 lines.
  EXPECT_EQ(count, 6 * 300);
}

}  // namespace
}  // namespace kelp::cli
