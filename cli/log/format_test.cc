/*
 * Compares the exact bytes that the text and JSON formatters produce for a fixed moment in time.
 * The fixture sets a known time zone around each test, and its format helper builds a record,
 * formats it and returns the line. Timestamps checks the two timestamp forms by themselves, while
 * the golden tests check whole lines, without and with a caller. Any change to key order, quoting,
 * padding or colours shows up here as a string mismatch.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "cli/log/json_formatter.h"
#include "cli/log/testing/capture_sink.h"
#include "cli/log/text_formatter.h"
#include "cli/log/timestamp.h"

namespace kelp::log {
namespace {

using namespace std::chrono_literals;

// Pads a message as the coloured layout does (to 44 code points).
std::string pad(const std::string& msg, std::size_t codePoints) { return msg + std::string(44 - codePoints, ' '); }

// Owns the time zone for the length of a test. TZ belongs to the whole process, so TearDown puts
// back UTC0 to keep tests that run later from inheriting the zone used here.
class FormatTest : public ::testing::Test {
 protected:
  // POSIX zone strings count hours west of Greenwich, so CET-2 is two hours ahead of UTC and 12:38
  // UTC reads 14:38.
  void SetUp() override { setZone("CET-2"); }
  void TearDown() override { setZone("UTC0"); }
  static void setZone(const char* tz) {
    ::setenv("TZ", tz, 1);
    // Comes after setenv so that timestamps written from here on follow the new zone; the loop in
    // Timestamps changes zones several times within one test and depends on it.
    ResetTimeZone();
  }

  // Formats one entry at the fixed time into an empty string. Without a caller argument the record
  // carries none, which is how the formatters know to leave out func and file.
  static std::string format(const Formatter& f, Level level, std::string_view msg, const Fields& fields,
                            std::optional<Caller> caller = std::nullopt) {
    Record r{level, testing::FixedTime(), msg, fields, caller};
    std::string out;
    // Format returns an error value, so false means success. A failure is reported but the partial
    // text is still returned, and the comparison then shows how far it got.
    EXPECT_FALSE(f.Format(r, out));
    return out;
  }
};

TEST_F(FormatTest, Timestamps) {
  struct Case {
    const char* tz;
    std::string longForm;
    std::string shortForm;
  };
  // The sign in the TZ string is the reverse of the one printed: EST+4 gives -04:00. A zero offset
  // prints as Z, and IST-5:30 shows that minutes count too, as 12:38 plus 5:30 is 18:08. The short
  // form has neither year nor offset.
  const Case cases[] = {
      {"CET-2", "2026-09-22T14:38:51.042+02:00", "09-22|14:38:51.042"},
      {"UTC0", "2026-09-22T12:38:51.042Z", "09-22|12:38:51.042"},
      {"EST+4", "2026-09-22T08:38:51.042-04:00", "09-22|08:38:51.042"},
      {"IST-5:30", "2026-09-22T18:08:51.042+05:30", "09-22|18:08:51.042"},
  };
  for (const Case& c : cases) {
    setZone(c.tz);
    std::string l, s;
    AppendTimestamp(l, testing::FixedTime(), TimestampForm::kLong);
    AppendTimestamp(s, testing::FixedTime(), TimestampForm::kShort);
    EXPECT_EQ(l, c.longForm) << c.tz;
    EXPECT_EQ(s, c.shortForm) << c.tz;
  }
  // Before 1970 the milliseconds still count forward within the second.
  setZone("UTC0");
  std::string before;
  // Rounding toward zero would give second 0 with -1 ms. Rounding down gives the last second of
  // 1969 with 999 ms.
  AppendTimestamp(before, TimePoint(-1ms), TimestampForm::kLong);
  EXPECT_EQ(before, "1969-12-31T23:59:59.999Z");
}

// One table of entries, each with its line in the three formats.
TEST_F(FormatTest, Golden) {
  // The key=value form needs the quotes because a colon is not among the characters that may stand
  // bare.
  const std::string t = "\"2026-09-22T14:38:51.042+02:00\"";  // long form, quoted
  // Holds no commas, since the JSON keys are sorted and time falls in the middle or at the end
  // depending on the other fields.
  const std::string j = "\"time\":\"2026-09-22T14:38:51.042+02:00\"";
  const std::string s = "[09-22|14:38:51.042]";
  // Given out of order on purpose, as the expected lines list the keys sorted. The path uses only
  // characters that may stand bare and so stays unquoted, while the list is quoted for its
  // brackets and space.
  const Fields full{
      {"error", kelp::Errorf("unable to fetch pod: {}", kelp::Error::New("not found"))},
      {"count", 3},
      {"dry", true},
      {"requeue", 5s},
      {"labels", std::map<std::string, std::string>{{"tier", "a b"}, {"app", "web"}}},
      {"list", std::vector<int>{1, 2}},
      {"ratio", 0.25},
      {"path", "/tmp/x@y^z+1_-."},
  };
  struct Case {
    std::string name;
    Level level;
    std::string msg;
    Fields fields;
    std::string keyValue;
    std::string json;
    std::string pretty;
  };
  // An empty message drops msg from the key=value line but stays as "" in JSON. Fields named time,
  // level or msg gain the prefix "fields.", while func keeps its name because no caller is given.
  // A trailing newline is kept as an escape in the first two formats; the coloured one removes it
  // and pads by the five code points left. Coloured level names are filled to seven columns, the
  // width of WARNING, and a message over 44 code points is written whole.
  const Case cases[] = {
      {"start message", Level::kWarn, "starting kelp-ctrl...", Fields{{"version", "0.8.7"}},
       "time=" + t + " level=warning msg=\"starting kelp-ctrl...\" version=0.8.7\n",
       "{\"level\":\"warning\",\"msg\":\"starting kelp-ctrl...\"," + j + ",\"version\":\"0.8.7\"}\n",
       "\x1b[33mWARNING\x1b[0m" + s + " " + pad("starting kelp-ctrl...", 21) + "  \x1b[33mversion\x1b[0m=0.8.7\n"},
      {"empty message, no fields", Level::kInfo, "", Fields{}, "time=" + t + " level=info\n",
       "{\"level\":\"info\",\"msg\":\"\"," + j + "}\n", "\x1b[36mINFO   \x1b[0m" + s + " " + pad("", 0) + " \n"},
      {"every kind of value", Level::kError, "unable to fetch pod", full,
       "time=" + t +
           " level=error msg=\"unable to fetch pod\" count=3 dry=true error=\"unable to fetch "
           "pod: not found\" labels=\"map[app:web tier:a b]\" list=\"[1 2]\" "
           "path=/tmp/x@y^z+1_-. ratio=0.25 requeue=5s\n",
       "{\"count\":3,\"dry\":true,\"error\":\"unable to fetch pod: not "
       "found\",\"labels\":{\"app\":\"web\",\"tier\":\"a b\"},\"level\":\"error\",\"list\":[1,"
       "2],\"msg\":\"unable to fetch pod\",\"path\":\"/tmp/x@y^z+1_-.\",\"ratio\":0.25,"
       "\"requeue\":5000000000," +
           j + "}\n",
       "\x1b[31mERROR  \x1b[0m" + s + " " + pad("unable to fetch pod", 19) +
           "  \x1b[31mcount\x1b[0m=3 \x1b[31mdry\x1b[0m=true \x1b[31merror\x1b[0m=\"unable to "
           "fetch pod: not found\" \x1b[31mlabels\x1b[0m=\"map[app:web tier:a b]\" "
           "\x1b[31mlist\x1b[0m=\"[1 2]\" \x1b[31mpath\x1b[0m=/tmp/x@y^z+1_-. "
           "\x1b[31mratio\x1b[0m=0.25 \x1b[31mrequeue\x1b[0m=5s\n"},
      {"fields clashing with fixed keys", Level::kInfo, "clash",
       Fields{{"time", "t"}, {"level", 1}, {"msg", "m"}, {"a", "<b>&"}, {"func", "f"}},
       "time=" + t + " level=info msg=clash a=\"<b>&\" fields.level=1 fields.msg=m fields.time=t func=f\n",
       "{\"a\":\"<b>&\",\"fields.level\":1,\"fields.msg\":\"m\",\"fields.time\":\"t\","
       "\"func\":\"f\",\"level\":\"info\",\"msg\":\"clash\"," +
           j + "}\n",
       "\x1b[36mINFO   \x1b[0m" + s + " " + pad("clash", 5) +
           "  \x1b[36ma\x1b[0m=\"<b>&\" \x1b[36mfields.level\x1b[0m=1 "
           "\x1b[36mfields.msg\x1b[0m=m \x1b[36mfields.time\x1b[0m=t \x1b[36mfunc\x1b[0m=f\n"},
      {"escapes, unicode, trailing newline", Level::kDebug,
       "gr\xC3\xBC\xC3\x9F"
       "e\n",
       Fields{{"tab", "a\tb"}, {"quote", "say \"hi\""}},
       "time=" + t +
           " level=debug msg=\"gr\xC3\xBC\xC3\x9F"
           "e\\n\" quote=\"say \\\"hi\\\"\" "
           "tab=\"a\\tb\"\n",
       "{\"level\":\"debug\",\"msg\":\"gr\xC3\xBC\xC3\x9F"
       "e\\n\",\"quote\":\"say "
       "\\\"hi\\\"\",\"tab\":\"a\\tb\"," +
           j + "}\n",
       "\x1b[37mDEBUG  \x1b[0m" + s + " " +
           pad("gr\xC3\xBC\xC3\x9F"
               "e",
               5) +
           "  \x1b[37mquote\x1b[0m=\"say \\\"hi\\\"\" \x1b[37mtab\x1b[0m=\"a\\tb\"\n"},
      {"signal", Level::kInfo, "received signal", Fields{{"sig", Signal(15)}},
       "time=" + t + " level=info msg=\"received signal\" sig=terminated\n",
       "{\"level\":\"info\",\"msg\":\"received signal\",\"sig\":15," + j + "}\n",
       "\x1b[36mINFO   \x1b[0m" + s + " " + pad("received signal", 15) + "  \x1b[36msig\x1b[0m=terminated\n"},
      {"trace and fatal colours", Level::kTrace, "x", Fields{}, "time=" + t + " level=trace msg=x\n",
       "{\"level\":\"trace\",\"msg\":\"x\"," + j + "}\n", "\x1b[37mTRACE  \x1b[0m" + s + " " + pad("x", 1) + " \n"},
      {"long message is not cut", Level::kFatal, std::string(50, 'm'), Fields{},
       "time=" + t + " level=fatal msg=" + std::string(50, 'm') + "\n",
       "{\"level\":\"fatal\",\"msg\":\"" + std::string(50, 'm') + "\"," + j + "}\n",
       "\x1b[31mFATAL  \x1b[0m" + s + " " + std::string(50, 'm') + " \n"},
  };
  // The three formatters serve all rows in turn, so the expected lines hold only if Format carries
  // nothing over from one record to the next.
  const TextFormatter keyValue;
  const JsonFormatter jsonFormatter;
  // padLevelText selects full level names of equal width; without it the coloured layout shortens
  // them to four letters, as GoldenWithCaller checks.
  const TextFormatter pretty({.timestamp = TimestampForm::kShort, .colored = true, .padLevelText = true});
  for (const Case& c : cases) {
    EXPECT_EQ(format(keyValue, c.level, c.msg, c.fields), c.keyValue) << c.name;
    EXPECT_EQ(format(jsonFormatter, c.level, c.msg, c.fields), c.json) << c.name;
    EXPECT_EQ(format(pretty, c.level, c.msg, c.fields), c.pretty) << c.name;
  }
}

// While caller reporting is on, func and file are written and fields of those names renamed.
TEST_F(FormatTest, GoldenWithCaller) {
  const Caller caller{"/src/cli/run.cc", 42, "kelp::cli::Run"};
  // func clashes with the caller's key and is renamed, while zone does not and passes through as
  // it is.
  const Fields fields{{"func", "f"}, {"zone", "z"}};
  const std::string ts = "2026-09-22T14:38:51.042+02:00";

  // The caller's func and file follow msg directly, ahead of the sorted fields. Both are quoted
  // because of their colons.
  EXPECT_EQ(format(TextFormatter(), Level::kFatal, "bad flag", fields, caller),
            "time=\"" + ts +
                "\" level=fatal msg=\"bad flag\" func=\"kelp::cli::Run\" "
                "file=\"/src/cli/run.cc:42\" fields.func=f zone=z\n");
  // In JSON the caller's keys are sorted among the others, so fields.func comes before file and
  // func comes after it.
  EXPECT_EQ(format(JsonFormatter(), Level::kFatal, "bad flag", fields, caller),
            "{\"fields.func\":\"f\",\"file\":\"/src/cli/run.cc:42\",\"func\":\"kelp::cli::Run\","
            "\"level\":\"fatal\",\"msg\":\"bad flag\",\"time\":\"" +
                ts + "\",\"zone\":\"z\"}\n");
  // The initial layout on a terminal: long timestamp, four-letter labels, caller after the
  // bracket.
  const TextFormatter terminal({.timestamp = TimestampForm::kLong, .colored = true});
  // This layout writes the caller as plain text without a file key, yet the field named file is
  // still renamed.
  EXPECT_EQ(format(terminal, Level::kWarn, "config loaded", Fields{{"file", "/etc/k.yaml"}}, caller),
            "\x1b[33mWARN\x1b[0m[" + ts + "]/src/cli/run.cc:42 kelp::cli::Run() " + pad("config loaded", 13) +
                "  \x1b[33mfields.file\x1b[0m=/etc/k.yaml\n");
  // With no caller the closing bracket is followed by a single space and the message.
  EXPECT_EQ(format(terminal, Level::kError, "x", Fields{}), "\x1b[31mERRO\x1b[0m[" + ts + "] " + pad("x", 1) + " \n");
}

}  // namespace
}  // namespace kelp::log
