// The command-line framework's entry points. A program calls New once while it sets itself
// up, gives the root command its name, texts, flags and run function, and calls Run from
// main:
//
//   auto [settings, root] = kelp::cli::New("service", true, nullptr, "", {}, "");
//   root.use = "kelp-ctrl";
//   root.shortHelp = "...";
//   root.PersistentFlags().Duration("requeue", "", 5min, "...");
//   root.run = [&](Command& cmd, const std::vector<std::string>& args) -> kelp::Error {
//     auto requeue = settings.GetDuration("requeue");  // flag > environment > file > default
//     ...
//   };
//   kelp::cli::Run();
//
// Every persistent flag of the root is a setting under its name; the framework adds the
// commands version, config (show), completion and the hidden generate tree, and the flags
// --version/-v, --config/-c, --log-level, --log-target, --log-format, --log-file-path and, for
// the type "service", --debug-address and --debug-autostart.
//
// Run executes the selected command: flags parsed, the configuration file loaded, then the
// persistent pre-run hook sets logging up from the settings (the framework's logger is the
// process logger, log::Standard(), unless New was given one), then the command's own hooks and
// run function. Errors end the process through a fatal log entry.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/command/command.h"
#include "cli/settings/settings.h"

namespace kelp::log {
class Logger;
}  // namespace kelp::log

namespace kelp::cli {

struct Framework {
  Settings& settings;
  Command& root;
};

// Sets the framework up: blocks SIGINT, SIGTERM and SIGUSR2 in the calling thread (call New
// before the process starts any thread; operational commands take them on the signal-handling
// task, the others unblock them again), environment key replacements (old, new pairs; an odd count aborts the
// process), key delimiter (default "-"), logger (default: the process logger), the settings
// registry, the framework's commands and flags, and the root annotations "type", "primary" and
// "commonname". For the type "service" the root also gets the start and stop hooks and the
// profiling flags. Calling New again starts over with a fresh root (for tests).
Framework New(std::string_view type, bool primary, log::Logger* logger, std::string_view keyDelimiter,
              const std::vector<std::string>& envReplacements, std::string_view commonName);

// Binds the root's persistent flags into the settings and executes the command line of the
// process. Returns on success; any error ends the process with a fatal entry (exit status 1).
void Run();
// The same with explicit arguments (without the program name).
void Run(const std::vector<std::string>& args);

// True when the root of cmd has the annotation "type" equal to type.
bool Is(const Command& cmd, std::string_view type);
// True unless a utility command (version, config, completion, generate) marked the process
// non-operational.
bool IsOperational(const Command& cmd);

// Runs the post-run hooks of cmd as the parser does after a successful run: cmd's own post-run
// hook, then the first persistent post-run hook found walking up to the root, each with cmd's
// parsed arguments. Returns the first error.
Error GracefulShutdown(Command& cmd);

// Adds a hook that runs on the signal-handling task when SIGINT or SIGTERM ends a service,
// before the stop message and the exit: for a part that must finish something first (a leader
// handing its lock over). Hooks run in the order added; each must bound its own wait.
void AddShutdownHook(std::function<void()> hook);

// The settings registry and root command New created (New must have run).
Settings& CurrentSettings();
Command& RootCommand();

}  // namespace kelp::cli
