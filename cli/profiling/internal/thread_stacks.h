// The stack of every thread of the process, as text.
#pragma once

#include <chrono>
#include <string>

namespace kelp::cli::profiling::internal {

// The real-time signal used to ask a thread for its stack. Threads that block it are reported
// without a stack.
int ThreadStackSignal();

// Asks each thread listed in /proc/self/task for its stack (by sending it ThreadStackSignal,
// whose handler only records return addresses) and writes
//
//   threads: 3
//
//   thread 4711 "kelp-ctrl" (state S):
//     #0  0x000055d0c1a2b3c4 kelp::Foo(int)+0x24
//   ...
//
// The signal interrupts every thread once: calls that the kernel never restarts (poll,
// epoll_wait, nanosleep, ...) return EINTR, which code that is written for signals retries (as
// asio and the standard library do).
//
// A thread that does not answer within wait is listed with "(no stack: ...)". One dump runs at
// a time; concurrent callers wait their turn.
std::string DumpThreadStacks(std::chrono::milliseconds wait = std::chrono::milliseconds(500));

}  // namespace kelp::cli::profiling::internal
