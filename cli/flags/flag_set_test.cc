/*
 * Checks the parser, the typed reads and the help listing against one small set of flags. Each
 * test gets a new fixture, so values and Changed marks don't carry over between tests. Within a
 * test they do, since parsing writes into the flags of set_.
 */
#include "cli/flags/flag_set.h"

#include <gtest/gtest.h>

#include <sstream>

namespace kelp::cli {
namespace {

// Holds a flag of each kind, plus a second boolean so that shorthands can be grouped. The requeue
// flag has no shorthand, which covers error and help texts with the long name only.
class FlagParseTest : public ::testing::Test {
 protected:
  FlagParseTest() {
    set_.String("config", "c", "", "Config file");
    set_.Bool("verbose", "v", false, "Verbose");
    set_.Bool("all", "a", false, "All");
    set_.Int("count", "n", 3, "Count");
    set_.Duration("requeue", "", std::chrono::minutes(5), "Requeue after");
    set_.StringList("labels", "l", {}, "Labels");
  }
  Result<std::vector<std::string>> parse(const std::vector<std::string>& args) {
    return ParseFlags(args, set_.Flags(), err_);
  }
  FlagSet set_;
  std::ostringstream err_;
};

// "-va" sets two booleans at once. The first list value is a CSV record in which the quotes keep
// "b,c" together, and "--labels=d" appends to it. Behind "--", both "--all" and "-n" are plain
// arguments; as a flag, "-n" would fail there for lack of a value.
TEST_F(FlagParseTest, AcceptsAllForms) {
  auto rest = parse({"--config=a.yaml", "x", "-va", "--count", "7", "--requeue", "90s", "-l", "a,\"b,c\"", "--labels=d",
                     "--", "--all", "-n"});
  ASSERT_TRUE(rest.ok()) << rest.error().message();
  EXPECT_EQ(*rest, (std::vector<std::string>{"x", "--all", "-n"}));
  EXPECT_EQ(*set_.GetString("config"), "a.yaml");
  EXPECT_TRUE(*set_.GetBool("verbose"));
  EXPECT_TRUE(*set_.GetBool("all"));
  EXPECT_EQ(*set_.GetInt("count"), 7);
  EXPECT_EQ(*set_.GetDuration("requeue"), std::chrono::seconds(90));
  EXPECT_EQ(*set_.GetStringList("labels"), (std::vector<std::string>{"a", "b,c", "d"}));
  EXPECT_TRUE(set_.Lookup("config")->Changed());
}

TEST_F(FlagParseTest, ShorthandValueForms) {
  ASSERT_TRUE(parse({"-cfile.toml", "-n=0x1f", "--verbose=false"}).ok());
  EXPECT_EQ(*set_.GetString("config"), "file.toml");
  // The integer parser accepts a hexadecimal prefix: 0x1f is 1 * 16 + 15 = 31.
  EXPECT_EQ(*set_.GetInt("count"), 31);
  EXPECT_FALSE(*set_.GetBool("verbose"));
  // The flag was given its default value, which still counts as changed.
  EXPECT_TRUE(set_.Lookup("verbose")->Changed());
  EXPECT_FALSE(set_.Lookup("requeue")->Changed());
}

// The cases share one set, and some change it before they fail: "-vx" has already set verbose when
// x is rejected. This is harmless because only the error texts are compared.
TEST_F(FlagParseTest, ReportsBadInput) {
  struct Case {
    std::vector<std::string> args;
    const char* want;
  } cases[] = {
      {{"--bogus"}, "unknown flag: --bogus"},
      {{"-x"}, "unknown shorthand flag: 'x' in -x"},
      {{"-vx"}, "unknown shorthand flag: 'x' in -x"},
      {{"--config"}, "flag needs an argument: --config"},
      {{"-c"}, "flag needs an argument: 'c' in -c"},
      {{"--verbose=maybe"},
       "invalid argument \"maybe\" for \"-v, --verbose\" flag: strconv.ParseBool: parsing "
       "\"maybe\": invalid syntax"},
      {{"--count", "many"},
       "invalid argument \"many\" for \"-n, --count\" flag: strconv.ParseInt: parsing \"many\": "
       "invalid syntax"},
      {{"-n", "99999999999999999999"},
       "invalid argument \"99999999999999999999\" for \"-n, --count\" flag: strconv.ParseInt: "
       "parsing \"99999999999999999999\": value out of range"},
      {{"--requeue", "300"}, "invalid argument \"300\" for \"--requeue\" flag: time: missing unit in duration \"300\""},
      {{"--labels", "a\"b"}, "invalid argument \"a\\\"b\" for \"-l, --labels\" flag: bare \" in non-quoted-field"},
      {{"---x"}, "bad flag syntax: ---x"},
  };
  for (const auto& c : cases) {
    auto r = ParseFlags(c.args, set_.Flags(), err_);
    // Must stop the test on success, since the next line reads the error.
    ASSERT_FALSE(r.ok()) << c.args[0];
    EXPECT_EQ(r.error().message(), c.want);
  }
}

TEST_F(FlagParseTest, TypedReadErrors) {
  EXPECT_EQ(set_.GetBool("nope").error().message(), "flag accessed but not defined: nope");
  EXPECT_EQ(set_.GetBool("config").error().message(), "trying to get bool value of flag of type string");
}

// "all" is hidden and must not show. "dir" is defined last but listed by name, takes its value
// name from the back-quoted word, and is marked deprecated through the reference that String
// returns.
TEST_F(FlagParseTest, UsageListingIsSortedAndAligned) {
  set_.Lookup("all")->hidden = true;
  set_.String("dir", "", "", "Write into `directory`, made if missing").deprecated = "use --out";
  EXPECT_EQ(FlagUsages(set_.Flags()),
            "  -c, --config string      Config file\n"
            "  -n, --count int          Count (default 3)\n"
            "      --dir directory      Write into directory, made if missing (DEPRECATED: use --out)\n"
            "  -l, --labels strings     Labels\n"
            "      --requeue duration   Requeue after (default 5m0s)\n"
            "  -v, --verbose            Verbose\n");
}

}  // namespace
}  // namespace kelp::cli
