#include "cli/signals/signals.h"

#include <pthread.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <mutex>
#include <thread>

namespace kelp::cli::signals {
namespace {

sigset_t signalSet() {
  sigset_t set;
  sigemptyset(&set);
  for (int sig : kSignals) sigaddset(&set, sig);
  return set;
}

struct Subscriber {
  std::vector<int> signals;
  std::function<void(int)> deliver;
};

class Hub {
 public:
  std::uint64_t Add(Subscriber s) {
    std::lock_guard lock(mu_);
    if (!started_) {
      started_ = true;
      // The thread inherits the block from here whatever this thread's mask is.
      sigset_t set = signalSet(), old;
      pthread_sigmask(SIG_BLOCK, &set, &old);
      std::thread([this] { loop(); }).detach();
      pthread_sigmask(SIG_SETMASK, &old, nullptr);
    }
    subscribers_.emplace(++last_, std::move(s));
    return last_;
  }

  void Remove(std::uint64_t id) {
    std::lock_guard lock(mu_);
    subscribers_.erase(id);
  }

 private:
  [[noreturn]] void loop() {
    pthread_setname_np(pthread_self(), "signals");
    const sigset_t set = signalSet();
    while (true) {
      int sig = 0;
      if (sigwait(&set, &sig) != 0) continue;
      if (!deliver(sig)) defaultAction(sig);
    }
  }

  // Hands sig to its subscribers; false when there is none. The lock keeps a subscription
  // from ending while its function runs.
  bool deliver(int sig) {
    std::lock_guard lock(mu_);
    bool any = false;
    for (auto& [id, s] : subscribers_) {
      if (std::find(s.signals.begin(), s.signals.end(), sig) == s.signals.end()) continue;
      any = true;
      s.deliver(sig);
    }
    return any;
  }

  static void defaultAction(int sig) {
    std::signal(sig, SIG_DFL);
    sigset_t one;
    sigemptyset(&one);
    sigaddset(&one, sig);
    pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
    raise(sig);  // ends the process for the three signals taken here
    pthread_sigmask(SIG_BLOCK, &one, nullptr);
  }

  std::mutex mu_;
  bool started_ = false;                             // guarded by mu_
  std::uint64_t last_ = 0;                           // guarded by mu_
  std::map<std::uint64_t, Subscriber> subscribers_;  // guarded by mu_
};

Hub& theHub() {
  static auto* hub = new Hub;  // the signal thread uses it until the process ends
  return *hub;
}

}  // namespace

void BlockSignals() {
  sigset_t set = signalSet();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

void UnblockSignals() {
  sigset_t set = signalSet();
  pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

Subscription& Subscription::operator=(Subscription&& other) noexcept {
  if (this != &other) {
    Reset();
    id_ = other.id_;
    other.id_ = 0;
  }
  return *this;
}

void Subscription::Reset() {
  if (id_ != 0) theHub().Remove(id_);
  id_ = 0;
}

Subscription Subscribe(std::vector<int> signals, std::function<void(int)> deliver) {
  return Subscription(theHub().Add(Subscriber{std::move(signals), std::move(deliver)}));
}

}  // namespace kelp::cli::signals
