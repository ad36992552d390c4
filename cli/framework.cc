#include "cli/framework.h"

#include <cstdlib>
#include <fstream>
#include <iostream>

#include "cli/internal/framework.h"
#include "cli/signals/signals.h"

namespace kelp::cli {
namespace internal {

State& state() {
  static State s;
  return s;
}

std::string key(std::initializer_list<std::string_view> parts) {
  std::string out;
  for (std::string_view p : parts) {
    if (!out.empty()) out += state().key_delimiter;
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
  s = internal::State{};
  if (!env_replacements.empty()) {
    if (env_replacements.size() % 2 != 0) {
      std::cerr << "odd argument count for the environment key replacements\n";
      std::abort();
    }
    s.env_replacer.clear();
    for (size_t i = 0; i < env_replacements.size(); i += 2) {
      s.env_replacer.emplace_back(env_replacements[i], env_replacements[i + 1]);
    }
  }
  if (!keyDelimiter.empty()) s.key_delimiter = std::string(keyDelimiter);
  s.logger = logger;
  s.settings = std::make_unique<Settings>(s.env_replacer, s.key_delimiter);
  internal::initRoot();
  internal::initCmpl();
  internal::initConf();
  internal::initGen();
  internal::initLog();
  internal::initVersion();
  Command& root = *s.root;
  root.annotations["type"] = std::string(type);
  root.annotations["primary"] = primary ? "true" : "false";
  root.annotations["commonname"] = std::string(common_name);
  if (type == "service") {
    root.pre_run = internal::daemonPreRunE;
    root.post_run = internal::daemonPostRunE;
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

CapturedArgs& captured() {
  static CapturedArgs c;
  return c;
}

void captureArgs(int argc, char** argv, char**) {
  CapturedArgs& c = captured();
  c.captured = argv != nullptr;
  for (int i = 1; argv && i < argc; ++i) c.args.emplace_back(argv[i]);
}

[[gnu::section(".init_array"), gnu::used]] void (*kCaptureArgs)(int, char**, char**) = captureArgs;

// The process's arguments without the program name.
std::vector<std::string> processArgs() {
  if (captured().captured) return captured().args;
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  if (!in) internal::fatal("unable to read the command line of the process");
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
  for (Flag* f : s.root->PersistentFlags().flags()) {
    if (Error e = s.settings->BindFlag(f->name(), f)) internal::fatal(e.message());
  }
  if (Error e = s.root->Execute(args)) internal::fatal(e.message());
}

namespace internal {
ShutdownHooks& shutdownHooks() {
  static ShutdownHooks hooks;
  return hooks;
}
}  // namespace internal

void AddShutdownHook(const std::function<void()>& hook) {
  auto& h = internal::shutdownHooks();
  std::lock_guard lock(h.mu);
  h.hooks.push_back(std::move(hook));
}

Error GracefulShutdown(Command& cmd) {
  const std::vector<std::string>& args = cmd.parsed_args();
  if (cmd.postRun) {
    if (Error e = cmd.post_run(cmd, args)) return e;
  }
  for (Command* c = &cmd; c; c = c->Parent()) {
    if (c->persistent_post_run) return c->persistent_post_run(cmd, args);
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
  return it == a.end() || it->second.empty();
}

Settings& CurrentSettings() { return *state().settings; }
Command& RootCommand() { return *state().root; }

}  // namespace kelp::cli
