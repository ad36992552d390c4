// The bash completion script: the command tree written into case tables, the program asked
// for everything else.
#include <string>
#include <vector>

#include "cli/completion/completion.h"
#include "cli/completion/internal/script.h"
#include "cli/internal/text.h"

namespace kelp::cli::completion {
namespace {

using internal::Fill;
using internal::ShellQuote;

// Text between @ signs is replaced by GenBashCompletion. Each table function maps a command id to
// words and answers in REPLY, which avoids a subshell per lookup. The main function splits the
// line up to the cursor on whitespace only, so "--name=value" stays one word, then walks from c0:
// "conf" is looked up as "c0/conf", and the id found becomes the current command. The first word
// that is no child counts as an argument and ends the descent. Aliases are tried only if no
// command name matches, and the program itself is asked last.
constexpr std::string_view kBashTemplate =
    R"(# bash completion for @PROG@                               -*- shell-script -*-
#
# Commands, aliases, flags and valid arguments are written into this script; anything else is
# asked from the program itself through its hidden request command.

__@FN@_child() {
    case "$1/$2" in
@CHILD@        *) REPLY="" ;;
    esac
}

__@FN@_commands() {
    case "$1" in
@COMMANDS@        *) REPLY="" ;;
    esac
}

__@FN@_aliases() {
    case "$1" in
@ALIASES@        *) REPLY="" ;;
    esac
}

__@FN@_flags() {
    case "$1" in
@FLAGS@        *) REPLY="" ;;
    esac
}

__@FN@_two_word_flags() {
    case "$1" in
@TWOWORD@        *) REPLY="" ;;
    esac
}

__@FN@_nouns() {
    case "$1" in
@NOUNS@        *) REPLY="" ;;
    esac
}

# Asks "PROG __completeNoDesc WORDS... CURRENT" and offers its candidates; files when it
# allows them and has none.
__@FN@_dynamic() {
    local out directive
    out=$("${words[0]}" __completeNoDesc "${words[@]:1:${#words[@]}-2}" "$cur" 2>/dev/null)
    directive=${out##*:}
    [[ $directive =~ ^[0-9]+$ ]] || directive=0
    out=${out%:*}
    local IFS=$'\n'
    COMPREPLY=($(compgen -W "$out" -- "$cur"))
    if (( (directive & 1) != 0 )); then
        compopt -o nospace 2>/dev/null
    fi
    if (( ${#COMPREPLY[@]} == 0 && (directive & 4) == 0 )); then
        COMPREPLY=($(compgen -f -- "$cur"))
    fi
}

_@FN@() {
    local line=${COMP_LINE:0:COMP_POINT}
    local -a words args=()
    read -ra words <<< "$line"
    if [[ -z $line || $line == *[[:space:]] ]]; then
        words+=("")
    fi
    local cur=${words[${#words[@]}-1]}
    local cmd=c0 i w skip=0 commands="" REPLY=""
    for ((i = 1; i < ${#words[@]} - 1; i++)); do
        w=${words[i]}
        if (( skip )); then
            skip=0
            continue
        fi
        case "$w" in
            --*=*) ;;
            -*)
                __@FN@_two_word_flags "$cmd"
                if [[ " $REPLY " == *" $w "* ]]; then
                    skip=1
                fi
                ;;
            *)
                __@FN@_child "$cmd" "$w"
                if [[ -n $REPLY && ${#args[@]} -eq 0 ]]; then
                    cmd=$REPLY
                else
                    args+=("$w")
                fi
                ;;
        esac
    done
    COMPREPLY=()
    if (( skip )); then
        COMPREPLY=($(compgen -f -- "$cur"))
        return
    fi
    if [[ $cur == -*=* ]]; then
        COMPREPLY=($(compgen -f -- "${cur#*=}"))
        return
    fi
    if [[ $cur == -* ]]; then
        __@FN@_flags "$cmd"
        COMPREPLY=($(compgen -W "$REPLY" -- "$cur"))
        if [[ ${#COMPREPLY[@]} -eq 1 && ${COMPREPLY[0]} == *= ]]; then
            compopt -o nospace 2>/dev/null
        fi
        return
    fi
    if (( ${#args[@]} == 0 )); then
        __@FN@_commands "$cmd"
        commands=$REPLY
        COMPREPLY=($(compgen -W "$commands" -- "$cur"))
        if (( ${#COMPREPLY[@]} == 0 )); then
            __@FN@_aliases "$cmd"
            COMPREPLY=($(compgen -W "$REPLY" -- "$cur"))
        fi
        __@FN@_nouns "$cmd"
        COMPREPLY+=($(compgen -W "$REPLY" -- "$cur"))
    fi
    if (( ${#COMPREPLY[@]} == 0 )); then
        __@FN@_dynamic
    fi
}

complete -F _@FN@ @PROG_QUOTED@
)";

// Help is let through only directly below the root, which is the one command without a parent.
bool offered(const Command& c) {
  bool rootHelp = c.Name() == "help" && c.Parent() && !c.Parent()->Parent();
  return c.IsAvailableCommand() || rootHelp;
}

// Collects the case arms of the script's table functions as text. One instance is shared by the
// whole recursion, so nextId gives every command a distinct id. The root has the fixed id c0, and
// the first child gets c1.
struct Tables {
  std::string child, commands, aliases, flags, twoWord, nouns;
  int nextId = 0;
};

// Makes one case arm. Pattern "c0" with the words completion and config gives 'c0')
// REPLY='completion config' ;; and the script splits that list again with compgen -W.
std::string entry(const std::string& pattern, const std::vector<std::string>& words) {
  return "        " + ShellQuote(pattern) + ") REPLY=" + ShellQuote(cli::internal::Join(words, " ")) + " ;;\n";
}

// Walks the tree depth first, adding a command's own arms after those of its children. The help
// flag is created up front so that AllFlags includes it.
void addCommand(Command& cmd, const std::string& id, Tables& t) {
  cmd.InitDefaultHelpFlag();
  std::vector<std::string> names, aliases, flags, twoWord;
  for (Command* c : cmd.Commands()) {
    // Skipping a command drops its whole subtree. On a line that uses such a command the script
    // finds no child entry, takes the word as an argument and ends up asking the program.
    if (!offered(*c)) continue;
    std::string childId = "c" + std::to_string(++t.nextId);
    names.push_back(c->Name());
    t.child += "        " + ShellQuote(id + "/" + c->Name()) + ") REPLY=" + childId + " ;;\n";
    for (const std::string& a : c->aliases) {
      aliases.push_back(a);
      // An alias leads to the same id as the name, so both share one set of tables.
      t.child += "        " + ShellQuote(id + "/" + a) + ") REPLY=" + childId + " ;;\n";
    }
    addCommand(*c, childId, t);
  }
  for (const Flag* f : cmd.AllFlags()) {
    if (f->hidden) continue;
    bool shortOk = !f->Shorthand().empty() && !f->shorthandHidden;
    // The trailing "=" marks a flag that takes a value. When such a flag is the only candidate,
    // the script suppresses the space after it so the value can follow directly.
    flags.push_back("--" + f->Name() + (f->TakesNoValue() ? "" : "="));
    if (shortOk) flags.push_back("-" + f->Shorthand());
    if (!f->TakesNoValue()) {
      twoWord.push_back("--" + f->Name());
      // Tests for any shorthand, not shortOk: a hidden shorthand is not offered, but if it is
      // typed, the script must still skip the word after it as its value.
      if (!f->Shorthand().empty()) twoWord.push_back("-" + f->Shorthand());
    }
  }
  // A command with nothing to list gets no arm and falls to the table's default, an empty REPLY.
  if (!names.empty()) t.commands += entry(id, names);
  if (!aliases.empty()) t.aliases += entry(id, aliases);
  if (!flags.empty()) t.flags += entry(id, flags);
  if (!twoWord.empty()) t.twoWord += entry(id, twoWord);
  if (!cmd.validArgs.empty()) t.nouns += entry(id, cmd.validArgs);
}

}  // namespace

Error GenBashCompletion(Command& root, std::ostream& out) {
  Tables t;
  addCommand(root, "c0", t);
  std::string script(kBashTemplate);
  script = Fill(script, "CHILD", t.child);
  script = Fill(script, "COMMANDS", t.commands);
  script = Fill(script, "ALIASES", t.aliases);
  script = Fill(script, "FLAGS", t.flags);
  script = Fill(script, "TWOWORD", t.twoWord);
  script = Fill(script, "NOUNS", t.nouns);
  // Function names use the cleaned form and the registration the real one: for kelp-ctrl, the
  // function _kelp_ctrl is registered for 'kelp-ctrl'.
  script = Fill(script, "FN", internal::FunctionName(root.Name()));
  script = Fill(script, "PROG_QUOTED", ShellQuote(root.Name()));
  script = Fill(script, "PROG", root.Name());
  return internal::Write(out, script);
}

}  // namespace kelp::cli::completion
