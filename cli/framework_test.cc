/*
 * Checks what New puts on the root command and what Run changes there. The tests share the
 * process-wide state, so each calls New first to start with a fresh root and registry.
 */
#include "cli/framework.h"

#include <gtest/gtest.h>

#include <sstream>

namespace kelp::cli {
namespace {

std::vector<std::string> persistentFlagNames(const Command& root) {
  std::vector<std::string> names;
  for (const Flag* f : root.PersistentFlags().Flags()) names.push_back(f->Name());
  return names;
}

// The flag names are compared in definition order, with the two debug flags last as New adds them
// after the others for a service. The version flag is looked up in Flags() because it is not
// persistent.
TEST(FrameworkTest, ServiceRootCarriesFrameworkFlagsAndAnnotations) {
  auto [settings, root] = New("service", true, nullptr, "", {}, "");
  root.use = "svc";
  EXPECT_EQ(persistentFlagNames(root), (std::vector<std::string>{"config", "log-level", "log-target", "log-format",
                                                                 "log-file-path", "debug-address", "debug-autostart"}));
  EXPECT_NE(root.Flags().Lookup("version"), nullptr);
  EXPECT_EQ(root.annotations["type"], "service");
  EXPECT_EQ(root.annotations["primary"], "true");
  EXPECT_EQ(root.annotations["commonname"], "");
  EXPECT_TRUE(root.preRun && root.postRun);
  EXPECT_EQ(settings.EnvName("log-file-path"), "LOG_FILE_PATH");
  EXPECT_TRUE(Is(root, "service"));
  EXPECT_FALSE(Is(root, "Service"));
  std::vector<std::string> names;
  for (const Command* c : root.Commands()) names.push_back(c->Name());
  EXPECT_EQ(names, (std::vector<std::string>{"completion", "config", "generate", "version"}));
}

// The delimiter becomes part of the flag names and of their help texts. For the environment, "."
// turns into "_" and "-" into "__", so "log.file-path" gives LOG_FILE__PATH.
TEST(FrameworkTest, OtherTypesAndDelimiters) {
  auto [settings, root] = New("tool", false, nullptr, ".", {"-", "__", ".", "_"}, "common");
  EXPECT_EQ(persistentFlagNames(root),
            (std::vector<std::string>{"config", "log.level", "log.target", "log.format", "log.file.path"}));
  EXPECT_EQ(root.PersistentFlags().Lookup("log.file.path")->Usage(),
            "Path to log file. Only required if --log.target is set to file.");
  EXPECT_FALSE(root.preRun || root.postRun);
  EXPECT_EQ(root.annotations["primary"], "false");
  EXPECT_EQ(root.annotations["commonname"], "common");
  EXPECT_EQ(settings.KeyDelimiter(), ".");
  EXPECT_EQ(settings.EnvName("log.file-path"), "LOG_FILE__PATH");
}

// The two runs share one root, so their order matters: the first must leave it operational before
// version marks it. The mark sits on the root, which is why "config show", never run here, reports
// it too. The empty common name is filled from the root's name during the run.
TEST(FrameworkTest, UtilityCommandsMarkTheProcessNonOperational) {
  auto [settings, root] = New("service", true, nullptr, "", {}, "");
  root.use = "svc";
  root.run = [](Command&, const std::vector<std::string>&) -> Error { return {}; };
  std::ostringstream out;
  root.SetOut(&out);
  cli::Run({"--log-level", "info"});
  EXPECT_TRUE(IsOperational(root));
  EXPECT_EQ(settings.GetString("log-level"), "info");
  EXPECT_EQ(root.annotations["commonname"], "svc");
  cli::Run({"version", "extra", "words"});
  EXPECT_EQ(out.str(), "svc version 0.8.7\n");
  EXPECT_FALSE(IsOperational(root));
  EXPECT_FALSE(IsOperational(root.Find({"config", "show"}, nullptr)));
}

// The abort would end the test program, so a death test runs the call in a child process and
// matches its standard error.
TEST(FrameworkDeathTest, OddReplacementCountAborts) {
  EXPECT_DEATH(New("service", true, nullptr, "", {"-"}, ""), "odd argument count");
}

}  // namespace
}  // namespace kelp::cli
