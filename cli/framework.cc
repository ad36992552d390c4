/*
 * Sets up and runs a command-line program around one process-wide State. New fills the state in a
 * fixed order and returns references to its settings and root command; Run then binds the root's
 * persistent flags to the settings and executes the arguments. The root's annotations carry facts
 * about the process, which Is and IsOperational read from any command of the tree. The process
 * arguments and the shutdown hooks live in statics of their own, so a second New leaves them in
 * place.
 */
#include "cli/framework.h"

#include <cstdlib>
#include <fstream>
#include <iostream>

#include "cli/internal/framework.h"
#include "cli/signals/signals.h"

namespace kelp::cli {
namespace internal {

// A function-local static is built on first use, so callers don't depend on the order in which
// static objects are set up.
State& state() {
  static State s;
  return s;
}

// Joins the parts with the delimiter in force, so New must have set it first: with ".", the parts
// "log" and "level" give "log.level".
std::string key(std::initializer_list<std::string_view> parts) {
  std::string out;
  for (std::string_view p : parts) {
    if (!out.empty()) out += state().keyDelimiter;
    out += p;
  }
  return out;
}

}  // namespace internal

using internal::state;

Framework New(std::string_view type, bool primary, log::Logger* logger, std::string_view keyDelimiter,
              const std::vector<std::string>& envReplacements, std::string_view commonName) {
  signals::BlockSignals();
  internal::State& s = state();
  // Drops what an earlier New built. References it returned must not be used after this.
  s = internal::State{};
  if (!envReplacements.empty()) {
    if (envReplacements.size() % 2 != 0) {
      std::cerr << "odd argument count for the environment key replacements\n";
      std::abort();
    }
    // The caller's pairs replace the default ones instead of adding to them.
    s.envReplacer.clear();
    for (size_t i = 0; i < envReplacements.size(); i += 2) {
      s.envReplacer.emplace_back(envReplacements[i], envReplacements[i + 1]);
    }
  }
  if (!keyDelimiter.empty()) s.keyDelimiter = std::string(keyDelimiter);
  s.logger = logger;
  // The delimiter and replacements must be final here, because the registry receives them on
  // construction.
  s.settings = std::make_unique<Settings>(s.envReplacer, s.keyDelimiter);
  internal::initRoot();
  internal::initCmpl();
  internal::initConf();
  internal::initGen();
  internal::initLog();
  internal::initVersion();
  Command& root = *s.root;
  root.annotations["type"] = std::string(type);
  root.annotations["primary"] = primary ? "true" : "false";
  root.annotations["commonname"] = std::string(commonName);
  if (type == "service") {
    root.preRun = internal::daemonPreRunE;
    root.postRun = internal::daemonPostRunE;
    internal::initProfiling();
  }
  return Framework{*s.settings, root};
}

namespace {

// The process's arguments, captured before main runs: the C library hands the program's
// argument vector to the functions of .init_array as well.
struct CapturedArgs {
  bool captured = false;
  std::vector<std::string> args;
};

// A local static, because captureArgs can run before the static objects of this file are
// constructed.
CapturedArgs& captured() {
  static CapturedArgs c;
  return c;
}

void captureArgs(int argc, char** argv, char**) {
  CapturedArgs& c = captured();
  c.captured = argv != nullptr;
  for (int i = 1; argv && i < argc; ++i) c.args.emplace_back(argv[i]);
}

// The variable is referenced nowhere else; gnu::used keeps it from being dropped.
[[gnu::section(".init_array"), gnu::used]] void (*kCaptureArgs)(int, char**, char**) = captureArgs;

// The process's arguments without the program name.
std::vector<std::string> processArgs() {
  // Without captured arguments, /proc gives them as texts that each end in a zero byte, the
  // program name first.
  if (captured().captured) return captured().args;
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  if (!in) internal::Fatal("unable to read the command line of the process");
  std::vector<std::string> args;
  std::string arg;
  while (std::getline(in, arg, '\0')) args.push_back(arg);
  if (!args.empty()) args.erase(args.begin());
  return args;
}

}  // namespace

void Run() { Run(processArgs()); }

void Run(const std::vector<std::string>& args) {
  internal::State& s = state();
  // Binding waits until Run so that flags the program added after New are included.
  for (Flag* f : s.root->PersistentFlags().Flags()) {
    if (Error e = s.settings->BindFlag(f->Name(), f)) internal::Fatal(e.message());
  }
  if (Error e = s.root->Execute(args)) internal::Fatal(e.message());
}

namespace internal {
ShutdownHooks& shutdownHooks() {
  static ShutdownHooks hooks;
  return hooks;
}
}  // namespace internal

void AddShutdownHook(std::function<void()> hook) {
  auto& h = internal::shutdownHooks();
  std::lock_guard lock(h.mu);
  h.hooks.push_back(std::move(hook));
}

Error GracefulShutdown(Command& cmd) {
  const std::vector<std::string>& args = cmd.ParsedArgs();
  if (cmd.postRun) {
    if (Error e = cmd.postRun(cmd, args)) return e;
  }
  // Only the nearest persistent hook runs, and it receives cmd itself, not the ancestor that holds
  // the hook.
  for (Command* c = &cmd; c; c = c->Parent()) {
    if (c->persistentPostRun) return c->persistentPostRun(cmd, args);
  }
  return {};
}

bool Is(const Command& cmd, std::string_view type) {
  const auto& a = cmd.Root().annotations;
  auto it = a.find("type");
  return it != a.end() && it->second == type;
}

bool IsOperational(const Command& cmd) {
  const auto& a = cmd.Root().annotations;
  auto it = a.find("nonoperational");
  // A missing annotation and an empty one both mean operational.
  return it == a.end() || it->second.empty();
}

Settings& CurrentSettings() { return *state().settings; }
Command& RootCommand() { return *state().root; }

}  // namespace kelp::cli
