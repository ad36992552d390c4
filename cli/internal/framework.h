// The framework's process-wide state and the pieces New assembles.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <source_location>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cli/command/command.h"
#include "cli/framework.h"
#include "cli/profiling/profiling_server.h"
#include "cli/settings/settings.h"
#include "cli/signals/signal_queue.h"

namespace kelp::cli::internal {

struct State {
  std::string keyDelimiter = "-";
  Settings::Replacer envReplacer = {{"-", "_"}};
  log::Logger* logger = nullptr;
  std::unique_ptr<Settings> settings;
  std::unique_ptr<Command> root = std::make_unique<Command>();
  // The framework's utility commands directly below the root.
  std::vector<const Command*> utilityCommands;
  // The profiling server switch (services only), touched only by the signal-handling task.
  std::unique_ptr<profiling::ProfilingServer> profiling;
  // The signal-handling task: its queue and the thread that handles what it takes.
  std::unique_ptr<signals::SignalQueue> signalQueue;
};

State& state();

// The hooks run before a service stops on a signal (AddShutdownHook); kept apart from State,
// which New resets, since a hook may be added from another thread.
struct ShutdownHooks {
  std::mutex mu;
  std::vector<std::function<void()>> hooks;  // guarded by mu
};
ShutdownHooks& shutdownHooks();

// Joins name parts with the key delimiter: key({"log", "level"}) is "log-level" by default.
std::string key(std::initializer_list<std::string_view> parts);

// The framework's logger: the one given to New, else the process logger.
log::Logger& logger();
// Ends the process with exit status 1 after writing a fatal entry with the given fields.
[[noreturn]] void Fatal(std::string_view message, const std::vector<std::pair<std::string, std::string>>& fields = {},
                        std::source_location loc = std::source_location::current());
// A debug entry (not shown at the default level).
void Debug(std::string_view message, const std::vector<std::pair<std::string, std::string>>& fields = {},
           std::source_location loc = std::source_location::current());
// Trace entries with the whole settings tree and the root's annotations.
void TraceSettings();

void initRoot();
void initCmpl();
void initConf();
void initGen();
void initLog();
void initVersion();
void initProfiling();

void onCommandInit();
Error PersistentPreRunE(Command& cmd, const std::vector<std::string>& args);
void markIsNonoperational(const Command& cmd);
Error setLoggingBasic();
Error setLoggingHook();
Error daemonPreRunE(Command& cmd, const std::vector<std::string>& args);
Error daemonPostRunE(Command& cmd, const std::vector<std::string>& args);
// Starts the signal-handling task for the executing command: the profiling server when
// debug-autostart is set (services), then a queue for SIGINT, SIGTERM and SIGUSR2 whose thread
// logs "received signal" for each one taken and then stops the process on SIGINT/SIGTERM
// (after GracefulShutdown and closing the profiling server; exit status 0) or toggles the
// profiling server on SIGUSR2 (services).
void handleSignals(Command& cmd);
// The profiling server of a service, driven by the signal-handling task.
void startProfiling();
void closeProfiling();
void toggleProfiling();
void autostartProfiling();
Error confShowCmdRun(Command& cmd, const std::vector<std::string>& args);

}  // namespace kelp::cli::internal
