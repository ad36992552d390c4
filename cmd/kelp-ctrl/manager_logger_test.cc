/*
 * Checks the adapter from the outside: messages go in through the runtime's logger, and the JSON
 * lines that the log library writes are parsed and compared as objects. The fixture wires a logger
 * to a capturing sink with a JSON formatter and opens it to trace, so whatever is missing from the
 * output was dropped by the adapter unless a test raises the level itself. One test builds an
 * EntryLogSink directly, to see it without the name and verbosity that NewManagerLogger adds.
 */
#include "cmd/kelp-ctrl/manager_logger.h"

#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "cli/log/json_formatter.h"
#include "cli/log/testing/capture_sink.h"

namespace kelp::cmd {
namespace {

namespace json = boost::json;

// Each test gets a fresh logger and capture. Since entries() parses the whole captured text again
// on every call, its size counts everything written since the test began.
class ManagerLoggerTest : public ::testing::Test {
 protected:
  ManagerLoggerTest() {
    logger_.SetOutput(out_);
    logger_.SetFormatter(std::make_shared<log::JsonFormatter>());
    logger_.SetClock(log::testing::FixedTime);
    // The most permissive level the adapter maps to, so that trace entries show up.
    logger_.SetLevel(log::Level::kTrace);
  }

  // The entries written so far, one JSON object each, without their time.
  std::vector<json::object> entries() const {
    std::vector<json::object> out;
    std::istringstream lines(out_->Text());
    // Relies on the formatter writing one complete object per line.
    for (std::string line; std::getline(lines, line);) {
      json::object o = json::parse(line).as_object();
      o.erase("time");
      out.push_back(std::move(o));
    }
    return out;
  }

  log::Logger logger_;
  std::shared_ptr<log::testing::CaptureSink> out_ = std::make_shared<log::testing::CaptureSink>();
};

// With the built-in step of one, V(1) totals 2 and is still trace, while V(2) totals 3 and V(5)
// totals 6, so neither is written even though the logger is at trace.
TEST_F(ManagerLoggerTest, VerbosityMapsOneStepDownFromInfo) {
  auto mgr = NewManagerLogger(log::Entry(logger_).WithField("app", "kelp"));
  mgr.Info("ordinary", {{"count", 3}});
  mgr.V(1).Info("verbose", {{"ratio", 0.5}, {"ok", true}});
  mgr.V(2).Info("too verbose");
  mgr.V(5).Info("far too verbose");
  EXPECT_FALSE(mgr.V(2).Enabled());

  auto got = entries();
  // Stops here on a wrong count, since the checks below index into got.
  ASSERT_EQ(got.size(), 2u) << out_->Text();
  EXPECT_EQ(
      got[0],
      (json::object{{"level", "debug"}, {"msg", "ordinary"}, {"logger", "manager"}, {"app", "kelp"}, {"count", 3}}));
  EXPECT_EQ(got[1], (json::object{{"level", "trace"},
                                  {"msg", "verbose"},
                                  {"logger", "manager"},
                                  {"app", "kelp"},
                                  {"ratio", 0.5},
                                  {"ok", true}}));
}

// The manager logger is made once and the level changed afterwards, which shows that the level is
// looked up on every call and not fixed at construction.
TEST_F(ManagerLoggerTest, EnabledFollowsTheLoggersMinimumLevel) {
  struct Case {
    log::Level level;
    bool ordinary, verbose;
  } cases[] = {
      {log::Level::kTrace, true, true},
      {log::Level::kDebug, true, false},
      {log::Level::kInfo, false, false},
      {log::Level::kWarn, false, false},
  };
  auto mgr = NewManagerLogger(log::Entry(logger_));
  for (const auto& c : cases) {
    logger_.SetLevel(c.level);
    EXPECT_EQ(mgr.Enabled(), c.ordinary) << log::LevelName(c.level);
    EXPECT_EQ(mgr.V(1).Enabled(), c.verbose) << log::LevelName(c.level);
  }
  logger_.SetLevel(log::Level::kInfo);
  mgr.Info("hidden at info");
  EXPECT_EQ(out_->Text(), "");
}

// Errors pass at any verbosity but still obey the logger's minimum level: at error they are
// written, at fatal they are not.
TEST_F(ManagerLoggerTest, ErrorsGoToErrorLevelWithTheErrorField) {
  logger_.SetLevel(log::Level::kError);
  auto mgr = NewManagerLogger(log::Entry(logger_));
  // Errors ignore the verbosity.
  mgr.V(3).WithName("controller").Error(kelp::Error::New("boom"), "Reconciler error", {{"name", "ns/web"}});
  mgr.Info("not shown");
  auto got = entries();
  ASSERT_EQ(got.size(), 1u) << out_->Text();
  EXPECT_EQ(got[0], (json::object{{"level", "error"},
                                  {"msg", "Reconciler error"},
                                  {"logger", "manager.controller"},
                                  {"name", "ns/web"},
                                  {"error", "boom"}}));

  logger_.SetLevel(log::Level::kFatal);
  mgr.Error(kelp::Error::New("quiet"), "not shown either");
  // Still the one entry from before; the second error added nothing.
  EXPECT_EQ(entries().size(), 1u);
}

// The value "mine" under the key "logger" must lose to the joined names.
TEST_F(ManagerLoggerTest, NamesJoinWithDotsAndTheAdaptersFieldsWin) {
  auto mgr = NewManagerLogger(log::Entry(logger_));
  mgr.WithName("controller").WithName("updatablepod").WithValues({{"logger", "mine"}}).Info("x");
  auto got = entries();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].at("logger"), "manager.controller.updatablepod");
}

// Without NewManagerLogger there are no names and no added verbosity, so a plain Info comes out at
// info. The raw text is searched, so "logger" must not occur anywhere in it, the message included.
TEST(EntryLogSinkTest, WithoutNamesThereIsNoLoggerField) {
  log::Logger logger;
  auto out = std::make_shared<log::testing::CaptureSink>();
  logger.SetOutput(out);
  logger.SetFormatter(std::make_shared<log::JsonFormatter>());
  kube::runtime::log::Logger plain(std::make_shared<EntryLogSink>(log::Entry(logger)));
  plain.Info("hello");
  EXPECT_EQ(out->Text().find("logger"), std::string::npos) << out->Text();
  EXPECT_NE(out->Text().find("\"level\":\"info\""), std::string::npos) << out->Text();
}

}  // namespace
}  // namespace kelp::cmd
