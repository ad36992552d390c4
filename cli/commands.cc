// The framework's utility commands: completion, config, generate and version.
#include <cstdlib>

#include "cli/completion/completion.h"
#include "cli/config/format.h"
#include "cli/generate/config.h"
#include "cli/generate/doc.h"
#include "cli/internal/file.h"
#include "cli/internal/framework.h"
#include "version/version.h"

namespace kelp::cli::internal {
namespace {

// Returns an owning pointer. Ownership moves to the parent in AddCommand, after which the local
// pointer is null and the command is reached through the reference AddCommand returns.
std::unique_ptr<Command> command(std::string use, std::string shortHelp, std::vector<std::string> aliases = {}) {
  auto c = std::make_unique<Command>(std::move(use));
  c->shortHelp = std::move(shortHelp);
  c->aliases = std::move(aliases);
  return c;
}

// Call this after flushing the stream. Buffered output may fail only when it is flushed, so an
// earlier check could miss the error.
Error checkWritten(const std::ostream& out) {
  return out.good() ? Error{} : Error::New("unable to write to the output stream");
}

}  // namespace

// Needs state().root to be set, as do the other init functions here. Each one builds its branch,
// attaches it to the root and records a plain pointer to the branch's top command in
// utilityCommands.
void initCmpl() {
  Command& root = *state().root;
  auto cmpl = command("completion", "Generate a completion script", {"compl"});
  cmpl->args = NoArgs();
  cmpl->silenceUsage = true;
  // A bare "completion" is runnable this way: it succeeds and prints nothing.
  cmpl->run = [](Command&, const std::vector<std::string>&) -> Error { return {}; };
  auto bash = command("bash", "Generates bash completion script");
  bash->longHelp =
      "To load completion run\n\n. <(... generate completion bash)\n\nTo configure your bash "
      "shell to load completions for each session add to your bashrc\n\n# ~/.bashrc or "
      "~/.profile\n. <(... generate completion bash)\n";
  auto zsh = command("zsh", "Generates zsh completion script");
  auto pwsh = command("powershell", "Generates powershell completion script");
  // Extra words after the shell name are accepted, and the printed script does not depend on them.
  for (auto* c : {bash.get(), zsh.get(), pwsh.get()}) c->args = ArbitraryArgs();
  bash->run = completion::cmplBashCmdRunE;
  zsh->run = completion::cmplZshCmdRunE;
  pwsh->run = completion::cmplPwrshCmdRunE;
  cmpl->AddCommand(std::move(bash));
  cmpl->AddCommand(std::move(zsh));
  cmpl->AddCommand(std::move(pwsh));
  state().utilityCommands.push_back(&root.AddCommand(std::move(cmpl)));
}

void initConf() {
  Command& root = *state().root;
  auto conf = command("config", "Manage configuration options", {"conf"});
  conf->args = NoArgs();
  auto show = command("show <extension>", "Display the currently loaded configuration in specified format");
  show->args = ExactArgs(1);
  // This list feeds completion. The args check above only counts, so an extension outside the list
  // still gets as far as WriteConfigAs.
  show->validArgs = config::SupportedExtensions();
  show->run = confShowCmdRun;
  conf->AddCommand(std::move(show));
  state().utilityCommands.push_back(&root.AddCommand(std::move(conf)));
}

// Goes through a file: the settings are written in the requested format, the file is read back and
// its text is copied to the root's output stream. The args.at(0) below relies on ExactArgs(1)
// having passed, and would throw on an empty list.
Error confShowCmdRun(Command& cmd, const std::vector<std::string>& args) {
  const std::string& ext = args.at(0);
  // A std::string must not be built from a null pointer, so an unset variable is turned into an
  // empty string first. Unset and empty then both lead to /tmp.
  std::string dir = std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "";
  if (dir.empty()) dir = "/tmp";
  Command& root = cmd.Root();
  std::string path = dir + "/" + root.Name() + "-config." + ext;
  if (Error e = state().settings->WriteConfigAs(path, ext)) return e;
  auto text = ReadFile(path, false);
  if (!text.ok()) return text.error();
  std::ostream& out = root.OutOrStdout();
  out << *text;
  out.flush();
  return checkWritten(out);
}

// Builds two hidden branches under "generate": "doc" with manpage and markdown, and "config" with
// env, yaml, toml and usage. Every command is marked hidden itself, which keeps it out of the
// offered candidates while it can still be run by name.
void initGen() {
  Command& root = *state().root;
  auto gen = command("generate", "Generate resource based on current available commands and parameters", {"gen"});
  gen->hidden = true;
  gen->args = NoArgs();

  auto doc = command("doc",
                     "Generate a documentation resource, command reference or any other api "
                     "reference");
  doc->hidden = true;
  doc->args = NoArgs();
  auto man = command("manpage <directory>", "generate the command reference for manpage", {"man"});
  auto md = command("markdown <directory>", "generate the command reference in markdown", {"md"});
  for (auto* c : {man.get(), md.get()}) {
    c->hidden = true;
    c->args = ExactArgs(1);
  }
  man->run = generate::genDocManCmdRunE;
  md->run = generate::genDocMdCmdRunE;
  // The pointer man is empty after the move, so the returned reference is kept for initGenDoc,
  // which runs once the command is attached to its parent. The env command below is handled the
  // same way.
  Command& manCmd = doc->AddCommand(std::move(man));
  doc->AddCommand(std::move(md));
  generate::initGenDoc(manCmd);
  gen->AddCommand(std::move(doc));

  auto conf = command("config", "Generate a configuration file", {"conf"});
  conf->hidden = true;
  conf->args = NoArgs();
  auto env = command("env", "generate an environment config file");
  auto yaml = command("yaml", "generate a yaml configuration file");
  auto toml = command("toml", "generate a toml config file");
  auto usage = command("usage <extension>", "Output the usage fields in specified format");
  usage->validArgs = {"json"};
  for (auto* c : {env.get(), yaml.get(), toml.get(), usage.get()}) {
    c->hidden = true;
    // Only "usage" takes an argument, the format name. The other three reject any.
    c->args = c == usage.get() ? ExactArgs(1) : NoArgs();
  }
  // Adapts a generator that also wants the settings to the two-parameter run signature. The
  // settings pointer is read on each run, not at registration, so the command sees whatever
  // state() holds by then.
  auto withSettings = [](auto fn) {
    return
        [fn](Command& cmd, const std::vector<std::string>& args) -> Error { return fn(cmd, args, *state().settings); };
  };
  env->run = withSettings(generate::genConfEnvCmdRunE);
  yaml->run = withSettings(generate::genConfYamlCmdRunE);
  toml->run = withSettings(generate::genConfTomlCmdRunE);
  usage->preRun = generate::GenConfUsagePreRunE;
  usage->run = generate::genConfUsageCmdRunE;
  Command& envCmd = conf->AddCommand(std::move(env));
  conf->AddCommand(std::move(yaml));
  conf->AddCommand(std::move(toml));
  conf->AddCommand(std::move(usage));
  generate::initGenConf(envCmd);
  gen->AddCommand(std::move(conf));
  state().utilityCommands.push_back(&root.AddCommand(std::move(gen)));
}

void initVersion() {
  Command& root = *state().root;
  auto ver = command("version", "Print version information");
  // Extra words after "version" are ignored.
  ver->args = ArbitraryArgs();
  ver->PersistentFlags().Bool("verbose", "v", false, "Print verbose version info");
  ver->PersistentFlags().Bool("buildinfo", "b", false,
                              "Print the build information the toolchain recorded in the binary");
  ver->run = [](Command& cmd, const std::vector<std::string>&) -> Error {
    Command& root = cmd.Root();
    std::ostream& out = root.OutOrStdout();
    // Both flags are read before anything is printed, so a failed lookup returns its error without
    // partial output.
    auto verbose = cmd.PersistentFlags().GetBool("verbose");
    auto buildinfo = cmd.PersistentFlags().GetBool("buildinfo");
    if (!verbose.ok()) return verbose.error();
    if (!buildinfo.ok()) return buildinfo.error();
    // With both flags given, verbose wins and the build information is not printed.
    if (*verbose) {
      out << root.use << " version " << version::Version << "\n"
          << "builder: " << version::Builder << " (" << version::BuilderExtra << ")\n"
          << "build date: " << version::BuildDate << "\n"
          << version::ToolchainName << ": " << version::ToolchainVersion() << "\n";
    } else if (*buildinfo) {
      out << version::BuildInfo();
    } else {
      out << root.Name() << " version " << root.version << "\n";
    }
    // Flushed first so that checkWritten also sees errors from the buffered part.
    out.flush();
    return checkWritten(out);
  };
  state().utilityCommands.push_back(&root.AddCommand(std::move(ver)));
}

}  // namespace kelp::cli::internal
