// The configuration file generators against a fixture root command with fixed settings. The
// expected outputs live in testdata/ next to this file.
#include "cli/generate/config.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>

#include "cli/config/format.h"

namespace kelp::cli::generate {
namespace {

using namespace std::chrono_literals;

// The expected output; with KELP_UPDATE_GOLDEN set, got is written as the new expectation.
std::string golden(const std::string& name, const std::string& got) {
  // Without KELP_SOURCE_DIR the path is relative, so the test has to run from the top of the
  // source tree.
  const char* src = std::getenv("KELP_SOURCE_DIR");
  std::string dir = src ? std::string(src) + "/cli/generate/testdata/" : "cli/generate/testdata/";
  // The temporary stream closes at the end of this statement, so the file is complete before it is
  // read back below. In update mode the caller therefore compares got with itself.
  if (std::getenv("KELP_UPDATE_GOLDEN")) std::ofstream(dir + name, std::ios::binary) << got;
  std::ifstream in(dir + name, std::ios::binary);
  // EXPECT rather than ASSERT, because a fatal assertion returns without a value and this function
  // has to return a string.
  EXPECT_TRUE(in.good()) << "missing golden file " << dir + name;
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// A root command with flags of every kind, help texts with an empty line and an overlong word,
// a text with a double quote and keys nested up to three tables deep, plus the generate
// config commands below it.
class GenerateConfigTest : public ::testing::Test {
 protected:
  // With a dash as key delimiter, each dash in a flag name opens a table:
  // rebuild-sequentialdeletion-labels is the key labels in sequentialdeletion in rebuild.
  GenerateConfigTest() : settings_({{"-", "_"}}, "-") {
    root_.use = "app [flags]";
    root_.shortHelp = "App runs <things> & more";
    root_.longHelp = "App reconciles the widgets of a cluster.\n\nIt keeps one gadget per widget.";
    root_.annotations = {{"type", "service"}, {"primary", "true"}};
    auto& pf = root_.PersistentFlags();
    pf.String("config", "c", "", "Load configuration from this file.");
    pf.String("log-level", "", "warning",
              "Log level. One of panic, fatal, error, warning, info, debug or trace. Entries "
              "below the level are dropped.\n\nThe default shows warnings and errors.");
    pf.String("greeting", "", "say \"hi\"", "A text with a double quote");
    pf.Bool("verbose", "", false,
            "A word longer than the limit: "
            "https://example.com/a/very/long/path/that/does/not/fit/into/one/comment/line/at/all");
    pf.Int("workers", "", 3, "Number of workers");
    pf.StringList("rebuild-labels", "", {"app", "tier"}, "Labels whose change rebuilds the pod");
    pf.StringList("rebuild-sequentialdeletion-labels", "", {}, "Labels that group pods for sequential deletion");
    pf.Duration("rebuild-sequentialdeletion-requeue", "", 5s, "Requeue delay while a sequential deletion waits");
    pf.Duration("requeue", "", 5min, "Requeue delay of a reconcile");
    pf.Duration("cache-sync-pod-timeout", "", 2min, "How long to wait for the pod cache");
    // Binding makes the flag defaults the current values, so the tests need no configuration file.
    for (Flag* f : pf.Flags()) EXPECT_FALSE(settings_.BindFlag(f->Name(), f));
    auto& gen = root_.AddCommand(std::make_unique<Command>("generate"));
    auto& conf = gen.AddCommand(std::make_unique<Command>("config"));
    env_ = &conf.AddCommand(std::make_unique<Command>("env"));
    initGenConf(*env_);
    usage_ = &conf.AddCommand(std::make_unique<Command>("usage <extension>"));
    usage_->validArgs = {"json"};
    // Set on the root only; the commands below it write to the same stream, which is how the tests
    // see the output of env_ and usage_.
    root_.SetOut(&out_);
  }

  Command root_;
  Settings settings_;
  // Both pointers refer to commands owned by the tree under root_ and are valid only as long as it
  // is.
  Command* env_ = nullptr;
  Command* usage_ = nullptr;
  std::ostringstream out_;
};

TEST_F(GenerateConfigTest, EnvFile) {
  // An Error converts to true when it holds a failure, so ASSERT_FALSE means success here and in
  // the tests below.
  ASSERT_FALSE(genConfEnvCmdRunE(*env_, {}, settings_));
  EXPECT_EQ(out_.str(), golden("env.golden", out_.str()));
}

TEST_F(GenerateConfigTest, EnvFileOnlyConfig) {
  settings_.Set("config", "/etc/app/app.yaml");
  // Set directly on the flag, since no command line is parsed in these tests.
  ASSERT_FALSE(env_->Flags().Lookup("only-config")->Set("true"));
  ASSERT_FALSE(genConfEnvCmdRunE(*env_, {}, settings_));
  EXPECT_EQ(out_.str(), golden("env-only-config.golden", out_.str()));
}

TEST_F(GenerateConfigTest, YamlFile) {
  // The YAML function reads no flag of its own command, only the root and the output stream, so
  // env_ can stand in for a YAML command.
  ASSERT_FALSE(genConfYamlCmdRunE(*env_, {}, settings_));
  EXPECT_EQ(out_.str(), golden("yaml.golden", out_.str()));
}

TEST_F(GenerateConfigTest, YamlFileReadsBackToTheSameValues) {
  // Texts that a bare YAML scalar could change: 0755 may turn into a number, "# c" into a comment
  // and ~ into null. They come back as strings only if the emitter quotes them.
  settings_.Set("odd", Value::Map{{"yes", "no"},
                                  {"number", "0755"},
                                  {"colon", "a: b # c"},
                                  {"empty", ""},
                                  {"lines", "one\ntwo\t\"three\"\\"},
                                  {"float", 1.5},
                                  {"ints", Value::List{Value(1), Value(2)}},
                                  {"null-ish", "~"}});
  ASSERT_FALSE(genConfYamlCmdRunE(*env_, {}, settings_));
  auto back = config::Decode("yaml", out_.str(), "-");
  ASSERT_TRUE(back.ok()) << back.error().message() << "\n" << out_.str();
  // The generator leaves config out of the tree, so the expectation has to drop it too.
  Value::Map want = settings_.AllSettings();
  want.erase("config");
  EXPECT_EQ(Value(*back), Value(want)) << out_.str();
}

TEST_F(GenerateConfigTest, TomlFile) {
  ASSERT_FALSE(genConfTomlCmdRunE(*env_, {}, settings_));
  EXPECT_EQ(out_.str(), golden("toml.golden", out_.str()));
}

TEST_F(GenerateConfigTest, TomlKeysWithoutFlagHaveNoComment) {
  // No flag is named extra-deep-x, so the key must follow its header without a comment. The table
  // extra is at depth 0, deep at depth 1 with two blanks, and x at depth 2 with four.
  settings_.SetConfig(Value::Map{{"extra", Value::Map{{"deep", Value::Map{{"x", 1.5}}}}}});
  ASSERT_FALSE(genConfTomlCmdRunE(*env_, {}, settings_));
  EXPECT_NE(out_.str().find("[extra]\n\n  [extra-deep]\n\n    x = \"1.5\"\n\n"), std::string::npos) << out_.str();
}

TEST_F(GenerateConfigTest, UsageJson) {
  ASSERT_FALSE(GenConfUsagePreRunE(*usage_, {"json"}));
  ASSERT_FALSE(genConfUsageCmdRunE(*usage_, {"json"}));
  EXPECT_EQ(out_.str(), golden("usage.golden", out_.str()));
}

TEST_F(GenerateConfigTest, UsageErrors) {
  Error e = GenConfUsagePreRunE(*usage_, {"xml"});
  EXPECT_EQ(e.message(), "unsupported format xml");
  // The added argument changes the message but not the identity of the error.
  EXPECT_TRUE(Is(e, errUnsupportedFormat));
  root_.annotations["primary"] = "maybe";
  EXPECT_EQ(genConfUsageCmdRunE(*usage_, {"json"}).message(), "strconv.ParseBool: parsing \"maybe\": invalid syntax");
  // Neither failure has written a part of the JSON: the annotation is parsed before the text is
  // built.
  EXPECT_EQ(out_.str(), "");
}

TEST_F(GenerateConfigTest, FailedWritesAreReportedAndGenerationGoesOn) {
  std::ostream broken(nullptr);  // every write fails
  root_.SetOut(&broken);
  testing::internal::CaptureStdout();
  EXPECT_FALSE(genConfEnvCmdRunE(*env_, {}, settings_));
  std::string printed = testing::internal::GetCapturedStdout();
  EXPECT_NE(printed.find("unable to output print\n"), std::string::npos);
  // Ten flags are bound and each key takes at least two writes, help text and value. More than ten
  // messages therefore show that generation went on past the first failure.
  EXPECT_GT(printed.size(), 10 * std::string("unable to output print\n").size());
  // The JSON form returns the failure to its caller, so an error is expected here, unlike for the
  // env form above.
  EXPECT_TRUE(genConfUsageCmdRunE(*usage_, {"json"}));
}

}  // namespace
}  // namespace kelp::cli::generate
