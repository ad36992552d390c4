/*
 * Builds a tree of commands and runs a command line against it. Parents own their children, and
 * children point back, so paths, streams, inherited flags and persistent hooks are found by
 * walking up. Execute starts at the root: it adds the built-in commands, lets Find pick the
 * deepest command the words name, then hands the remaining arguments to execute, which parses
 * flags and runs the hooks. Flag lists are rebuilt on request from the flag sets, so a flag
 * declared later is seen by the next lookup. Parsed values, arguments and the selected command
 * stay stored in the tree after the run.
 */
#include "cli/command/command.h"

#include <algorithm>
#include <iostream>
#include <optional>

#include "cli/internal/text.h"

namespace kelp::cli {

using internal::Quote;

// Takes ownership. The returned reference outlives later additions, because a growing children_
// moves the unique_ptrs and not the commands they point to.
Command& Command::AddCommand(std::unique_ptr<Command> cmd) {
  cmd->parent_ = this;
  children_.push_back(std::move(cmd));
  return *children_.back();
}

std::vector<Command*> Command::Commands() const {
  std::vector<Command*> out;
  out.reserve(children_.size());
  for (const auto& c : children_) out.push_back(c.get());
  // Sorts a copy: children_ keeps insertion order, which Find relies on to pick the first match. A
  // stable sort leaves equal names in that order too.
  std::stable_sort(out.begin(), out.end(), [](const Command* a, const Command* b) { return a->Name() < b->Name(); });
  return out;
}

Command& Command::Root() {
  Command* c = this;
  while (c->parent_) c = c->parent_;
  return *c;
}

const Command& Command::Root() const {
  const Command* c = this;
  while (c->parent_) c = c->parent_;
  return *c;
}

std::string Command::Name() const {
  // Without a blank, find gives npos and substr returns the whole use line.
  size_t end = use.find(' ');
  return use.substr(0, end);
}

std::string Command::CommandPath() const { return parent_ ? parent_->CommandPath() + " " + Name() : Name(); }

std::string Command::UseLine() const {
  std::string line = parent_ ? parent_->CommandPath() + " " + use : use;
  bool hasFlags = false;
  for (const Flag* f : AllFlags()) hasFlags = hasFlags || !f->hidden;
  // Hidden flags don't count, and a use line that already has the marker isn't given a second one.
  // "show <extension>" below app becomes "app show <extension> [flags]" once its help flag exists.
  if (hasFlags && line.find("[flags]") == std::string::npos) line += " [flags]";
  return line;
}

std::string Command::NameAndAliases() const {
  std::string out = Name();
  for (const auto& a : aliases) out += ", " + a;
  return out;
}

bool Command::HasAlias(std::string_view name) const {
  return std::find(aliases.begin(), aliases.end(), name) != aliases.end();
}

bool Command::HasAvailableSubCommands() const {
  for (const auto& c : children_) {
    if (c->IsAvailableCommand()) return true;
  }
  return false;
}

bool Command::IsAvailableCommand() const {
  if (!deprecated.empty() || hidden) return false;
  if (parent_ && parent_->helpCommand_ == this) return false;
  // Recurses with HasAvailableSubCommands, so a group without a run function is available as soon
  // as one command below it is.
  return Runnable() || HasAvailableSubCommands();
}

bool Command::IsAdditionalHelpTopicCommand() const {
  if (Runnable() || !deprecated.empty() || hidden) return false;
  for (const auto& c : children_) {
    if (!c->IsAdditionalHelpTopicCommand()) return false;
  }
  // A command without children gets here too: no run function and nothing below it makes it a pure
  // help topic.
  return true;
}

std::vector<Flag*> Command::LocalFlags() const {
  std::vector<Flag*> out = flags_.Flags();
  for (Flag* f : persistentFlags_.Flags()) out.push_back(f);
  return out;
}

std::vector<Flag*> Command::InheritedFlags() const {
  std::vector<Flag*> out;
  // A flag is shadowed by this command's own flags or by one already collected. As the walk goes
  // upwards, the nearest ancestor's definition wins.
  auto known = [&](const Flag* f) {
    if (flags_.Lookup(f->Name()) || persistentFlags_.Lookup(f->Name())) return true;
    return std::any_of(out.begin(), out.end(), [&](const Flag* o) { return o->Name() == f->Name(); });
  };
  for (const Command* p = parent_; p; p = p->parent_) {
    for (Flag* f : p->persistentFlags_.Flags()) {
      if (!known(f)) out.push_back(f);
    }
  }
  return out;
}

std::vector<Flag*> Command::AllFlags() const {
  // Own flags come first, so LookupFlag, which stops at the first match, returns the nearest
  // definition.
  std::vector<Flag*> out = LocalFlags();
  for (Flag* f : InheritedFlags()) out.push_back(f);
  return out;
}

Flag* Command::LookupFlag(std::string_view name) const {
  for (Flag* f : AllFlags()) {
    if (f->Name() == name) return f;
  }
  return nullptr;
}

// Stores the name only. It is resolved at each run through LookupFlag, so an inherited flag can be
// marked, and a name that matches no flag is ignored.
void Command::MarkFlagRequired(std::string_view name) { required_.emplace_back(name); }

std::ostream& Command::OutOrStdout() const {
  if (out_) return *out_;
  return parent_ ? parent_->OutOrStdout() : std::cout;
}

std::ostream& Command::ErrOrStderr() const {
  if (err_) return *err_;
  return parent_ ? parent_->ErrOrStderr() : std::cerr;
}

void Command::InitDefaultHelpFlag() {
  // Makes repeated calls harmless and keeps a help flag the program declared itself, here or as an
  // ancestor's persistent flag.
  if (LookupFlag("help")) return;
  std::string shorthand = LookupFlag("h") || flags_.LookupShorthand("h") ? "" : "h";
  flags_.Bool("help", shorthand, false, "help for " + Name());
}

void Command::InitDefaultHelpCmd() {
  // helpCommand_ is set after the first call, so a second Execute adds no duplicate.
  if (children_.empty() || helpCommand_) return;
  for (const auto& c : children_) {
    if (c->Name() == "help") {
      // A program's own help command is adopted instead of replaced.
      helpCommand_ = c.get();
      return;
    }
  }
  auto help = std::make_unique<Command>("help [command]");
  help->shortHelp = "Help about any command";
  help->longHelp = "Help provides help for any command in the application.\nSimply type " + Name() +
                   " help [path to command] for full details.";
  help->run = [](Command& cmd, const std::vector<std::string>& args) -> Error {
    Command& root = cmd.Root();
    // Words that match no command are dropped, so help for an unknown name shows the deepest
    // command that did match.
    Command& target = root.Find(args, nullptr);
    // The target was not executed itself, so its help flag may not exist yet and would be left out
    // of the text.
    target.InitDefaultHelpFlag();
    target.OutOrStdout() << target.HelpString();
    return {};
  };
  helpCommand_ = &AddCommand(std::move(help));
}

namespace {

// Whether flag text s (without dashes) names a flag that takes no value.
bool noValueFlag(const std::vector<Flag*>& flags, std::string_view name, bool shorthand) {
  for (const Flag* f : flags) {
    if ((shorthand ? f->Shorthand() : f->Name()) == name) return f->TakesNoValue();
  }
  return false;
}

// Whether the argument at i is a flag that consumes the next argument.
bool takesNext(const std::vector<Flag*>& flags, const std::string& s) {
  // "--wait=1m" carries its own value. "--wait" and "-w" take the next argument unless they are
  // known to need none; an unlisted flag counts as taking one.
  if (s.find('=') != std::string::npos) return false;
  if (s.rfind("--", 0) == 0) return !noValueFlag(flags, s.substr(2), false);
  if (s.size() == 2 && s[0] == '-') return !noValueFlag(flags, s.substr(1), true);
  return false;
}

// The first argument that is neither a flag nor a flag's value, and its position.
std::optional<size_t> firstWord(const std::vector<std::string>& args, const std::vector<Flag*>& flags) {
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& s = args[i];
    // Must precede the flag test, since "--" also starts with a dash. Words after it are never
    // taken as command names.
    if (s == "--") return std::nullopt;
    if (!s.empty() && s[0] == '-') {
      if (takesNext(flags, s)) ++i;
      continue;
    }
    if (!s.empty()) return i;
  }
  return std::nullopt;
}

}  // namespace

Command& Command::Find(const std::vector<std::string>& args, std::vector<std::string>* rest) {
  Command* cmd = this;
  std::vector<std::string> remaining = args;
  for (;;) {
    // Scans again from the start for each level, because the flags that take a value change with
    // the command.
    auto pos = firstWord(remaining, cmd->AllFlags());
    if (!pos) break;
    const std::string& word = remaining[*pos];
    Command* next = nullptr;
    for (const auto& c : cmd->children_) {
      if (c->Name() == word || c->HasAlias(word)) {
        next = c.get();
        break;
      }
    }
    if (!next) break;
    // Removes only the command word, so flags before it are still parsed. From "--config x.json
    // show -w 1m yaml" the word at index 2 goes, and the rest stays in order. The erase
    // invalidates word, which is not used afterwards.
    remaining.erase(remaining.begin() + static_cast<long>(*pos));
    cmd = next;
  }
  if (rest) *rest = std::move(remaining);
  return *cmd;
}

std::string Command::FindSuggestions(std::string_view typed) const {
  std::string out;
  // An empty string is a prefix of every name and would suggest them all.
  if (typed.empty()) return out;
  for (const Command* c : Commands()) {
    if (!c->IsAvailableCommand()) continue;
    std::string name = internal::ToLower(c->Name());
    std::string lower = internal::ToLower(typed);
    // "shwo" is two substitutions away from "show" and still qualifies; a prefix such as "s" does
    // at any distance.
    if (internal::Levenshtein(lower, name) <= 2 || name.rfind(lower, 0) == 0) {
      out += '\t';
      out += c->Name();
      out += '\n';
    }
  }
  if (out.empty()) return out;
  return std::string("\n\nDid you mean this?\n").append(out);
}

Error Command::Execute(const std::vector<std::string>& args) {
  Command& root = Root();
  root.InitDefaultHelpCmd();
  root.InitCompleteCmd();
  std::vector<std::string> rest;
  Command& cmd = root.Find(args, &rest);
  root.executed_ = &cmd;
  root.executedArgs_ = args;
  Error err = cmd.execute(rest);
  if (err) {
    // The silence settings are read after the run, so a hook can still set them. Either the
    // command's or the root's is enough, and the error is returned regardless.
    if (!cmd.silenceErrors && !root.silenceErrors) {
      cmd.ErrOrStderr() << "Error: " << err.message() << "\n";
    }
    if (!cmd.silenceUsage && !root.silenceUsage) {
      root.ErrOrStderr() << cmd.UsageString() << "\n";
    }
  }
  return err;
}

Error Command::validateRequiredFlags() const {
  std::vector<std::string> missing;
  for (const auto& name : required_) {
    const Flag* f = LookupFlag(name);
    // A default value does not satisfy the requirement; the flag has to be given. All missing
    // names are collected into one message.
    if (f && !f->Changed()) missing.push_back(Quote(name));
  }
  if (missing.empty()) return {};
  return Error::New("required flag(s) " + internal::Join(missing, ", ") + " not set");
}

Error Command::execute(const std::vector<std::string>& args) {
  if (!deprecated.empty()) {
    ErrOrStderr() << "Command " << Quote(Name()) << " is deprecated, " << deprecated << "\n";
  }
  // Has to come before parsing, or --help would be an unknown flag.
  InitDefaultHelpFlag();
  if (disableFlagParsing) {
    parsedArgs_ = args;
  } else {
    auto parsed = ParseFlags(args, AllFlags(), ErrOrStderr());
    if (!parsed.ok()) return parsed.error();
    parsedArgs_ = *parsed;
  }
  // The type is checked first because a program may declare its own help flag of another type.
  if (Flag* help = LookupFlag("help"); help && help->value().IsBool() && help->value().AsBool()) {
    OutOrStdout() << HelpString();
    return {};
  }
  if (!version.empty()) {
    if (Flag* v = LookupFlag("version"); v && v->value().IsBool() && v->value().AsBool()) {
      OutOrStdout() << Name() << " version " << version << "\n";
      return {};
    }
  }
  // Arguments are not validated here, and initialisers and hooks do not run for a command that
  // only prints help.
  if (!Runnable()) {
    OutOrStdout() << HelpString();
    return {};
  }
  // Only the root's list is used; initialisers registered on another command are not run from
  // here.
  for (const auto& init : Root().initializers_) init();
  // The parameter hides the member of the same name, hence this->.
  if (this->args) {
    if (Error e = this->args(*this, parsedArgs_)) return e;
  }
  // Only the nearest hook runs, unlike in a scheme that chains them. It receives the selected
  // command, not the ancestor that declares it.
  for (Command* p = this; p; p = p->parent_) {
    if (p->persistentPreRun) {
      if (Error e = p->persistentPreRun(*this, parsedArgs_)) return e;
      break;
    }
  }
  if (preRun) {
    if (Error e = preRun(*this, parsedArgs_)) return e;
  }
  if (Error e = validateRequiredFlags()) return e;
  // An error from here on returns at once, so the post-run hooks run only after a successful run.
  if (Error e = run(*this, parsedArgs_)) return e;
  if (postRun) {
    if (Error e = postRun(*this, parsedArgs_)) return e;
  }
  for (Command* p = this; p; p = p->parent_) {
    if (p->persistentPostRun) {
      if (Error e = p->persistentPostRun(*this, parsedArgs_)) return e;
      break;
    }
  }
  return {};
}

}  // namespace kelp::cli
