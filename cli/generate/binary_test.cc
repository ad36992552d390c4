// The generate commands of the real kelp-ctrl binary: references rendered by groff and man,
// markdown links, configuration files and the errors of bad input.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <set>

#include "cli/generate/testing/run.h"

namespace kelp::cli {
namespace {

namespace fs = std::filesystem;
using testutil::RunProgram;

// The shell's "command -v" exits with 0 only when it finds the tool. The search path is the same
// one the tests give to the programs they run.
bool haveTool(const std::string& name) {
  return RunProgram({"sh", "-c", "command -v " + name}, {{"PATH", "/usr/bin:/bin"}}, "/").status == 0;
}

// Gives each test a temporary directory of its own, which serves as working directory and TMPDIR
// and holds the HOME of the program under test. The destructor removes it with everything in it.
class GenerateBinaryTest : public ::testing::Test {
 protected:
  GenerateBinaryTest() {
    // mkdtemp writes the final name over the X characters, so this must be a writable array and
    // not a pointer to a literal.
    char tmpl[] = "/tmp/kelp-gen-test-XXXXXX";
    dir_ = mkdtemp(tmpl);
    fs::create_directories(dir_ / "home");
  }
  ~GenerateBinaryTest() override { fs::remove_all(dir_); }

  testutil::Outcome kelp(std::vector<std::string> args, std::map<std::string, std::string> env = {}) {
    args.insert(args.begin(), KELP_CTRL_BINARY);
    // emplace keeps an existing entry, so a variable passed by the test wins over these defaults.
    env.emplace("HOME", (dir_ / "home").string());
    env.emplace("TMPDIR", dir_.string());
    env.emplace("PATH", "/usr/bin:/bin");
    return RunProgram(args, env, dir_);
  }
  // A sorted set makes the comparison independent of the order in which the directory lists its
  // entries.
  std::set<std::string> files(const fs::path& d) {
    std::set<std::string> out;
    for (const auto& e : fs::directory_iterator(d)) out.insert(e.path().filename());
    return out;
  }

  fs::path dir_;
};

// Eight pages are expected, one for each visible command and group; the hidden generate tree gets
// none. The relative path "man" resolves against the test's directory, where the program runs.
TEST_F(GenerateBinaryTest, ManPagesRenderCleanly) {
  fs::create_directories(dir_ / "man");
  auto r = kelp({"generate", "doc", "manpage", "man", "--year", "2020"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(files(dir_ / "man"),
            (std::set<std::string>{"kelp-ctrl.1", "kelp-ctrl-completion.1", "kelp-ctrl-completion-bash.1",
                                   "kelp-ctrl-completion-powershell.1", "kelp-ctrl-completion-zsh.1",
                                   "kelp-ctrl-config.1", "kelp-ctrl-config-show.1", "kelp-ctrl-version.1"}));
  std::string page = testutil::ReadAll(dir_ / "man/kelp-ctrl-config-show.1");
  EXPECT_NE(page.find(".TH \"KELP-CTRL\" \"1\" "), std::string::npos);
  EXPECT_TRUE(std::regex_search(page, std::regex("\"\\(c\\) [^\"]+ 2020-20[0-9][0-9]\"")) ||
              page.find(" 2020\"") != std::string::npos)
      << page;
  ASSERT_TRUE(haveTool("groff"));
  for (const std::string& f : files(dir_ / "man")) {
    // With -ww groff reports all its warnings and with -z it prints no page, so an empty error
    // output means that the page raised no complaint.
    auto g = RunProgram({"groff", "-man", "-ww", "-z", (dir_ / "man" / f).string()}, {{"PATH", "/usr/bin:/bin"}}, dir_);
    EXPECT_EQ(g.status, 0) << f;
    EXPECT_EQ(g.err, "") << f;
  }
  // The skip leaves the test here, after the page and groff checks have run. groff is required,
  // man is optional.
  if (!haveTool("man")) GTEST_SKIP() << "man is not installed";
  // A fixed width and cat as pager make the rendered text predictable and send it straight to the
  // captured output.
  auto m = RunProgram({"man", "-l", (dir_ / "man/kelp-ctrl-config-show.1").string()},
                      {{"PATH", "/usr/bin:/bin"}, {"MANWIDTH", "80"}, {"MANPAGER", "cat"}, {"PAGER", "cat"}}, dir_);
  ASSERT_EQ(m.status, 0) << m.err;
  for (const char* section : {"NAME", "SYNOPSIS", "OPTIONS", "SEE ALSO"}) {
    // The newlines on both sides require the heading to stand alone on its line.
    EXPECT_NE(m.out.find(std::string("\n") + section + "\n"), std::string::npos) << section << m.out;
  }
  EXPECT_NE(m.out.find("kelp-ctrl-config-show - Display the currently loaded configuration"), std::string::npos)
      << m.out;
}

// Uses the short command names "gen" and "md" and an absolute target, where the man page test uses
// the long name and a relative one.
TEST_F(GenerateBinaryTest, MarkdownLinksPointToPagesThatExist) {
  auto r = kelp({"gen", "doc", "md", (dir_ / "md").string()});
  fs::create_directories(dir_ / "md");
  r = kelp({"gen", "doc", "md", (dir_ / "md").string()});
  ASSERT_EQ(r.status, 0) << r.err;
  std::set<std::string> pages = files(dir_ / "md");
  EXPECT_EQ(pages.size(), 8u);
  EXPECT_TRUE(pages.count("kelp-ctrl_completion_bash.md"));
  // Captures the target between the parentheses of a markdown link: "](a.md)" gives "a.md".
  std::regex link(R"(\]\(([^)]+)\))");
  int links = 0;
  for (const std::string& p : pages) {
    std::string text = testutil::ReadAll(dir_ / "md" / p);
    EXPECT_EQ(text.find("kelp-ctrl generate"), std::string::npos) << p;
    EXPECT_EQ(text.find("_generate"), std::string::npos) << p;
    EXPECT_EQ(text.find("Auto generated"), std::string::npos) << p;
    for (std::sregex_iterator it(text.begin(), text.end(), link), end; it != end; ++it) {
      // The count guards against a pattern that matches nothing, which would let the loop pass
      // without checking a link.
      ++links;
      EXPECT_TRUE(pages.count((*it)[1])) << p << " links to " << (*it)[1];
    }
  }
  EXPECT_EQ(links, 14);  // seven child-to-parent and seven parent-to-child links
}

// Each case must exit with status 1 and show its text on standard error. Quotes inside some
// messages are expected with a backslash before them, as the error output prints the message
// escaped. The directory "missing" is never created, so that case fails when the first page is
// opened.
TEST_F(GenerateBinaryTest, BadInputLosesNothing) {
  struct Case {
    std::vector<std::string> args;
    std::string error;
  };
  const Case cases[] = {
      {{"generate", "doc", "manpage"}, "accepts 1 arg(s), received 0"},
      {{"generate", "doc", "markdown", "a", "b"}, "accepts 1 arg(s), received 2"},
      {{"generate", "doc", "manpage", "missing"}, "kelp-ctrl-completion-bash.1: No such file or directory"},
      {{"generate", "doc", "manpage", "out", "--current-date", "2024-03-05T14:03:09+01:00"},
       "parsing time \\\"2024-03-05T14:03:09+01:00\\\""},
      {{"generate", "config", "usage"}, "accepts 1 arg(s), received 0"},
      {{"generate", "config", "usage", "xml"}, "unsupported format xml"},
      {{"generate", "config", "env", "extra"},
       "unknown command \\\"extra\\\" for \\\"kelp-ctrl generate config env\\\""},
  };
  fs::create_directories(dir_ / "out");
  for (const Case& c : cases) {
    auto r = kelp(c.args);
    EXPECT_EQ(r.status, 1) << c.args.back();
    EXPECT_NE(r.err.find(c.error), std::string::npos) << c.args.back() << "\n" << r.err;
  }
  // The case with the bad date names this directory, so its being empty shows that the date was
  // refused before a page was written.
  EXPECT_TRUE(files(dir_ / "out").empty());
  // An unwritable directory fails at the first page with the system's text.
  fs::create_directories(dir_ / "ro");
  // Without the write bit the directory can be entered and listed, but no file can be created in
  // it.
  fs::permissions(dir_ / "ro", fs::perms::owner_read | fs::perms::owner_exec);
  auto r = kelp({"generate", "doc", "markdown", "ro"});
  // The superuser isn't held back by permission bits, so the failure is expected for other users
  // only.
  if (::geteuid() != 0) {
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("kelp-ctrl_completion_bash.md: Permission denied"), std::string::npos) << r.err;
  }
}

// Runs the generators for TOML, environment, JSON usage and YAML output, and looks for a few
// telling pieces instead of comparing whole files.
TEST_F(GenerateBinaryTest, ConfigurationForms) {
  auto toml = kelp({"generate", "config", "toml"}, {{"LOG_LEVEL", "debug"}});
  ASSERT_EQ(toml.status, 0) << toml.err;
  // rfind with position 0 can match at the start only, so this tests the beginning of the output.
  EXPECT_EQ(toml.out.rfind("# kelp-ctrl configuration file\n\n", 0), 0u) << toml.out;
  EXPECT_NE(toml.out.find("[log]\n\n  # Define log format"), std::string::npos) << toml.out;
  // The level comes from LOG_LEVEL in the environment: the file is generated from the current
  // settings.
  EXPECT_NE(toml.out.find("  level = \"debug\"\n"), std::string::npos) << toml.out;
  EXPECT_NE(toml.out.find("[debug]\n"), std::string::npos) << toml.out;
  // The TOML form leaves the config setting out, while the environment form below lists it as
  // CONFIG.
  EXPECT_EQ(toml.out.find("\nconfig ="), std::string::npos) << "no entry for the config setting";

  auto env = kelp({"generate", "config", "env", "--only-config"}, {{"CONFIG", ""}});
  ASSERT_EQ(env.status, 0) << env.err;
  EXPECT_NE(env.out.find("\n# Load configuration from this file."), std::string::npos);
  EXPECT_TRUE(env.out.ends_with("\nCONFIG=\n")) << env.out;

  auto usage = kelp({"generate", "config", "usage", "json"});
  ASSERT_EQ(usage.status, 0) << usage.err;
  // The value must be a JSON boolean without quotes, although the root's annotation holds it as
  // text.
  EXPECT_NE(usage.out.find("  \"primary\": true,\n"), std::string::npos) << usage.out;
  EXPECT_NE(usage.out.find("  \"type\": \"service\",\n"), std::string::npos) << usage.out;

  auto yaml = kelp({"gen", "conf", "yaml"});
  ASSERT_EQ(yaml.status, 0) << yaml.err;
  // The setting's name is split into nested keys, each level indented by four more spaces: "file"
  // by four, the comment on its path by eight.
  EXPECT_NE(yaml.out.find("\nlog:\n\n    file:\n\n        # Path to log file."), std::string::npos) << yaml.out;
}

}  // namespace
}  // namespace kelp::cli
