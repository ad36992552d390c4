// A command of a command tree: its texts, flags, argument validator and hooks, and the
// execution of a command line against the tree.
//
//   auto root = std::make_unique<Command>("app");
//   auto& show = root->AddCommand(std::make_unique<Command>("show <what>"));
//   show.shortHelp = "Show something";
//   show.args = ExactArgs(1);
//   show.run = [](Command& cmd, const std::vector<std::string>& args) -> Error { ... };
//   show.Flags().Bool("all", "a", false, "Show everything");
//   Error err = root->Execute({"show", "--all", "x"});
//
// Execution of the selected command, in this order: parse its flags (its own and its
// ancestors' persistent ones); with --help print the help and succeed; with --version on a
// command that has a version text print the version line and succeed; a command without run
// function prints its help and succeeds; run the root's initialisers; validate the arguments;
// run the first persistent pre-run hook found walking up from the command; its own pre-run
// hook; check required flags; run; its own post-run hook; the first persistent post-run hook
// found walking up. Errors before the persistent pre-run hook print the usage to the error
// stream unless usage printing is silenced on the command or the root.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "base/error/error.h"
#include "cli/flags/flag_set.h"

namespace kelp::cli {

class Command {
 public:
  using RunFunc = std::function<Error(Command& cmd, const std::vector<std::string>& args)>;
  using ArgsFunc = std::function<Error(const Command& cmd, const std::vector<std::string>& args)>;

  explicit Command(std::string useLine = "") : use(std::move(useLine)) {}
  Command(const Command&) = delete;
  Command& operator=(const Command&) = delete;

  // The use line; its first word is the command's name ("show <extension>").
  std::string use;
  std::vector<std::string> aliases;
  std::string shortHelp;
  std::string longHelp;
  std::string example;
  // Runs when named, left out of help listings, suggestions and completion.
  bool hidden = false;
  // Non-empty: the command is deprecated; the text is printed when it runs.
  std::string deprecated;
  std::map<std::string, std::string> annotations;
  // Validates the positional arguments; empty accepts any.
  ArgsFunc args;
  // The arguments completion offers and OnlyValidArgs accepts.
  std::vector<std::string> validArgs;
  // With a version text, --version prints "NAME version TEXT".
  std::string version;
  RunFunc persistentPreRun;
  RunFunc preRun;
  RunFunc run;
  RunFunc postRun;
  RunFunc persistentPostRun;
  // No usage text on errors of this command.
  bool silenceUsage = false;
  // No "Error: ..." line on errors of this command (the caller reports them).
  bool silenceErrors = false;
  // Generated references carry no generated-by line.
  bool disableAutoGenTag = false;
  // All arguments, flags included, go to the run function unparsed.
  bool disableFlagParsing = false;

  // Adds a sub-command and returns it.
  Command& AddCommand(std::unique_ptr<Command> cmd);
  // Sub-commands sorted by name.
  std::vector<Command*> Commands() const;
  Command* Parent() const { return parent_; }
  Command& Root();
  const Command& Root() const;

  std::string Name() const;
  // The names from the root down, separated by blanks.
  std::string CommandPath() const;
  // The parent's path and the use line, with " [flags]" when the command has flags.
  std::string UseLine() const;
  std::string NameAndAliases() const;
  bool HasAlias(std::string_view name) const;
  bool Runnable() const { return static_cast<bool>(run); }
  bool HasSubCommands() const { return !children_.empty(); }
  bool HasAvailableSubCommands() const;
  // Neither hidden nor deprecated nor the help command, and runnable or with such children.
  bool IsAvailableCommand() const;
  bool IsAdditionalHelpTopicCommand() const;

  // Flags declared on this command for itself only.
  FlagSet& Flags() { return flags_; }
  const FlagSet& Flags() const { return flags_; }
  // Flags declared on this command for itself and all its descendants.
  FlagSet& PersistentFlags() { return persistentFlags_; }
  const FlagSet& PersistentFlags() const { return persistentFlags_; }
  // This command's own flags (local and persistent, --help included once added).
  std::vector<Flag*> LocalFlags() const;
  // The ancestors' persistent flags that this command does not redefine.
  std::vector<Flag*> InheritedFlags() const;
  // Every flag that applies to this command, nearest definition first.
  std::vector<Flag*> AllFlags() const;
  // Looks a flag up by name among AllFlags().
  Flag* LookupFlag(std::string_view name) const;
  void MarkFlagRequired(std::string_view name);

  // Functions run (on the root's list) after flag parsing and before argument validation.
  void OnInitialize(std::function<void()> fn) { initializers_.push_back(std::move(fn)); }

  // Output streams; a command without its own uses its parent's, the root standard output
  // and standard error.
  void SetOut(std::ostream* out) { out_ = out; }
  void SetErr(std::ostream* err) { err_ = err; }
  std::ostream& OutOrStdout() const;
  std::ostream& ErrOrStderr() const;

  // Runs the command line (without the program name) against the tree below this root.
  Error Execute(const std::vector<std::string>& args);
  // The command selected by the last Execute, and its positional arguments.
  Command* Executed() const { return Root().executed_; }
  const std::vector<std::string>& ParsedArgs() const { return parsedArgs_; }

  // Finds the command that args name below this one and returns it with the arguments left.
  Command& Find(const std::vector<std::string>& args, std::vector<std::string>* rest);
  // "\n\nDid you mean this?\n\tNAME\n" for sub-commands close to typed, or empty.
  std::string FindSuggestions(std::string_view typed) const;

  // The help (long or short text, then the usage) and the usage text.
  std::string HelpString();
  std::string UsageString();
  // Adds --help/-h ("help for NAME") unless the command has a help flag.
  void InitDefaultHelpFlag();
  // Adds the "help" command to a root with sub-commands unless it has one.
  void InitDefaultHelpCmd();
  // Adds the hidden completion request command "__complete" (alias "__completeNoDesc") that
  // shell completion scripts call: "PROG __complete ARGS... PARTIAL" prints one candidate per
  // line ("candidate\tdescription", descriptions left out for __completeNoDesc), then
  // ":DIRECTIVE" (0 default, 4 no file completion), and a note on standard error.
  void InitCompleteCmd();

 private:
  Error execute(const std::vector<std::string>& args);
  Error validateRequiredFlags() const;

  Command* parent_ = nullptr;
  std::vector<std::unique_ptr<Command>> children_;
  Command* helpCommand_ = nullptr;
  FlagSet flags_;
  FlagSet persistentFlags_;
  std::vector<std::string> required_;
  std::vector<std::function<void()>> initializers_;
  std::ostream* out_ = nullptr;
  std::ostream* err_ = nullptr;
  std::vector<std::string> parsedArgs_;
  Command* executed_ = nullptr;
  // The arguments of the last Execute on this root.
  std::vector<std::string> executedArgs_;
};

// The argument validators. Error texts: "unknown command %q for %q" (NoArgs, with suggestions
// when the command has sub-commands), "accepts %d arg(s), received %d" (ExactArgs),
// "invalid argument %q for %q" (OnlyValidArgs), "requires at least %d arg(s), only received
// %d" (MinimumNArgs), "accepts at most %d arg(s), received %d" (MaximumNArgs).
Command::ArgsFunc NoArgs();
Command::ArgsFunc ArbitraryArgs();
Command::ArgsFunc ExactArgs(int n);
Command::ArgsFunc MinimumNArgs(int n);
Command::ArgsFunc MaximumNArgs(int n);
Command::ArgsFunc OnlyValidArgs();
// All validators in order; the first error wins.
Command::ArgsFunc MatchAll(std::vector<Command::ArgsFunc> validators);

}  // namespace kelp::cli
