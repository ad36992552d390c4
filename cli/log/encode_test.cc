/*
 * Runs tables of inputs and expected results through the value encoders, the string escapers, the
 * function name and level parsers, and the Fields container. The text and json helpers render one
 * Value into a string, and ValueTest compares both forms for the same row, so differences between
 * them sit side by side. The other tests call the internal functions directly and need no
 * formatter, sink or time zone.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "cli/log/internal/encode.h"
#include "cli/log/internal/function_name.h"
#include "cli/log/level.h"
#include "cli/log/value.h"

namespace kelp::log {
namespace {

using namespace std::chrono_literals;

// AppendText adds to whatever the string already holds, so each call starts with a fresh one and
// returns just this value's text.
std::string text(const Value& v) {
  std::string out;
  v.AppendText(out);
  return out;
}

std::string json(const Value& v) {
  std::string out;
  v.AppendJson(out);
  return out;
}

TEST(ValueTest, TextAndJsonForms) {
  struct Case {
    Value value;
    std::string text;
    std::string json;
  };
  // The rows pin where the two forms part. 1e6 takes an exponent as text but stays plain in JSON,
  // which keeps plain digits until 1e21. A duration has units as text and is a bare nanosecond
  // count in JSON, so 150ms becomes 150000000. NaN and infinities are quoted because JSON has no
  // such numbers. In the ValueMap row the key k is given twice and the second value remains.
  const Case cases[] = {
      {Value(), "<nil>", "null"},
      {true, "true", "true"},
      {-42, "-42", "-42"},
      {18446744073709551615ULL, "18446744073709551615", "18446744073709551615"},
      {0.25, "0.25", "0.25"},
      {100.0, "100", "100"},
      {123456.0, "123456", "123456"},
      {1e6, "1e+06", "1000000"},
      {1.5e-5, "1.5e-05", "0.000015"},
      {1e-7, "1e-07", "1e-7"},
      {1e21, "1e+21", "1e+21"},
      {-0.0001, "-0.0001", "-0.0001"},
      {0.1f, "0.1", "0.1"},
      {std::nan(""), "NaN", "\"NaN\""},
      {-std::numeric_limits<double>::infinity(), "-Inf", "\"-Inf\""},
      {"a \"b\"", "a \"b\"", "\"a \\\"b\\\"\""},
      {std::chrono::nanoseconds(0), "0s", "0"},
      {7ns, "7ns", "7"},
      {1500ns, "1.5\xC2\xB5s", "1500"},
      {150ms, "150ms", "150000000"},
      {1500ms, "1.5s", "1500000000"},
      {90s, "1m30s", "90000000000"},
      {1h, "1h0m0s", "3600000000000"},
      {3723500ms, "1h2m3.5s", "3723500000000"},
      {-5s, "-5s", "-5000000000"},
      {kelp::Error::New("boom"), "boom", "\"boom\""},
      {kelp::Error(), "<nil>", "null"},
      {Signal(15), "terminated", "15"},
      {Signal(2), "interrupt", "2"},
      {Signal(12), "user defined signal 2", "12"},
      {Signal(64), "signal 64", "64"},
      {std::map<std::string, int>{{"b", 2}, {"a", 1}}, "map[a:1 b:2]", "{\"a\":1,\"b\":2}"},
      {std::vector<std::string>{"x", "y z"}, "[x y z]", "[\"x\",\"y z\"]"},
      {ValueList{}, "[]", "[]"},
      {ValueMap{{"k", ValueList{1, "two"}}, {"k", 3}}, "map[k:3]", "{\"k\":3}"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(text(c.value), c.text);
    // The text form is printed on a mismatch because the JSON alone may not tell which row failed.
    EXPECT_EQ(json(c.value), c.json) << c.text;
  }
}

TEST(EncodeTest, QuotingOfKeyValueValues) {
  struct Case {
    std::string in;
    std::string out;  // as written
  };
  // A literal is split before a letter such as e because a \x escape takes all hex digits that
  // follow it. Strings holding a NUL byte get an explicit length, since the constructor would
  // otherwise stop at the NUL.
  const Case cases[] = {
      {"", ""},
      {"abc-XYZ_09./@^+", "abc-XYZ_09./@^+"},
      {"a b", "\"a b\""},
      {"a=b", "\"a=b\""},
      {"say \"hi\" \\o/", "\"say \\\"hi\\\" \\\\o/\""},
      {"\a\b\f\n\r\t\v", "\"\\a\\b\\f\\n\\r\\t\\v\""},
      {std::string("\x01\x7f", 2), "\"\\x01\\x7f\""},
      {std::string("nul\0", 4), "\"nul\\x00\""},
      {"gr\xC3\xBC\xC3\x9F"
       "e",
       "\"gr\xC3\xBC\xC3\x9F"
       "e\""},
      {"bad\xFF\xC3", "\"bad\\xff\\xc3\""},
      {"\xE2\x80\xA8|\xC2\x85|\xEF\xBB\xBF", "\"\\u2028|\\u0085|\\ufeff\""},
  };
  for (const Case& c : cases) {
    std::string out;
    // AppendQuoted adds quotes to any input, so the choice to leave text bare is made here first.
    // The empty string needs no quoting.
    if (internal::NeedsQuoting(c.in)) {
      internal::AppendQuoted(out, c.in);
    } else {
      out = c.in;
    }
    EXPECT_EQ(out, c.out);
  }
}

TEST(EncodeTest, JsonStrings) {
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"", "\"\""},
      {"<a href='x'>&amp;</a>", "\"<a href='x'>&amp;</a>\""},
      {"\"\\/", "\"\\\"\\\\/\""},
      {"\b\f\n\r\t", "\"\\b\\f\\n\\r\\t\""},
      {std::string("\x01\x1b\x7f", 3), "\"\\u0001\\u001b\x7f\""},
      {"bad\xFF"
       "end",
       "\"bad\\ufffdend\""},
      {"\xE2\x80\xA8\xE2\x80\xA9", "\"\\u2028\\u2029\""},
      {"gr\xC3\xBC\xC3\x9F"
       "e \xF0\x9F\x90\x99",
       "\"gr\xC3\xBC\xC3\x9F"
       "e \xF0\x9F\x90\x99\""},
  };
  for (const Case& c : cases) {
    std::string out;
    internal::AppendJsonString(out, c.in);
    EXPECT_EQ(out, c.out);
  }
}

TEST(EncodeTest, CodePoints) {
  EXPECT_EQ(internal::CodePoints(""), 0u);
  // Seven bytes make five code points here, as two of the letters take two bytes each.
  EXPECT_EQ(internal::CodePoints("gr\xC3\xBC\xC3\x9F"
                                 "e"),
            5u);
  EXPECT_EQ(internal::CodePoints("\xF0\x9F\x90\x99x"), 2u);
  // Neither byte can start a sequence, so each counts as one.
  EXPECT_EQ(internal::CodePoints("\xFF\xFE"), 2u);
}

TEST(FunctionNameTest, StripsSignature) {
  struct Case {
    std::string in;
    std::string out;
  };
  // Spaces and parentheses inside template arguments must not be mistaken for the end of the
  // return type or the start of the parameters. operator() keeps its own pair, and the lambda row
  // comes back unchanged.
  const Case cases[] = {
      {"int main()", "main"},
      {"void kelp::cli::Run(int, const char*) const", "kelp::cli::Run"},
      {"kelp::Error kelp::cli::setLoggingHook()", "kelp::cli::setLoggingHook"},
      {"const char* kelp::version::Name()", "kelp::version::Name"},
      {"void f(T) [with T = std::map<int, int>]", "f"},
      {"kelp::cli::New()::<lambda(int)>", "kelp::cli::New()::<lambda(int)>"},
      {"void kelp::A::operator()() &&", "kelp::A::operator()"},
      {"std::vector<std::pair<int, int> > g(std::function<void(int)>)", "g"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(internal::FunctionName(c.in), c.out) << c.in;
}

TEST(LevelTest, ParseNamesAndRejects) {
  struct Case {
    std::string in;
    bool ok;
    Level level;
  };
  // Letter case is ignored but white space is not, so "info " is rejected. The level in a rejected
  // row is a filler that is not compared.
  const Case cases[] = {
      {"panic", true, Level::kPanic},   {"FATAL", true, Level::kFatal}, {"Error", true, Level::kError},
      {"warning", true, Level::kWarn},  {"warn", true, Level::kWarn},   {"WARN", true, Level::kWarn},
      {"INFO", true, Level::kInfo},     {"debug", true, Level::kDebug}, {"trace", true, Level::kTrace},
      {"verbose", false, Level::kInfo}, {"", false, Level::kInfo},      {"info ", false, Level::kInfo},
  };
  for (const Case& c : cases) {
    Result<Level> r = ParseLevel(c.in);
    // ASSERT leaves the test on a mismatch, so the result is not dereferenced when parsing failed
    // unexpectedly.
    ASSERT_EQ(r.ok(), c.ok) << c.in;
    if (c.ok) {
      EXPECT_EQ(*r, c.level) << c.in;
    }
  }
  EXPECT_EQ(ParseLevel("verbose").error().message(), "not a valid log level: \"verbose\"");
  EXPECT_EQ(ParseLevel("").error().message(), "not a valid log level: \"\"");
}

TEST(FieldsTest, SortedUniqueLastWins) {
  // The duplicate b collapses to its last value, 3, which leaves two entries, and a comes first
  // although it was given second.
  Fields f{{"b", 1}, {"a", 2}, {"b", 3}};
  ASSERT_EQ(f.size(), 2u);
  EXPECT_EQ(f.begin()->key, "a");
  EXPECT_EQ(f.Find("b")->Integer(), 3);
  // Setting an existing key replaces its value, even with one of another kind.
  f.Set("a", "x");
  EXPECT_EQ(f.Find("a")->String(), "x");
  EXPECT_EQ(f.Find("c"), nullptr);
}

}  // namespace
}  // namespace kelp::log
