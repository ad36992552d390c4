/*
 * Exercises the command tree through Execute and checks what a caller can observe: the returned
 * error, the text on both streams and the order of hooks. The fixture's hooks write to one shared
 * trace, and the root's streams are string buffers that the children inherit. Trace, streams and
 * flag values carry over between Execute calls within a test, so tests that compare exact text
 * clear them or expect the accumulated result. The last test calls the argument validators
 * directly, without running a command.
 */
#include "cli/command/command.h"

#include <gtest/gtest.h>

#include <sstream>

namespace kelp::cli {
namespace {

// A small tree: app (runnable, no arguments) with show, group (no run) > leaf, hidden secret,
// and deprecated old. Every hook appends its name to trace.
class CommandTest : public ::testing::Test {
 protected:
  CommandTest() : root_(std::make_unique<Command>("app")) {
    root_->shortHelp = "An app";
    root_->version = "1.2.3";
    // Words that name no command stay with the root as arguments, so this validator is what turns
    // them into "unknown command" errors.
    root_->args = NoArgs();
    // Keeps the "Error: ..." line out of err_, so tests can expect the usage text at its very
    // start.
    root_->silenceErrors = true;
    // The hidden shorthand is left out of the help text but is still parsed, as the -v run below
    // shows.
    root_->Flags().Bool("version", "v", false, "Print version information").shorthandHidden = true;
    root_->PersistentFlags().String("config", "c", "", "Config file");
    root_->PersistentFlags().String("log-level", "", "warning", "Log level");
    root_->persistentPreRun = hook("persistent-pre");
    root_->persistentPostRun = hook("persistent-post");
    root_->preRun = hook("root-pre");
    root_->run = hook("root-run");
    // Initialisers get no command, so their trace entry has no name in parentheses.
    root_->OnInitialize([this] { trace_ += "init,"; });
    root_->SetOut(&out_);
    root_->SetErr(&err_);

    auto show = std::make_unique<Command>("show <extension>");
    show->shortHelp = "Show the configuration";
    show->aliases = {"sh"};
    show->example = "  app show yaml";
    show->args = ExactArgs(1);
    show->preRun = hook("show-pre");
    show->run = hook("show-run");
    show->postRun = hook("show-post");
    show->Flags().Duration("wait", "w", std::chrono::seconds(5), "Wait time");
    root_->AddCommand(std::move(show));

    // Has no run function, which makes it the case that prints help instead of running hooks.
    auto group = std::make_unique<Command>("group");
    group->shortHelp = "A group";
    auto leaf = std::make_unique<Command>("leaf");
    leaf->shortHelp = "A leaf";
    leaf->run = hook("leaf-run");
    group->AddCommand(std::move(leaf));
    root_->AddCommand(std::move(group));

    auto secret = std::make_unique<Command>("secret");
    secret->hidden = true;
    secret->run = hook("secret-run");
    root_->AddCommand(std::move(secret));

    auto old = std::make_unique<Command>("old");
    old->deprecated = "use show instead";
    old->run = hook("old-run");
    root_->AddCommand(std::move(old));
  }

  // Makes a hook that records its name before it may fail, so a failing hook still appears in the
  // trace. failing_ is read when the hook runs, which lets a test set it after the tree is built.
  // The name in parentheses is the selected command's, also for hooks declared on the root.
  Command::RunFunc hook(const std::string& name) {
    return [this, name](Command& cmd, const std::vector<std::string>&) -> Error {
      trace_ += name + "(" + cmd.Name() + "),";
      return name == failing_ ? Error::New(name + " failed") : Error{};
    };
  }

  std::unique_ptr<Command> root_;
  std::ostringstream out_, err_;
  std::string trace_;
  // Name of the hook that returns an error; empty lets all of them succeed.
  std::string failing_;
};

TEST_F(CommandTest, HooksRunInOrder) {
  ASSERT_TRUE(root_->Execute({"show", "yaml"}).ok());
  EXPECT_EQ(trace_,
            "init,persistent-pre(show),show-pre(show),show-run(show),show-post(show),"
            "persistent-post(show),");
  trace_.clear();
  // With no words Find stays at the root, so the root's own hooks run.
  ASSERT_TRUE(root_->Execute({}).ok());
  EXPECT_EQ(trace_, "init,persistent-pre(app),root-pre(app),root-run(app),persistent-post(app),");
}

TEST_F(CommandTest, FailingHookStopsTheSequence) {
  failing_ = "show-pre";
  // The alias selects the command, but the trace shows "show", because Name() comes from the use
  // line.
  Error e = root_->Execute({"sh", "yaml"});
  EXPECT_EQ(e.message(), "show-pre failed");
  EXPECT_EQ(trace_, "init,persistent-pre(show),show-pre(show),");
}

TEST_F(CommandTest, FlagsAndPersistentFlagsAnywhereOnTheLine) {
  // While looking for the command, x.json must be skipped as the value of --config, and 1m as that
  // of -w; otherwise either would be taken for a word.
  ASSERT_TRUE(root_->Execute({"--config", "x.json", "show", "-w", "1m", "yaml"}).ok());
  // Returns the same object that was just executed, so its flags and arguments hold the parsed
  // values.
  Command& show = root_->Find({"show"}, nullptr);
  EXPECT_EQ(*show.Flags().GetDuration("wait"), std::chrono::minutes(1));
  // Parsing for show writes to the root's own flag object, as inherited flags are shared and not
  // copied.
  EXPECT_EQ(root_->LookupFlag("config")->value().AsString(), "x.json");
  EXPECT_EQ(show.ParsedArgs(), std::vector<std::string>{"yaml"});
}

TEST_F(CommandTest, ValidatorErrorsPrintUsageToStderr) {
  Error e = root_->Execute({"show"});
  EXPECT_EQ(e.message(), "accepts 1 arg(s), received 0");
  // Validation comes after the initialisers and before the first hook.
  EXPECT_EQ(trace_, "init,");
  EXPECT_EQ(out_.str(), "");
  // rfind with position 0 tests for a prefix.
  EXPECT_EQ(err_.str().rfind("Usage:\n  app show <extension> [flags]\n", 0), 0u) << err_.str();
  // One newline ends the usage text and Execute adds the other.
  EXPECT_EQ(err_.str().substr(err_.str().size() - 2), "\n\n");
}

TEST_F(CommandTest, ErrorsFromTheHooksPrintNoUsageWhenSilenced) {
  root_->persistentPreRun = [](Command& cmd, const std::vector<std::string>&) -> Error {
    // Set while the command is already running; it works because Execute looks at it only after
    // the hooks return.
    cmd.silenceUsage = true;
    return Error::New("no logger");
  };
  EXPECT_EQ(root_->Execute({"show", "yaml"}).message(), "no logger");
  EXPECT_EQ(err_.str(), "");
}

TEST_F(CommandTest, UnknownCommandSuggestsCloseNames) {
  EXPECT_EQ(root_->Execute({"bogus"}).message(), "unknown command \"bogus\" for \"app\"");
  // "shwo" is at distance 2 from "show", the largest that is still suggested.
  EXPECT_EQ(root_->Execute({"shwo"}).message(), "unknown command \"shwo\" for \"app\"\n\nDid you mean this?\n\tshow\n");
  // Only one letter short of "secret", but hidden commands are not suggested.
  EXPECT_EQ(root_->Execute({"secrt"}).message(), "unknown command \"secrt\" for \"app\"");
}

TEST_F(CommandTest, HiddenAndDeprecatedCommandsRunWhenNamed) {
  ASSERT_TRUE(root_->Execute({"secret"}).ok());
  ASSERT_TRUE(root_->Execute({"old"}).ok());
  EXPECT_NE(trace_.find("secret-run"), std::string::npos);
  EXPECT_NE(err_.str().find("Command \"old\" is deprecated, use show instead\n"), std::string::npos);
}

TEST_F(CommandTest, VersionFlagSkipsInitialisersAndHooks) {
  ASSERT_TRUE(root_->Execute({"-v"}).ok());
  ASSERT_TRUE(root_->Execute({"--version"}).ok());
  // Both runs write to the same buffer, so the line appears twice.
  EXPECT_EQ(out_.str(), "app version 1.2.3\napp version 1.2.3\n");
  EXPECT_EQ(trace_, "");
}

TEST_F(CommandTest, CommandWithoutRunPrintsHelpForAnyArguments) {
  // "whatever" matches no child and is ignored, since help is printed before arguments are
  // validated.
  ASSERT_TRUE(root_->Execute({"group", "whatever"}).ok());
  // The root's version flag is missing here because it is local to the root; only persistent flags
  // appear under "Global Flags". The empty default of --config is not printed, while that of
  // --log-level is.
  EXPECT_EQ(out_.str(),
            "A group\n\n"
            "Usage:\n"
            "  app group [command]\n\n"
            "Available Commands:\n"
            "  leaf        A leaf\n\n"
            "Flags:\n"
            "  -h, --help   help for group\n\n"
            "Global Flags:\n"
            "  -c, --config string      Config file\n"
            "      --log-level string   Log level (default \"warning\")\n\n"
            "Use \"app group [command] --help\" for more information about a command.\n");
  EXPECT_EQ(trace_, "");
}

TEST_F(CommandTest, RootHelpLayout) {
  ASSERT_TRUE(root_->Execute({"--help"}).ok());
  // The hidden and the deprecated command are not listed. The root has no ancestors, so its
  // persistent flags appear under "Flags" together with its local ones.
  EXPECT_EQ(out_.str(),
            "An app\n\n"
            "Usage:\n"
            "  app [flags]\n"
            "  app [command]\n\n"
            "Available Commands:\n"
            "  group       A group\n"
            "  help        Help about any command\n"
            "  show        Show the configuration\n\n"
            "Flags:\n"
            "  -c, --config string      Config file\n"
            "  -h, --help               help for app\n"
            "      --log-level string   Log level (default \"warning\")\n"
            "      --version            Print version information\n\n"
            "Use \"app [command] --help\" for more information about a command.\n");
}

TEST_F(CommandTest, HelpCommandAndHelpFlagShowAliasesAndExamples) {
  ASSERT_TRUE(root_->Execute({"help", "show"}).ok());
  std::string viaCommand = out_.str();
  // Empties the buffer so that the second run can be compared with the first on its own.
  out_.str("");
  ASSERT_TRUE(root_->Execute({"show", "-h"}).ok());
  // Holds only if the help command adds the -h flag to its target, as running the target does.
  EXPECT_EQ(out_.str(), viaCommand);
  EXPECT_EQ(viaCommand,
            "Show the configuration\n\n"
            "Usage:\n"
            "  app show <extension> [flags]\n\n"
            "Aliases:\n"
            "  show, sh\n\n"
            "Examples:\n"
            "  app show yaml\n\n"
            "Flags:\n"
            "  -h, --help            help for show\n"
            "  -w, --wait duration   Wait time (default 5s)\n\n"
            "Global Flags:\n"
            "  -c, --config string      Config file\n"
            "      --log-level string   Log level (default \"warning\")\n");
  // The help command runs as an ordinary command, hooks included.
  EXPECT_NE(trace_.find("persistent-pre(help)"), std::string::npos);
}

TEST_F(CommandTest, RequiredFlagsAreCheckedAfterThePreRunHooks) {
  Command& show = root_->Find({"show"}, nullptr);
  show.MarkFlagRequired("wait");
  // Declared on the root, not on show: a required flag may be an inherited one.
  show.MarkFlagRequired("config");
  // The names come in the order they were marked. --wait is reported although it has a default of
  // 5s.
  EXPECT_EQ(root_->Execute({"show", "yaml"}).message(), "required flag(s) \"wait\", \"config\" not set");
  // Both pre-run hooks have run by the time the flags are checked, but the run function has not.
  EXPECT_EQ(trace_, "init,persistent-pre(show),show-pre(show),");
  EXPECT_TRUE(root_->Execute({"show", "yaml", "-w", "1s", "-c", "x"}).ok());
}

TEST_F(CommandTest, FlagErrorsAreReturnedWithUsage) {
  // The message names the flag with its shorthand and ends with the parser's own reason.
  EXPECT_EQ(root_->Execute({"show", "--wait", "x", "yaml"}).message(),
            "invalid argument \"x\" for \"-w, --wait\" flag: time: invalid duration \"x\"");
  EXPECT_NE(err_.str().find("Usage:\n  app show"), std::string::npos);
  EXPECT_EQ(root_->Execute({"--nope"}).message(), "unknown flag: --nope");
}

TEST_F(CommandTest, CompletionRequestsOfferVisibleCommandsFlagsAndValidArguments) {
  // Changes the command inside the tree, so the requests below offer these two words for its
  // argument.
  root_->Find({"show"}, nullptr).validArgs = {"json", "yaml"};
  // The last argument of a request is the partial word being completed. "s" offers show but not
  // the hidden secret; after "show json" nothing is left to offer, and the value of --config has
  // no candidates either, so both give ":0". The NoDesc form prints names without descriptions.
  struct Case {
    std::vector<std::string> args;
    std::string want;
  } cases[] = {
      {{"__complete", ""}, "group\tA group\nhelp\tHelp about any command\nshow\tShow the configuration\n:4\n"},
      {{"__complete", "s"}, "show\tShow the configuration\n:4\n"},
      {{"__completeNoDesc", "show", ""}, "json\nyaml\n:4\n"},
      {{"__complete", "show", "json", ""}, ":0\n"},
      {{"__complete", "show", "--w"}, "--wait\tWait time\n:4\n"},
      {{"__complete", "--config", ""}, ":0\n"},
      {{"__complete", "--lo"}, "--log-level\tLog level\n:4\n"},
  };
  for (const auto& c : cases) {
    // The cases share one tree and one buffer, so earlier output must go first.
    out_.str("");
    ASSERT_TRUE(root_->Execute(c.args).ok());
    EXPECT_EQ(out_.str(), c.want) << c.args.back();
  }
}

TEST(ValidatorTest, Messages) {
  Command root("app");
  // The messages quote the full path, "app usage", so the command needs a parent. It has no
  // sub-commands, so NoArgs adds no suggestions.
  Command& sub = root.AddCommand(std::make_unique<Command>("usage <extension>"));
  sub.validArgs = {"json"};
  sub.run = [](Command&, const std::vector<std::string>&) -> Error { return {}; };
  struct Case {
    Command::ArgsFunc v;
    std::vector<std::string> args;
    // The expected message; empty means the arguments are accepted. In the MatchAll case "yaml"
    // passes the count check and fails the second validator, whose message is returned.
    const char* want;
  } cases[] = {
      {NoArgs(), {"x"}, "unknown command \"x\" for \"app usage\""},
      {NoArgs(), {}, ""},
      {ExactArgs(1), {}, "accepts 1 arg(s), received 0"},
      {ExactArgs(1), {"a", "b"}, "accepts 1 arg(s), received 2"},
      {ExactArgs(1), {"a"}, ""},
      {ArbitraryArgs(), {"a", "b", "c"}, ""},
      {OnlyValidArgs(), {"json"}, ""},
      {OnlyValidArgs(), {"xml"}, "invalid argument \"xml\" for \"app usage\""},
      {MinimumNArgs(2), {"a"}, "requires at least 2 arg(s), only received 1"},
      {MaximumNArgs(1), {"a", "b"}, "accepts at most 1 arg(s), received 2"},
      {MatchAll({ExactArgs(1), OnlyValidArgs()}), {"yaml"}, "invalid argument \"yaml\" for \"app usage\""},
  };
  for (const auto& c : cases) EXPECT_EQ(c.v(sub, c.args).message(), c.want);
}

}  // namespace
}  // namespace kelp::cli
