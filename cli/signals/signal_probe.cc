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

void Say(const std::string& line) {
  std::string out = line + "\n";
  (void)!::write(1, out.data(), out.size());
}

void WaitLine() {
  char c = 0;
  while (::read(0, &c, 1) == 1 && c != '\n') {
  }
}

[[noreturn]] void Idle() {
  Say("ready");
  while (true) ::pause();
}

int Burst() {
  std::atomic<int> handled{0};
  SignalQueue queue(
      {{SIGUSR2,
        [&](int) {
          int n = ++handled;
          Say("handling " + std::to_string(n));
          WaitLine();
          Say("handled " + std::to_string(n));
        }},
       {SIGTERM,
        [](int) {
          Say("terminating");
          std::_Exit(0);
        }}},
      [](int sig) { Say("dropped " + std::to_string(sig)); });
  Subscription observer =
      Subscribe({SIGINT, SIGTERM, SIGUSR2}, [](int sig) { Say("received " + std::to_string(sig)); });
  Idle();
}

int Shutdown() {
  ShutdownSignal shutdown;
  std::stop_callback on_stop(shutdown.token(), [] { Say("stop requested"); });
  SignalQueue framework({{SIGTERM, [](int sig) { Say("framework " + std::to_string(sig)); }}});
  Idle();
}

int Nobody() {
  Subscription only_usr2 = Subscribe({SIGUSR2}, [](int) {});
  Idle();
}

int Log() {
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
  Idle();
}

}  // namespace

int main(int argc, char** argv) {
  BlockSignals();
  std::string_view mode = argc > 1 ? argv[1] : "";
  if (mode == "burst") return Burst();
  if (mode == "shutdown") return Shutdown();
  if (mode == "nobody") return Nobody();
  if (mode == "log") return Log();
  Say("unknown mode");
  return 2;
}
