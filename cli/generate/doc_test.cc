/*
 * Checks the date parser against a table of texts and the page generators against a small command
 * tree. The fixture builds the tree and a directory named after the process, and its destructor
 * removes the directory again. The tree tests compare the names of the files written, exact parts
 * of the pages and, for man pages, what groff reports about them. They reach alpha and beta as the
 * first two entries of root_.Commands(), so a new command must not come before these.
 */
#include "cli/generate/doc.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "cli/generate/testing/run.h"

namespace kelp::cli::generate {
namespace {

namespace fs = std::filesystem;

TEST(ParseRFC2822Test, Table) {
  struct Case {
    std::string text;
    int year, month;  // 0: an error is expected
    // A part of the expected message, looked up with find, so a case may leave out the common
    // beginning.
    std::string error;
  };
  // The cases fail at different stages: a wrong layout at the first element, a one-digit day at
  // its two digits, a zone name at the offset. Hour 24 and 29 February 2019 have the right layout
  // and fail only in the range checks.
  const Case cases[] = {
      {"Tue, 05 Mar 2024 14:03:09 +0100", 2024, 3, ""},
      {"Sat, 29 Feb 2020 00:00:00 -0930", 2020, 2, ""},
      {"2024-03-05T14:03:09+01:00", 0, 0,
       "parsing time \"2024-03-05T14:03:09+01:00\" as \"Mon, 02 Jan 2006 15:04:05 -0700\": "
       "cannot parse \"2024-03-05T14:03:09+01:00\" as \"Mon\""},
      {"Tue, 5 Mar 2024 14:03:09 +0100", 0, 0, "cannot parse \"5 Mar 2024 14:03:09 +0100\" as \"02\""},
      {"Tue, 05 Mar 2024 14:03:09 MST", 0, 0, "as \"-0700\""},
      {"Tue, 05 Mar 2024 14:03:09 +0100 x", 0, 0, "extra text"},
      {"Thu, 29 Feb 2024 24:00:00 +0000", 0, 0, "hour out of range"},
      {"Fri, 29 Feb 2019 10:00:00 +0000", 0, 0, "day out of range"},
      {"", 0, 0, "cannot parse \"\" as \"Mon\""},
  };
  for (const Case& c : cases) {
    auto got = ParseRFC2822(c.text);
    if (c.year) {
      // Fatal, because the lines below read the value, which exists only on success.
      ASSERT_TRUE(got.ok()) << c.text << ": " << got.error().message();
      EXPECT_EQ(got->year, c.year);
      EXPECT_EQ(got->month, c.month);
    } else {
      ASSERT_FALSE(got.ok()) << c.text;
      EXPECT_NE(got.error().message().find(c.error), std::string::npos) << got.error().message();
    }
  }
}

// root > {alpha (runnable, example), beta (no run, child gamma), hidden, old (deprecated),
// empty (neither runnable nor with children)}.
class DocTreeTest : public ::testing::Test {
 protected:
  DocTreeTest() {
    root_.use = "tool";
    root_.shortHelp = "A tool";
    // Persistent, so it has to show up among the inherited options on the pages of the commands
    // below.
    root_.PersistentFlags().String("config", "c", "", "Config file");
    // Does nothing; setting it is enough to make a command runnable.
    auto run = [](Command&, const std::vector<std::string>&) -> Error { return {}; };
    auto& alpha = root_.AddCommand(std::make_unique<Command>("alpha <x>"));
    alpha.shortHelp = "First";
    // A dot at the start of a line marks a roff request, so the second line must be escaped to
    // come out as text.
    alpha.example = "tool alpha x\n.dotted line";
    // Gathers what roff treats specially: backslashes, quotes, a leading apostrophe and a leading
    // dot, along with words too long for a line and a non-ASCII letter.
    alpha.longHelp =
        "Reads https://example.com/a/very/long/path/that/does/not/fit/into/one/line/at/all/"
        "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa and back\\slashes.\n\n"
        "  indented \"quoted\" caf\u00e9\n'apostrophe first\n.dot first";
    alpha.run = run;
    alpha.Flags().Bool("all", "a", false, "Everything");
    // Has no run function and is documented only because of gamma.
    auto& beta = root_.AddCommand(std::make_unique<Command>("beta"));
    beta.shortHelp = "Second";
    auto& gamma = beta.AddCommand(std::make_unique<Command>("gamma"));
    gamma.shortHelp = "Third";
    gamma.run = run;
    auto& hidden = root_.AddCommand(std::make_unique<Command>("hidden"));
    hidden.hidden = true;
    hidden.run = run;
    auto& old = root_.AddCommand(std::make_unique<Command>("old"));
    old.deprecated = "use alpha";
    old.run = run;
    root_.AddCommand(std::make_unique<Command>("empty"));
    // Adds the built-in help command, which must not get a page either.
    root_.InitDefaultHelpCmd();
    // The process id keeps test programs running at the same time out of each other's directory.
    dir_ = fs::temp_directory_path() / ("kelp-doc-test-" + std::to_string(::getpid()));
    fs::create_directories(dir_);
  }
  ~DocTreeTest() override { fs::remove_all(dir_); }

  std::vector<std::string> files() {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir_)) out.push_back(e.path().filename());
    // The iterator delivers entries in no fixed order.
    std::sort(out.begin(), out.end());
    return out;
  }

  Command root_;
  fs::path dir_;
};

TEST_F(DocTreeTest, ManPagesOfDocumentedCommandsOnly) {
  ManHeader h{"TOOL", "1", "Mar 2024", "(c) X 2024", "System Manager's Manual"};
  ASSERT_FALSE(GenManTree(root_, h, dir_.string(), "-"));
  // Sorted by byte: "-" comes before ".", so the page of gamma stands ahead of that of beta. In
  // the markdown test "." comes before "_" and the order is reversed.
  EXPECT_EQ(files(), (std::vector<std::string>{"tool-alpha.1", "tool-beta-gamma.1", "tool-beta.1", "tool.1"}));
  std::string page = ManPage(*root_.Commands()[0], h);
  EXPECT_EQ(page.substr(0, page.find("\n.SH SYNOPSIS")),
            ".nh\n.TH \"TOOL\" \"1\" \"Mar 2024\" \"(c) X 2024\" \"System Manager's Manual\"\n"
            ".nh\n.ad l\n.SH NAME\ntool-alpha \\- First");
  EXPECT_NE(page.find(".SH OPTIONS\n.PP\n\\fB\\-a\\fP, \\fB\\-\\-all\\fP[=false]\n.RS\nEverything\n"
                      ".RE\n"),
            std::string::npos)
      << page;
  EXPECT_NE(page.find(".SH OPTIONS INHERITED FROM PARENT COMMANDS\n.PP\n\\fB\\-c\\fP, "
                      "\\fB\\-\\-config\\fP=\"\"\n"),
            std::string::npos)
      << page;
  EXPECT_NE(page.find(".SH EXAMPLE\n"), std::string::npos);
  EXPECT_NE(page.find(".SH SEE ALSO\n.PP\n\\fBtool(1)\\fP\n"), std::string::npos);
  // The root has no parent, so its list holds only the documented commands directly below it;
  // gamma is left to the page of beta.
  std::string rootPage = ManPage(root_, h);
  EXPECT_NE(rootPage.find(".SH SEE ALSO\n.PP\n\\fBtool-alpha(1)\\fP, \\fBtool-beta(1)\\fP\n"), std::string::npos)
      << rootPage;
}

TEST_F(DocTreeTest, ManPagesRenderWithoutWarnings) {
  // The quotes in the source field end up inside a quoted .TH argument and would split it if
  // written as they are.
  ManHeader h{"TOOL", "1", "Mar 2024", "(c) \"X\" 2024", "System Manager's Manual"};
  ASSERT_FALSE(GenManTree(root_, h, dir_.string(), "-"));
  for (const auto& e : fs::directory_iterator(dir_)) {
    // With -z groff prints no formatted page and with -ww it enables all warnings, so an empty
    // error stream means that it had nothing to report.
    auto r = testutil::RunProgram({"groff", "-man", "-ww", "-z", e.path().string()}, {{"PATH", "/usr/bin:/bin"}}, dir_);
    EXPECT_EQ(r.status, 0) << e.path();
    EXPECT_EQ(r.err, "") << e.path();
  }
}

TEST_F(DocTreeTest, MarkdownPages) {
  ASSERT_FALSE(GenMarkdownTree(root_, dir_.string()));
  EXPECT_EQ(files(), (std::vector<std::string>{"tool.md", "tool_alpha.md", "tool_beta.md", "tool_beta_gamma.md"}));
  // The expected page goes straight from the short help to the options, without a use line, as
  // beta cannot be run.
  EXPECT_EQ(MarkdownPage(*root_.Commands()[1]),
            "## tool beta\n\nSecond\n\n"
            "### Options\n\n```\n  -h, --help   help for beta\n```\n\n"
            "### Options inherited from parent commands\n\n```\n  -c, --config string   Config "
            "file\n```\n\n"
            "### SEE ALSO\n\n* [tool](tool.md)\t - A tool\n"
            "* [tool beta gamma](tool_beta_gamma.md)\t - Third\n\n");
}

TEST_F(DocTreeTest, MissingDirectoryFailsAtTheFirstLeaf) {
  Error e = GenMarkdownTree(root_, (dir_ / "missing").string());
  // Sub-commands are written before their parent, so the first file opened is that of alpha and
  // not tool.md.
  EXPECT_EQ(e.message(), "open " + (dir_ / "missing" / "tool_alpha.md").string() + ": No such file or directory");
}

}  // namespace
}  // namespace kelp::cli::generate
