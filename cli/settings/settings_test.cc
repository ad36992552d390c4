/*
 * Loads the layers of a settings registry from environment variables, configuration trees and
 * parsed arguments, then checks what comes back through the getters, the key list and the nested
 * map. The fixture derives from Registry, so each test starts with its own flags and settings. The
 * process environment is shared by them all, which is why the variables a test sets go through
 * ScopedEnv. The last tests call the conversions directly, without a registry.
 */
#include "cli/settings/settings.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <sstream>

#include "cli/flags/flag_set.h"
#include "cli/settings/cast.h"

namespace kelp::cli {
namespace {

using std::chrono::seconds;

// Environment variables set for one test and removed afterwards.
class ScopedEnv {
 public:
  // The variables are removed, not put back to an earlier value. A name set several times is
  // listed several times, and unsetting it again does no harm.
  ~ScopedEnv() {
    for (const auto& n : names_) unsetenv(n.c_str());
  }
  void Set(const std::string& name, const std::string& value) {
    setenv(name.c_str(), value.c_str(), 1);
    names_.push_back(name);
  }

 private:
  std::vector<std::string> names_;
};

// A registry with four bound flags and automatic environment lookup.
struct Registry {
  // "-" is both the key delimiter and the text replaced by "_", so log-level is found as LOG_LEVEL
  // in the environment and as log > level in a tree.
  Registry() : settings({{"-", "_"}}, "-") {
    flags.String("log-level", "", "warning", "Log level");
    flags.Duration("requeue", "", std::chrono::minutes(5), "Requeue");
    flags.StringList("rebuild-labels", "", {}, "Labels");
    flags.Bool("debug-autostart", "", false, "Autostart");
    for (Flag* f : flags.Flags()) EXPECT_TRUE(settings.BindFlag(f->Name(), f).ok());
    settings.AutomaticEnv(true);
  }
  // ASSERT_TRUE needs a function that returns void, and on failure it leaves only this function;
  // the calling test goes on.
  void parse(const std::vector<std::string>& args) {
    std::ostringstream err;
    ASSERT_TRUE(ParseFlags(args, flags.Flags(), err).ok());
  }
  // Declared before settings and so destroyed after it, because settings keeps pointers to these
  // flags.
  FlagSet flags;
  Settings settings;
  ScopedEnv env;
};

class SettingsTest : public ::testing::Test, public Registry {};

// The rows stack layers on one key, and each layer holds a different text, so the result tells
// which one won. The row with "--log-level=warning" shows that being given is what counts: its
// value equals the default and still beats "debug" from the environment.
TEST_F(SettingsTest, LookupPrecedence) {
  struct Case {
    const char* name;
    bool overrideSet;
    std::vector<std::string> args;
    const char* env;  // nullptr: unset
    bool file;
    const char* want;
  } cases[] = {
      {"default", false, {}, nullptr, false, "warning"},
      {"file over default", false, {}, nullptr, true, "info"},
      {"env over file", false, {}, "debug", true, "debug"},
      {"empty env counts as set", false, {}, "", true, ""},
      {"flag over env", false, {"--log-level", "error"}, "debug", true, "error"},
      {"flag given with its default value", false, {"--log-level=warning"}, "debug", true, "warning"},
      {"override over all", true, {"--log-level", "error"}, "debug", true, "trace"},
  };
  for (const auto& c : cases) {
    Registry fresh;  // a clean registry and flag set per case
    // The variable goes away with fresh at the end of the round, so a later row without env does
    // not see it.
    if (c.env) fresh.env.Set("LOG_LEVEL", c.env);
    if (c.file) fresh.settings.SetConfig({{"log", Value::Map{{"level", "info"}}}});
    if (c.overrideSet) fresh.settings.Set("log-level", "trace");
    fresh.parse(c.args);
    EXPECT_EQ(fresh.settings.GetString("log-level"), c.want) << c.name;
    EXPECT_EQ(fresh.settings.GetString("LOG-Level"), c.want) << c.name << " (case)";
  }
}

TEST_F(SettingsTest, EnvironmentNamesUseTheReplacer) {
  EXPECT_EQ(settings.EnvName("log-file-path"), "LOG_FILE_PATH");
  EXPECT_EQ(settings.EnvName("config"), "CONFIG");
  // With both "." and "-" replaced, different keys can share a variable: log-file.path would give
  // LOG_FILE_PATH as well.
  Settings dotted({{".", "_"}, {"-", "_"}}, ".");
  EXPECT_EQ(dotted.EnvName("log.file-path"), "LOG_FILE_PATH");
}

TEST_F(SettingsTest, TypedConversionsFromEnvironmentAndFile) {
  // A bare number counts nanoseconds, so "300" is 300 ns. Further down, "soon" gives zero and not
  // the flag's five minutes, because the lookup has already settled on the environment before the
  // text is converted.
  env.Set("REQUEUE", "300");
  EXPECT_EQ(settings.GetDuration("requeue"), Duration{300});
  env.Set("REQUEUE", "90s");
  EXPECT_EQ(settings.GetDuration("requeue"), seconds(90));
  env.Set("REQUEUE", "soon");
  EXPECT_EQ(settings.GetDuration("requeue"), Duration{0});
  env.Set("DEBUG_AUTOSTART", "T");
  EXPECT_TRUE(settings.GetBool("debug-autostart"));
  env.Set("DEBUG_AUTOSTART", "yes");
  EXPECT_FALSE(settings.GetBool("debug-autostart"));
  env.Set("REBUILD_LABELS", "a b  c");
  EXPECT_EQ(settings.GetStringList("rebuild-labels"), (std::vector<std::string>{"a", "b", "c"}));

  settings.SetConfig({{"n", std::int64_t{42}},
                      {"f", 1.5},
                      {"d", std::int64_t{2000000000}},
                      {"l", Value::List{"x", std::int64_t{1}}},
                      {"b", std::int64_t{0}}});
  EXPECT_EQ(settings.GetString("n"), "42");
  EXPECT_EQ(settings.GetString("f"), "1.5");
  // The stored integer is 2000000000 nanoseconds, hence two seconds.
  EXPECT_EQ(settings.GetDuration("d"), seconds(2));
  EXPECT_EQ(settings.GetStringList("l"), (std::vector<std::string>{"x", "1"}));
  EXPECT_FALSE(settings.GetBool("b"));
  EXPECT_EQ(settings.GetString("missing"), "");
  EXPECT_EQ(settings.GetDuration("missing"), Duration{0});
  EXPECT_TRUE(settings.GetStringList("missing").empty());
}

TEST_F(SettingsTest, FlagValuesKeepTheirKinds) {
  parse({"--requeue", "90s", "--rebuild-labels", "a,b", "--debug-autostart"});
  // The flag holds a duration, but Get returns its canonical text; GetDuration on the next line
  // parses "1m30s" back to 90 seconds.
  EXPECT_EQ(settings.Get("requeue"), Value("1m30s"));
  EXPECT_EQ(settings.GetDuration("requeue"), seconds(90));
  EXPECT_EQ(settings.GetStringList("rebuild-labels"), (std::vector<std::string>{"a", "b"}));
  EXPECT_TRUE(settings.GetBool("debug-autostart"));
}

TEST_F(SettingsTest, NestedLookupTakesTheLongestLeadingPartFirst) {
  struct Case {
    const char* name;
    Value::Map tree;
    const char* want;
  } cases[] = {
      {"whole key", {{"log-file-path", "a"}}, "a"},
      {"nested", {{"log", Value::Map{{"file", Value::Map{{"path", "b"}}}}}}, "b"},
      {"mixed", {{"log-file", Value::Map{{"path", "c"}}}}, "c"},
      {"mixed lower", {{"log", Value::Map{{"file-path", "d"}}}}, "d"},
      {"longest first",
       {{"log-file", Value::Map{{"path", "e"}}}, {"log", Value::Map{{"file", Value::Map{{"path", "f"}}}}}},
       "e"},
      {"falls back when the longer part is no map",
       {{"log-file", "x"}, {"log", Value::Map{{"file", Value::Map{{"path", "g"}}}}}},
       "g"},
      {"keys in any case", {{"LOG", Value::Map{{"File-Path", "h"}}}}, "h"},
  };
  for (const auto& c : cases) {
    // SetConfig replaces the whole layer, so nothing from an earlier row is left and one registry
    // can serve them all.
    settings.SetConfig(c.tree);
    EXPECT_EQ(settings.GetString("log-file-path"), c.want) << c.name;
  }
}

TEST_F(SettingsTest, AllSettingsNestsEveryKnownKey) {
  settings.SetConfig({{"extra", Value::Map{{"key", "v"}}}});
  // This key exists only as an override, and its empty text still counts as a value.
  settings.Set("config", "");
  // The variable changes the value of log-level but adds no key of its own to the list.
  env.Set("LOG_LEVEL", "debug");
  EXPECT_EQ(settings.AllKeys(), (std::vector<std::string>{"config", "debug-autostart", "extra-key", "log-level",
                                                          "rebuild-labels", "requeue"}));
  Value::Map want = {
      {"config", ""},
      {"debug", Value::Map{{"autostart", false}}},
      {"extra", Value::Map{{"key", "v"}}},
      {"log", Value::Map{{"level", "debug"}}},
      {"rebuild", Value::Map{{"labels", Value::List{}}}},
      {"requeue", "5m0s"},
  };
  EXPECT_EQ(settings.AllSettings(), want);
}

TEST_F(SettingsTest, DotenvNamesAreTheSettingsThemselves) {
  // The names are stored as log_level and other_name. The first is the lowered variable name of
  // the bound log-level and so is not listed; no known setting leads to the second, which stays a
  // key.
  settings.SetConfig({{"LOG_LEVEL", "debug"}, {"OTHER_NAME", "x"}}, true);
  EXPECT_EQ(settings.GetString("log-level"), "debug");
  auto keys = settings.AllKeys();
  EXPECT_EQ(std::count(keys.begin(), keys.end(), "log_level"), 0);
  EXPECT_EQ(std::count(keys.begin(), keys.end(), "other_name"), 1);
}

TEST(CastTest, Integers) {
  // The prefix of a text chooses the base: "010" is octal 8 and "0x10" is 16. "5.5" and "x" do not
  // parse and give 0, as the empty Value does, while the number 1.9 is cut to 1.
  struct Case {
    Value v;
    std::int64_t want;
  } cases[] = {{"42", 42}, {"010", 8}, {"0x10", 16}, {"5.0", 5},  {"5.5", 0},
               {"x", 0},   {1.9, 1},   {true, 1},    {Value(), 0}};
  for (const auto& c : cases) EXPECT_EQ(ToInt(c.v), c.want) << c.v.ToText();
}

TEST(CastTest, BooleanWords) {
  for (const char* t : {"1", "t", "T", "TRUE", "true", "True"}) EXPECT_TRUE(ToBool(Value(t))) << t;
  // "yes", "on" and the empty text are here because unrecognised words end up false just like the
  // recognised ones.
  for (const char* f : {"0", "f", "F", "FALSE", "false", "False", "yes", "on", ""}) {
    EXPECT_FALSE(ToBool(Value(f))) << f;
  }
}

}  // namespace
}  // namespace kelp::cli
