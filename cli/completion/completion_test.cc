// The completion scripts of the real kelp-ctrl binary, loaded into real shells.
#include "cli/completion/completion.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "cli/generate/testing/run.h"

namespace kelp::cli::completion {
namespace {

namespace fs = std::filesystem;
using testutil::RunProgram;

// Gives each test a scratch directory of its own, which also serves as HOME and TMPDIR for the
// programs it runs and is deleted with the fixture. The shell helpers load the script by bare file
// name, so a test must call script() for that shell first.
class CompletionTest : public ::testing::Test {
 protected:
  CompletionTest() {
    // mkdtemp replaces the X characters in place, so this has to be a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/kelp-cmpl-test-XXXXXX";
    dir_ = mkdtemp(tmpl);
    binDir_ = fs::path(KELP_CTRL_BINARY).parent_path().string();
  }
  ~CompletionTest() override { fs::remove_all(dir_); }

  // The script that "kelp-ctrl completion SHELL" prints, saved in the scratch directory.
  fs::path script(const std::string& shell, std::vector<std::string> extra = {}) {
    std::vector<std::string> args = {KELP_CTRL_BINARY, "completion", shell};
    args.insert(args.end(), extra.begin(), extra.end());
    auto r = RunProgram(args, env(), dir_);
    // ASSERT macros work only in functions returning void, so a failure is recorded here and the
    // helper goes on.
    EXPECT_EQ(r.status, 0) << r.err;
    fs::path p = dir_ / ("script." + shell);
    std::ofstream(p) << r.out;
    return p;
  }
  std::map<std::string, std::string> env() {
    // The binary's directory comes first in PATH because the scripts call the program by the name
    // on the command line.
    return {{"PATH", binDir_ + ":/usr/bin:/bin"}, {"HOME", dir_.string()}, {"TMPDIR", dir_.string()}};
  }
  // Completion candidates of bash for the command line typed so far.
  std::string bash(const std::string& line) {
    // Sets the variables bash would set on Tab, with the cursor at the end, and calls the
    // completion function directly. The line is put in single quotes and so must not contain one.
    // With no candidates printf still prints its format once, which is why "nothing offered" is
    // expected as a single newline.
    std::string code = "source script.bash\nCOMP_LINE='" + line +
                       "'\nCOMP_POINT=${#COMP_LINE}\n"
                       "_kelp_ctrl\nprintf '%s\\n' \"${COMPREPLY[@]}\"\n";
    auto r = RunProgram({"bash", "--norc", "--noprofile", "-c", code}, env(), dir_);
    EXPECT_EQ(r.status, 0) << r.err;
    return r.out;
  }

  fs::path dir_;
  std::string binDir_;
};

TEST_F(CompletionTest, BashOffersVisibleCommandsFlagsAndValidArguments) {
  script("bash");
  struct Case {
    std::string line, want;
  };
  // The line with "-c x.yaml --log-level debug" shows that flag values are skipped: taken as
  // arguments, they would stop the walk before "completion". The "conf" and "compl" lines go
  // through aliases.
  const Case cases[] = {
      {"kelp-ctrl co", "completion\nconfig\n"},
      {"kelp-ctrl ", "completion\nconfig\nhelp\nversion\n"},
      {"kelp-ctrl ge", "\n"},   // hidden: nothing
      {"kelp-ctrl gen", "\n"},  // nor by its alias
      {"kelp-ctrl config show ", "json\ntoml\nyaml\nyml\nproperties\nprops\nprop\nhcl\ntfvars\ndotenv\nenv\nini\n"},
      {"kelp-ctrl conf show y", "yaml\nyml\n"},
      {"kelp-ctrl compl z", "zsh\n"},
      {"kelp-ctrl -c x.yaml --log-level debug completion p", "powershell\n"},
      {"kelp-ctrl --log-l", "--log-level=\n"},
      {"kelp-ctrl version --ver", "--verbose\n"},
      {"kelp-ctrl --vers", "--version\n"},
      // Dynamic: the program answers for the hidden tree's valid arguments.
      {"kelp-ctrl generate config usage ", "json\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(bash(c.line), c.want) << c.line;
}

TEST_F(CompletionTest, BashScriptIgnoresExtraArgumentsAndCarriesNoHiddenCommand) {
  std::string plain = testutil::ReadAll(script("bash"));
  std::string extra = testutil::ReadAll(script("bash", {"extra", "words"}));
  EXPECT_EQ(plain, extra);
  EXPECT_EQ(plain.find("generate"), std::string::npos);
  // The closing quote matters. It matches a quoted table entry for the hidden command, while the
  // script's own call to __completeNoDesc, checked next, is allowed.
  EXPECT_EQ(plain.find("__complete'"), std::string::npos);
  EXPECT_NE(plain.find("__completeNoDesc"), std::string::npos);
  EXPECT_NE(plain.find("complete -F _kelp_ctrl 'kelp-ctrl'"), std::string::npos);
}

TEST_F(CompletionTest, ZshOffersSubCommandsWithDescriptions) {
  script("zsh");
  // The real _describe and _files work only inside zsh's completion system, so stubs print what
  // they would be given. The "--" lines separate the three queries. The last one must print
  // nothing, and a wrong fallback to files would show up as FILES.
  std::string code = R"(
autoload -U compinit && compinit -u -D
source script.zsh
[[ $_comps[kelp-ctrl] == _kelp_ctrl ]] || { print -r -- "not registered: $_comps[kelp-ctrl]"; exit 1 }
_describe() { print -rl -- "${completions[@]}" }
_files() { print -r -- FILES }
words=(kelp-ctrl co); CURRENT=2; _kelp_ctrl
print -r -- --
words=(kelp-ctrl conf show y); CURRENT=4; _kelp_ctrl
print -r -- --
words=(kelp-ctrl ge); CURRENT=2; _kelp_ctrl
)";
  auto r = RunProgram({"zsh", "-f", "-c", code}, env(), dir_);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.out,
            "completion:Generate a completion script\nconfig:Manage configuration options\n--\n"
            "yaml\nyml\n--\n");
}

// No PowerShell is started. The test checks the script's text and then sends the program the same
// kind of request itself.
TEST_F(CompletionTest, PowerShellScriptAsksTheProgramWithoutDescriptions) {
  std::string ps = testutil::ReadAll(script("powershell"));
  EXPECT_NE(ps.find("Register-ArgumentCompleter -Native -CommandName 'kelp-ctrl'"), std::string::npos);
  EXPECT_NE(ps.find("& $Program __completeNoDesc @Arguments"), std::string::npos);
  EXPECT_EQ(ps.find("Invoke-Expression"), std::string::npos);
  // What the script asks for the root's commands: visible ones, no descriptions.
  auto r = RunProgram({KELP_CTRL_BINARY, "__completeNoDesc", ""}, env(), dir_);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "completion\nconfig\nhelp\nversion\n:4\n");
}

TEST(CompletionScriptTest, WriteErrorsAreReturned) {
  Command root("tool");
  // A stream without a buffer is in a failed state from the start, so every write to it fails.
  // This needs neither the binary nor a shell.
  std::ostream broken(nullptr);
  EXPECT_TRUE(GenBashCompletion(root, broken));
  EXPECT_TRUE(GenZshCompletion(root, broken));
  EXPECT_TRUE(GenPowerShellCompletion(root, broken));
}

}  // namespace
}  // namespace kelp::cli::completion
