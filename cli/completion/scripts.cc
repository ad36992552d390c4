// The zsh completion script: candidates with descriptions from the program's request command.
#include "cli/completion/completion.h"
#include "cli/completion/internal/script.h"

namespace kelp::cli::completion {
namespace {

// GenZshCompletion fills in the @FN@, @PROG_QUOTED@ and @PROG@ places. Each candidate line is
// split at its first tab into word and description; colons in the word are escaped because
// _describe takes the first bare colon as the start of the description. The directive is a set of
// bits: 1 completes without a trailing space, 4 stops the fallback to file names when there are no
// candidates. So a lone ":4" offers nothing, and a directive that isn't a number counts as 0.
constexpr std::string_view kZshTemplate = R"(#compdef @PROG@
compdef _@FN@ @PROG_QUOTED@

# zsh completion for @PROG@: the candidates and their descriptions come from
# "@PROG@ __complete WORDS... CURRENT", whose last line is ":DIRECTIVE".
_@FN@() {
    local cur=${words[CURRENT]} out directive line word desc
    local -a completions args
    args=("${(@)words[2,CURRENT-1]}")
    out=$(${words[1]} __complete "${args[@]}" "$cur" 2>/dev/null)
    directive=${${(@f)out}[-1]}
    directive=${directive#:}
    [[ $directive == <-> ]] || directive=0
    for line in "${(@f)out}"; do
        [[ -z $line || $line == :* ]] && continue
        word=${line%%$'\t'*}
        desc=""
        [[ $line == *$'\t'* ]] && desc=${line#*$'\t'}
        word=${word//:/\\:}
        if [[ -n $desc ]]; then
            completions+=("$word:$desc")
        else
            completions+=("$word")
        fi
    done
    if (( ${#completions} )); then
        if (( directive & 1 )); then
            _describe -t completions 'completions' completions -S ''
        else
            _describe -t completions 'completions' completions
        fi
        return
    fi
    if (( (directive & 4) == 0 )); then
        _files
    fi
}

if [[ "$funcstack[1]" == "_@FN@" ]]; then
    _@FN@ "$@"
fi
)";

// Elements that start before the cursor are passed on, so a half-typed word is already among them
// and only an empty one must be added. Bit 4 matters once no value matches: the block then returns
// an empty text instead of nothing, since PowerShell completes file names when a completer returns
// nothing.
constexpr std::string_view kPowerShellTemplate = R"(# powershell completion for @PROG@
#
# The candidates come from "@PROG@ __completeNoDesc WORDS... CURRENT", whose last line is
# ":DIRECTIVE"; the typed words are passed as arguments, never evaluated.
Register-ArgumentCompleter -Native -CommandName '@PROG_PS@' -ScriptBlock {
    param($WordToComplete, $CommandAst, $CursorPosition)

    $Elements = @($CommandAst.CommandElements |
        Where-Object { $_.Extent.StartOffset -lt $CursorPosition } |
        ForEach-Object { $_.Extent.Text })
    $Program = $Elements[0]
    $Arguments = @()
    if ($Elements.Count -gt 1) {
        $Arguments = @($Elements[1..($Elements.Count - 1)])
    }
    if ($WordToComplete -eq '') {
        # An empty word: older PowerShell versions drop empty native arguments.
        if ($PSVersionTable.PSVersion -lt [version]'7.3.0') {
            $Arguments += '""'
        } else {
            $Arguments += ''
        }
    }

    $Out = @(& $Program __completeNoDesc @Arguments 2>$null)
    $Directive = 0
    if ($Out.Count -gt 0 -and $Out[-1] -match '^:(\d+)$') {
        $Directive = [int]$Matches[1]
        if ($Out.Count -gt 1) {
            $Out = @($Out[0..($Out.Count - 2)])
        } else {
            $Out = @()
        }
    }

    $Pattern = [WildcardPattern]::Escape($WordToComplete) + '*'
    $Values = @($Out | Where-Object { $_ -ne '' -and $_ -like $Pattern })
    if ($Values.Count -eq 0) {
        if (($Directive -band 4) -ne 0) {
            # No file names either.
            ''
        }
        return
    }
    $Values | ForEach-Object {
        [System.Management.Automation.CompletionResult]::new($_, $_, 'ParameterValue', $_)
    }
}
)";

// Doubles single quotes, as PowerShell expects inside a single-quoted text: it's becomes it''s.
// The outer quotes aren't added, because the template already has them around @PROG_PS@.
std::string psQuote(std::string_view s) {
  std::string out;
  for (char c : s) {
    out += c;
    if (c == '\'') out += '\'';
  }
  return out;
}

}  // namespace

Error GenZshCompletion(Command& root, std::ostream& out) {
  std::string script(kZshTemplate);
  // Fill matches a key together with both @ signs, so filling PROG later can't damage
  // @PROG_QUOTED@. For a program my-tool the function becomes _my_tool.
  script = internal::Fill(script, "FN", internal::FunctionName(root.Name()));
  script = internal::Fill(script, "PROG_QUOTED", internal::ShellQuote(root.Name()));
  script = internal::Fill(script, "PROG", root.Name());
  return internal::Write(out, script);
}

Error GenPowerShellCompletion(Command& root, std::ostream& out) {
  std::string script(kPowerShellTemplate);
  script = internal::Fill(script, "PROG_PS", psQuote(root.Name()));
  script = internal::Fill(script, "PROG", root.Name());
  return internal::Write(out, script);
}

// The script is made for cmd.Root(), not for cmd, because the shell completes the program's name
// and not that of this subcommand.
Error cmplBashCmdRunE(Command& cmd, const std::vector<std::string>&) {
  return GenBashCompletion(cmd.Root(), cmd.OutOrStdout());
}

Error cmplZshCmdRunE(Command& cmd, const std::vector<std::string>&) {
  return GenZshCompletion(cmd.Root(), cmd.OutOrStdout());
}

Error cmplPwrshCmdRunE(Command& cmd, const std::vector<std::string>&) {
  return GenPowerShellCompletion(cmd.Root(), cmd.OutOrStdout());
}

}  // namespace kelp::cli::completion
