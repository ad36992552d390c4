#include "cli/profiling/internal/thread_stacks.h"

#include <dirent.h>
#include <execinfo.h>
#include <signal.h>
#include <sys/syscall.h>
#include <ucontext.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>
#include <thread>
#include <vector>

#include "cli/profiling/internal/symbolizer.h"

namespace kelp::cli::profiling::internal {
namespace {

constexpr int kMaxFrames = 64;

// The one request in flight. The requester arms it for one thread; that thread's signal handler
// claims it (Armed -> Writing), fills it and publishes it (Done). A requester that gives up moves
// Armed -> Idle, so a late handler finds nothing to claim and writes nothing.
enum State : int { kIdle, kArmed, kWriting, kDone };

struct Slot {
  std::atomic<int> state{kIdle};
  std::atomic<int> tid{0};
  void* frames[kMaxFrames];
  int count = 0;
  void* pc = nullptr;  // where the thread was interrupted
};

Slot gSlot;
std::mutex gDumpMu;  // one dump at a time

void onStackSignal(int, siginfo_t*, void* context) {
  const int savedErrno = errno;
  if (gSlot.tid.load(std::memory_order_acquire) == static_cast<int>(::syscall(SYS_gettid))) {
    void* frames[kMaxFrames];
    int n = ::backtrace(frames, kMaxFrames);
    int expected = kArmed;
    if (gSlot.state.compare_exchange_strong(expected, kWriting, std::memory_order_acq_rel)) {
      std::memcpy(gSlot.frames, frames, sizeof(void*) * static_cast<std::size_t>(n));
      gSlot.count = n;
#if defined(__x86_64__)
      // NOLINTNEXTLINE(performance-no-int-to-ptr): the interrupted program counter
      gSlot.pc = reinterpret_cast<void*>(static_cast<ucontext_t*>(context)->uc_mcontext.gregs[REG_RIP]);
#elif defined(__aarch64__)
      // NOLINTNEXTLINE(performance-no-int-to-ptr): the interrupted program counter
      g_slot.pc = reinterpret_cast<void*>(static_cast<ucontext_t*>(context)->uc_mcontext.pc);
#else
      (void)context;
#endif
      gSlot.state.store(kDone, std::memory_order_release);
    }
  }
  errno = savedErrno;
}

bool installHandler() {
  static const bool installed = [] {
    void* warm[2];
    ::backtrace(warm, 2);  // loads the unwinder now, outside any signal handler
    struct sigaction sa {};
    sa.sa_sigaction = onStackSignal;
    sa.sa_flags = SA_SIGINFO | SA_RESTART;
    sigemptyset(&sa.sa_mask);
    return ::sigaction(ThreadStackSignal(), &sa, nullptr) == 0;
  }();
  return installed;
}

std::vector<int> threadIds() {
  std::vector<int> tids;
  DIR* dir = ::opendir("/proc/self/task");
  if (dir == nullptr) return tids;
  while (dirent* e = ::readdir(dir)) {
    if (e->d_name[0] >= '0' && e->d_name[0] <= '9') tids.push_back(std::atoi(e->d_name));
  }
  ::closedir(dir);
  std::sort(tids.begin(), tids.end());
  return tids;
}

std::string readFirstLine(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  return line;
}

// The one-letter state from /proc/self/task/<tid>/stat ("S", "R", ...).
std::string threadState(int tid) {
  std::string stat = readFirstLine("/proc/self/task/" + std::to_string(tid) + "/stat");
  auto close = stat.rfind(')');
  if (close == std::string::npos || close + 2 >= stat.size()) return "?";
  return stat.substr(close + 2, 1);
}

// What Capture returns for a thread that ended after it was listed.
const std::string kGone = "gone";

// Collects the stack of thread tid into frames; an error text when it cannot.
std::string capture(int tid, std::chrono::milliseconds wait, std::vector<void*>& frames) {
  gSlot.count = 0;
  gSlot.pc = nullptr;
  gSlot.tid.store(tid, std::memory_order_release);
  gSlot.state.store(kArmed, std::memory_order_release);
  if (::syscall(SYS_tgkill, ::getpid(), tid, ThreadStackSignal()) != 0) {
    const int err = errno;
    int expected = kArmed;
    gSlot.state.compare_exchange_strong(expected, kIdle);
    return err == ESRCH ? kGone : std::string("signal failed: ") + std::strerror(err);
  }
  auto deadline = std::chrono::steady_clock::now() + wait;
  while (gSlot.state.load(std::memory_order_acquire) != kDone) {
    if (std::chrono::steady_clock::now() >= deadline) {
      int expected = kArmed;
      if (gSlot.state.compare_exchange_strong(expected, kIdle)) {
        return "did not answer (signal blocked or thread busy in the kernel)";
      }
      continue;  // the handler is writing right now: wait for it
    }
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  // Drop the frames of the handler and the signal trampoline: the stack starts where the
  // thread was interrupted (or, without that address, after the first two frames).
  void** begin = gSlot.frames;
  void** end = gSlot.frames + gSlot.count;
  void** at = std::find(begin, end, gSlot.pc);
  if (gSlot.pc == nullptr || at == end) at = std::min(end, begin + 2);
  frames.assign(at, end);
  gSlot.state.store(kIdle, std::memory_order_release);
  return {};
}

}  // namespace

int ThreadStackSignal() { return SIGRTMAX - 2; }

std::string DumpThreadStacks(std::chrono::milliseconds wait) {
  std::lock_guard lock(gDumpMu);
  const bool installed = installHandler();
  std::string out;
  int listed = 0;
  for (int tid : threadIds()) {
    std::string task = "/proc/self/task/" + std::to_string(tid);
    std::string head = "\nthread " + std::to_string(tid) + " \"" + readFirstLine(task + "/comm") + "\" (state " +
                       threadState(tid) + "):\n";
    std::vector<void*> frames;
    std::string err = installed ? capture(tid, wait, frames) : "no signal handler";
    if (err == kGone) continue;  // ended meanwhile
    ++listed;
    out += head;
    if (!err.empty()) {
      out += "  (no stack: " + err + ")\n";
      continue;
    }
    for (std::size_t i = 0; i < frames.size(); ++i) {
      auto addr = reinterpret_cast<std::uintptr_t>(frames[i]);
      char line[64];
      std::snprintf(line, sizeof line, "  #%-2zu 0x%016" PRIxPTR " ", i, addr);
      out += line;
      // Frame 0 is where the thread was interrupted; the others are return addresses, which
      // point after their call: look up the call itself.
      const std::uintptr_t back = i == 0 ? 0 : 1;
      if (auto sym = Symbolize(addr - back)) {
        char off[32];
        std::snprintf(off, sizeof off, "+0x%" PRIxPTR, sym->offset + back);
        out += sym->name + off;
      } else {
        out += "??";
      }
      out += '\n';
    }
  }
  return "threads: " + std::to_string(listed) + "\n" + out;
}

}  // namespace kelp::cli::profiling::internal
