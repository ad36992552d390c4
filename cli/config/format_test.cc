/*
 * Checks the configuration codecs through Decode and Encode, mostly by loading the decoded tree
 * into a Settings object and asking it for typed values. One table holds the same settings in each
 * supported extension; it serves both the reading test and the round trip of reading, writing and
 * reading again. Further tests cover quoting and scalar types, the exact escapes of JSON strings,
 * and the line numbers in parse errors. Comparing through Settings lets differently nested trees
 * count as equal.
 */
#include "cli/config/format.h"

#include <gtest/gtest.h>

#include "cli/settings/settings.h"

namespace kelp::cli {
namespace {

struct FormatCase {
  const char* ext;
  const char* text;  // log-level, log-file-path and requeue in flat, nested or mixed form
};

// Every format holding log-level=debug, log-file-path=/var/log/x.log, requeue=90s and the
// list rebuild-labels=[a, b] where the format has lists.
const FormatCase kCases[] = {
    {"json", R"({"log": {"level": "debug", "file-path": "/var/log/x.log"}, "requeue": "90s",
               "rebuild": {"labels": ["a", "b"]}})"},
    {"toml",
     "requeue = \"90s\"\n[log]\nlevel = \"debug\"\n[log-file]\npath = \"/var/log/x.log\"\n"
     "[rebuild]\nlabels = [\"a\", \"b\"]\n"},
    {"yaml",
     "log:\n  level: debug\n  file:\n    path: /var/log/x.log\nrequeue: 90s\n"
     "rebuild-labels:\n  - a\n  - b\n"},
    {"yml",
     "log-level: debug\nlog-file-path: /var/log/x.log\nrequeue: 90s\n"
     "rebuild: {labels: [a, b]}\n"},
    {"properties",
     "# comment\nlog-level = debug\nlog-file-path: /var/log/x.log\nrequeue 90s\n"
     "rebuild-labels = a b\n"},
    {"props", "log-level=debug\nlog-file-path=/var/log/x.log\nrequeue=90s\nrebuild-labels=a b\n"},
    {"prop", "log-level:debug\nlog-file-path:/var/log/\\\n   x.log\nrequeue:90s\nrebuild-labels:a b\n"},
    {"hcl",
     "// settings\nrequeue = \"90s\"\nlog {\n  level = \"debug\"\n}\nlog {\n  file \"path\" {}\n}\n"
     "log-file { path = \"/var/log/x.log\" }\nrebuild { labels = [\"a\", \"b\",] }\n"},
    {"tfvars",
     "log-level = \"debug\"\nlog-file-path = \"/var/log/x.log\"\nrequeue = \"90s\"\n"
     "rebuild-labels = [\"a\", \"b\"]\n"},
    {"env",
     "# comment\nLOG_LEVEL=debug\nexport LOG_FILE_PATH='/var/log/x.log'\n"
     "requeue=\"90s\"  # inline\nREBUILD_LABELS=a b\n"},
    {"dotenv",
     "log-level=debug\nlog-file-path=/var/log/x.log\nREQUEUE=90s\n"
     "rebuild-labels=\"a b\"\n"},
    {"ini",
     "requeue = 90s\n[log]\nlevel = debug\nfile-path = \"/var/log/x.log\"\n"
     "[rebuild]\nlabels = a b\n"},
};

// The "-" handed to Settings is the delimiter the tests also pass to Decode and Encode; the two
// must agree for split and joined keys to meet. UsesEnvNames tells SetConfig whether the keys of
// the tree may be environment variable names.
Settings registryFor(const char* ext, const Value::Map& tree) {
  Settings s({{"-", "_"}}, "-");
  s.SetConfig(tree, config::UsesEnvNames(ext));
  return s;
}

// The label list is expected alike from real lists and from flat formats, where it is just the
// text "a b". what is printed on failure to show which format was at hand.
void expectSettings(const Settings& s, const std::string& what) {
  EXPECT_EQ(s.GetString("log-level"), "debug") << what;
  EXPECT_EQ(s.GetString("log-file-path"), "/var/log/x.log") << what;
  EXPECT_EQ(s.GetDuration("requeue"), std::chrono::seconds(90)) << what;
  EXPECT_EQ(s.GetStringList("rebuild-labels"), (std::vector<std::string>{"a", "b"})) << what;
}

// The same setting is reached by different nestings: log-file-path is a flat key in one text, path
// under [log-file] in another, and log, file, path in the yaml one.
TEST(FormatTest, ReadsEveryFormatWithFlatNestedAndMixedKeys) {
  for (const auto& c : kCases) {
    auto tree = config::Decode(c.ext, c.text, "-");
    ASSERT_TRUE(tree.ok()) << c.ext << ": " << tree.error().message();
    expectSettings(registryFor(c.ext, *tree), c.ext);
  }
}

// What gets encoded is AllSettings() of the loaded registry, not the decoded tree, so the test
// also covers the way settings are written out. Environment names come from the same registry that
// read the first text.
TEST(FormatTest, WritesWhatItReads) {
  for (const auto& ext : config::SupportedExtensions()) {
    // ext is a std::string, so == compares characters here and not pointers.
    const auto* c =
        std::find_if(std::begin(kCases), std::end(kCases), [&](const FormatCase& f) { return f.ext == ext; });
    // A newly supported extension fails here until kCases has an entry for it.
    ASSERT_NE(c, std::end(kCases)) << ext;
    Settings original = registryFor(c->ext, *config::Decode(ext, c->text, "-"));
    auto text =
        config::Encode(ext, original.AllSettings(), "-", [&](std::string_view k) { return original.EnvName(k); });
    ASSERT_TRUE(text.ok()) << ext;
    auto again = config::Decode(ext, *text, "-");
    ASSERT_TRUE(again.ok()) << ext << ": " << again.error().message() << "\n" << *text;
    // The written text goes into the message, so a failure shows what the encoder produced.
    expectSettings(registryFor(ext.c_str(), *again), ext + " written as\n" + *text);
  }
}

TEST(FormatTest, TypedScalarsAndQuotingSurvive) {
  // The text combines a space, double quotes, " #", a tab and "=", each of which some format would
  // misread unquoted. "yes" is the string "true" next to the real boolean "on", to see that both
  // can still be read as what they were.
  Value::Map tree = {{"text", "a \"quoted\" # text\twith = signs"},
                     {"empty", ""},
                     {"yes", "true"},
                     {"n", std::int64_t{7}},
                     {"on", true}};
  // One extension for each codec; aliases such as yml or props lead to the same functions. The
  // flat formats hold only text, so GetInt and GetBool have to convert there.
  for (const char* ext : {"json", "toml", "yaml", "hcl", "properties", "env", "ini"}) {
    auto text = config::Encode(ext, tree, "-", [](std::string_view k) { return std::string(k); });
    ASSERT_TRUE(text.ok()) << ext;
    auto back = config::Decode(ext, *text, "-");
    ASSERT_TRUE(back.ok()) << ext << ": " << back.error().message() << "\n" << *text;
    Settings s = registryFor(ext, *back);
    EXPECT_EQ(s.GetString("text"), "a \"quoted\" # text\twith = signs") << ext << "\n" << *text;
    EXPECT_EQ(s.GetString("empty"), "") << ext;
    EXPECT_EQ(s.GetString("yes"), "true") << ext;
    EXPECT_EQ(s.GetInt("n"), 7) << ext;
    EXPECT_TRUE(s.GetBool("on")) << ext;
  }
}

// JSON is written as Go's encoder writes it, so a file written here and one written by a Go
// program read the same, and both read back to what was written.
TEST(FormatTest, JsonStringsEscapedAsGoDoes) {
  // The space after \x01 ends the hex escape; directly followed by "caf", those letters would be
  // read as further hex digits.
  const std::string text = "<b>&\"\\\n\x01 caf\u00e9 \u2028\u2029";
  auto json = config::Encode("json", {{"t", text}}, "-", [](std::string_view k) { return std::string(k); });
  ASSERT_TRUE(json.ok());
  EXPECT_NE(json->find(R"("\u003cb\u003e\u0026\"\\\n\u0001 café \u2028\u2029")"), std::string::npos) << *json;
  auto back = config::Decode("json", *json, "-");
  ASSERT_TRUE(back.ok()) << back.error().message();
  EXPECT_EQ(registryFor("json", *back).GetString("t"), text);
}

TEST(FormatTest, ParseErrorsNameTheLine) {
  struct Case {
    const char* ext;
    std::string text;
    // Only the start of the message; the rest may differ.
    const char* line;
  } cases[] = {
      {"json", "{\n  \"a\": 1,\n  \"b\": \n}", "line 4: "},
      {"toml", "a = 1\nb = = 2\n", "line 2: "},
      {"yaml", "a: 1\nb: [1, 2\n", "line 3: "},
      {"yaml", "- a\n- b\n", "line 1: the top level is not a map"},
      {"hcl", "a = 1\nb {\n  c = \n}\n", "line 3: "},
      {"hcl", "a {\n  b = 1\n", "line 3: missing closing brace"},
      {"ini", "a = 1\n[broken\n", "line 2: unclosed section header"},
      {"ini", "[s]\njust words\n", "line 2: key-value delimiter not found: just words"},
      {"env", "A=1\nB='open\n", "line 2: unterminated quoted value"},
      {"env", "A=1\nnot a line\n", "line 2: expected NAME=value"},
      {"properties", "a = \\u12\n", "line 1: invalid unicode escape"},
      {"hcl", "a = " + std::string(100000, '[') + "\n", "line 1: nesting too deep"},
      {"json", std::string(100000, '['), "line 1: "},
  };
  for (const auto& c : cases) {
    auto r = config::Decode(c.ext, c.text, "-");
    ASSERT_FALSE(r.ok()) << c.ext << ": " << c.text;
    // rfind with position 0 can match only at the very beginning, so this is a prefix test.
    EXPECT_EQ(r.error().message().rfind(c.line, 0), 0u) << c.ext << ": " << r.error().message();
  }
}

}  // namespace
}  // namespace kelp::cli
