/*
 * Runs traces and parses the resulting JSON to check what was recorded. The recorder is shared by
 * the whole process, so every test that starts a trace also stops it; otherwise the next
 * StartTrace would fail.
 */
#include "base/trace/trace.h"

#include <thread>

#include <gtest/gtest.h>
#include <boost/json.hpp>

namespace kube::trace {
namespace {

namespace json = boost::json;

json::array eventsOf(const std::string& text) {
  json::value v = json::parse(text);
  return v.at("traceEvents").as_array();
}

// Leaves out the thread_name metadata events, so the sizes checked below count spans alone.
std::vector<json::object> complete(const json::array& events) {
  std::vector<json::object> out;
  for (const auto& e : events) {
    if (e.at("ph") == "X") out.push_back(e.as_object());
  }
  return out;
}

TEST(TraceTest, SpansOutsideATraceRecordNothing) {
  { Span before("before", "test"); }
  // An Error converts to true when it holds a failure, so ASSERT_FALSE means the trace started.
  ASSERT_FALSE(StartTrace());
  // Created after StartTrace, so it does hold data, but it ends with the test, after StopTrace;
  // end then finds running false and stores nothing.
  Span openAcrossStop("across", "test");  // began before the trace: not recording
  { Span inside("inside", "test", {{"key", "value"}}); }
  std::string text = StopTrace();
  { Span after("after", "test"); }

  auto spans = complete(eventsOf(text));
  ASSERT_EQ(spans.size(), 1u);
  EXPECT_EQ(spans[0].at("name"), "inside");
  EXPECT_EQ(spans[0].at("cat"), "test");
  EXPECT_EQ(spans[0].at("args").at("key"), "value");
  EXPECT_GE(spans[0].at("dur").to_number<double>(), 0.0);
  EXPECT_EQ(spans[0].at("pid").to_number<int>(), ::getpid());
  EXPECT_EQ(json::parse(text).at("otherData").at("droppedEvents"), "0");
  EXPECT_FALSE(Recording());
}

TEST(TraceTest, OneTraceAtATime) {
  ASSERT_FALSE(StartTrace());
  kelp::Error second = StartTrace();
  ASSERT_TRUE(second);
  EXPECT_EQ(second.message(), "a trace is already running");
  StopTrace();
  // A new trace can start once the first is stopped, and the refused second start leaves nothing
  // behind.
  EXPECT_FALSE(StartTrace());
  StopTrace();
}

TEST(TraceTest, StopWithoutStartGivesAnEmptyTrace) { EXPECT_TRUE(eventsOf(StopTrace()).empty()); }

TEST(TraceTest, ThreadsAreNamedAndArgsAdded) {
  ASSERT_FALSE(StartTrace());
  std::thread worker([] {
    Span span("work", "worker");
    span.AddArg("result", "done");
  });
  // The span is recorded when it is destroyed on the worker, so the join must come before
  // StopTrace. The thread may be gone by then, so the check below asks only for a name that is not
  // empty.
  worker.join();
  auto events = eventsOf(StopTrace());
  auto spans = complete(events);
  ASSERT_EQ(spans.size(), 1u);
  EXPECT_EQ(spans[0].at("args").at("result"), "done");
  bool named = false;
  for (const auto& e : events) {
    if (e.at("ph") == "M" && e.at("tid") == spans[0].at("tid")) {
      named = e.at("name") == "thread_name" && !e.at("args").at("name").as_string().empty();
    }
  }
  EXPECT_TRUE(named);
}

TEST(TraceTest, TextIsEscapedIntoValidJson) {
  ASSERT_FALSE(StartTrace());
  { Span span("quote\" back\\ nl\n bad\xff ok\xc3\xa9", "c\x01"); }
  std::string text = StopTrace();
  auto spans = complete(eventsOf(text));  // parses: the text is valid JSON
  ASSERT_EQ(spans.size(), 1u);
  // The byte 0xFF comes back as U+FFFD, while the valid two-byte sequence after "ok" is unchanged.
  EXPECT_EQ(spans[0].at("name"), "quote\" back\\ nl\n bad\xEF\xBF\xBD ok\xc3\xa9");
  EXPECT_EQ(spans[0].at("cat"), "c\x01");
}

TEST(TraceTest, EventsBeyondTheBoundAreCounted) {
  ASSERT_FALSE(StartTrace());
  // Each span ends within its own iteration. kMaxEvents is 131072, so the loop makes 131075 spans
  // and the last three are dropped.
  for (std::size_t i = 0; i < kMaxEvents + 3; ++i) Span span("s", "c");
  json::value v = json::parse(StopTrace());
  EXPECT_EQ(complete(v.at("traceEvents").as_array()).size(), kMaxEvents);
  EXPECT_EQ(v.at("otherData").at("droppedEvents"), "3");
}

}  // namespace
}  // namespace kube::trace
