// A small program for signals_test: it subscribes as the mode says, prints what happens one
// line at a time on standard output, and waits for signals.
//
//   burst     SIGUSR2 handler that prints "handling N", waits for a line on standard input and
//             prints "handled N"; SIGTERM prints "terminating" and exits 0; drops print
//             "dropped <sig>"; every signal taken prints "received <sig>" after it was queued
//   shutdown  a ShutdownSignal whose stop prints "stop requested", beside a queue whose SIGTERM
//             handler prints "framework <sig>"
//   nobody    subscribes to SIGUSR2 only
//   log       logs "received signal" with the field sig for SIGTERM, as JSON and as key=value
//             text, then exits 0
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <string_view>

#include "cli/log/json_formatter.h"
#include "cli/log/logger.h"
#include "cli/log/text_formatter.h"
#include "cli/signals/shutdown_signal.h"
#include "cli/signals/signal_queue.h"

namespace {

using namespace kelp::cli::signals;

void say(const std::string& line) {
  std::string out = line + "\n";
  (void)!::write(1, out.data(), out.size());
}

void waitLine() {
  char c = 0;
  while (::read(0, &c, 1) == 1 && c != '\n') {
  }
}

[[noreturn]] void idle() {
  say("ready");
  while (true) ::pause();
}

int burst() {
  std::atomic<int> handled{0};
  SignalQueue queue({{SIGUSR2,
                      [&](int) {
                        int n = ++handled;
                        say("handling " + std::to_string(n));
                        waitLine();
                        say("handled " + std::to_string(n));
                      }},
                     {SIGTERM,
                      [](int) {
                        say("terminating");
                        std::_Exit(0);
                      }}},
                    [](int sig) { say("dropped " + std::to_string(sig)); });
  Subscription observer =
      Subscribe({SIGINT, SIGTERM, SIGUSR2}, [](int sig) { say("received " + std::to_string(sig)); });
  idle();
}

int shutdown() {
  ShutdownSignal shutdown;
  std::stop_callback onStop(shutdown.token(), [] { say("stop requested"); });
  SignalQueue framework({{SIGTERM, [](int sig) { say("framework " + std::to_string(sig)); }}});
  idle();
}

int nobody() {
  Subscription onlyUsr2 = Subscribe({SIGUSR2}, [](int) {});
  idle();
}

int logLines() {
  kelp::log::Logger json;
  json.SetOutput(kelp::log::Stdout());
  json.SetFormatter(std::make_shared<kelp::log::JsonFormatter>());
  kelp::log::Logger text;
  text.SetOutput(kelp::log::Stdout());
  text.SetFormatter(std::make_shared<kelp::log::TextFormatter>());
  SignalQueue queue({{SIGTERM, [&](int sig) {
                        json.WithField("sig", kelp::log::Signal(sig)).Info("received signal");
                        text.WithField("sig", kelp::log::Signal(sig)).Info("received signal");
                        std::_Exit(0);
                      }}});
  idle();
}

}  // namespace

int main(int argc, char** argv) {
  BlockSignals();
  std::string_view mode = argc > 1 ? argv[1] : "";
  if (mode == "burst") return burst();
  if (mode == "shutdown") return shutdown();
  if (mode == "nobody") return nobody();
  if (mode == "log") return logLines();
  say("unknown mode");
  return 2;
}
