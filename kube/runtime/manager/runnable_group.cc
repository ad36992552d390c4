/*
 * Runs each part on its own detached thread and ties the threads together through stop sources.
 * Run starts the groups one after another, waits until it is told to halt, and lets stopAll walk
 * them backwards. Start errors flow into the shared State, whose failure signal halts Run just as
 * the caller's stop does.
 */
#include "kube/runtime/manager/runnable_group.h"

#include <algorithm>
#include <condition_variable>
#include <thread>

namespace kube::runtime {

// Shared with the parts' threads, which may outlive Run when they ignore the stop.
struct RunnableGroups::State {
  std::mutex mu;
  kelp::Error firstError;     // guarded by mu
  int running = 0;            // guarded by mu
  std::stop_source failed;    // requested when a part fails
  std::stop_source allEnded;  // requested when no part runs any more

  // Only the first error is kept, and it is stored before the failure is signalled. request_stop
  // runs Run's callback on this thread with mu held, so that callback must not lock mu.
  void Ended(const kelp::Error& err) {
    std::lock_guard lock(mu);
    if (err && !firstError) {
      firstError = err;
      failed.request_stop();
    }
    if (--running == 0) allEnded.request_stop();
  }
};

struct RunnableGroups::Group {
  int number = 0;
  std::vector<std::shared_ptr<Runnable>> parts;
  std::stop_source stop;
  std::vector<std::stop_source> ended;  // one per started part
};

RunnableGroups::RunnableGroups(Options options)
    : options_(options), clock_(options.clock ? *options.clock : DefaultClock()), state_(std::make_shared<State>()) {}

// Defined here because destroying groups_ needs the complete Group type.
RunnableGroups::~RunnableGroups() = default;

void RunnableGroups::Add(int group, std::shared_ptr<Runnable> r) {
  // Finds the first group not below the wanted number, which keeps groups_ sorted: with groups 0
  // and 2, adding to 1 inserts before 2, while adding to 2 reuses it.
  auto it = std::find_if(groups_.begin(), groups_.end(), [&](const auto& g) { return g->number >= group; });
  if (it == groups_.end() || (*it)->number != group) {
    auto g = std::make_unique<Group>();
    g->number = group;
    it = groups_.insert(it, std::move(g));
  }
  (*it)->parts.push_back(std::move(r));
}

kelp::Error RunnableGroups::startGroup(Group& g, std::stop_token stop) {
  for (auto& part : g.parts) {
    {
      std::lock_guard lock(state_->mu);
      ++state_->running;
    }
    std::stop_source ended;
    g.ended.push_back(ended);
    // Everything is captured by value, so the thread can outlive this object; the copy of ended
    // still shares its stop state with the one in g.ended.
    std::thread([part, token = g.stop.get_token(), state = state_, ended]() mutable {
      kelp::Error err = part->Start(token);
      ended.request_stop();
      state->Ended(err);
    }).detach();
  }
  // Waiting begins only after the whole group has been started, so parts of one group may depend
  // on each other to become ready.
  for (auto& part : g.parts) {
    if (kelp::Error err = part->AwaitReady(stop)) return err;
  }
  return {};
}

kelp::Error RunnableGroups::Run(std::stop_token stop) {
  // Stop when asked to or when any part fails.
  std::stop_source halt;
  // If stop was already requested, the callback runs right here and the loop below starts nothing.
  std::stop_callback onStop(stop, [&] { halt.request_stop(); });
  std::stop_callback onFailure(state_->failed.get_token(), [&] { halt.request_stop(); });

  kelp::Error startError;
  for (auto& g : groups_) {
    if (halt.stop_requested()) break;
    startError = startGroup(*g, halt.get_token());
    if (startError) break;
  }
  if (!startError) {
    // Block until halted.
    std::mutex mu;
    std::condition_variable_any cv;
    std::unique_lock lock(mu);
    // The predicate is constantly false, so only the halt token ends this wait.
    cv.wait(lock, halt.get_token(), [] { return false; });
  }
  kelp::Error stopError = stopAll();
  std::lock_guard lock(state_->mu);
  // A part's own failure outranks a start error, which outranks a timeout. The lock is needed
  // since a part that ignored the stop may still report.
  if (state_->firstError) return state_->firstError;
  if (startError) return startError;
  return stopError;
}

kelp::Error RunnableGroups::stopAll() {
  // One deadline covers all groups: with 30s, if the last group takes 20s, the others share the
  // remaining 10s.
  const Clock::TimePoint deadline = clock_.Now() + options_.gracefulShutdownTimeout;
  for (auto g = groups_.rbegin(); g != groups_.rend(); ++g) {
    (*g)->stop.request_stop();
    // Empty for a group that was never started, so there is nothing to wait for.
    for (auto& ended : (*g)->ended) {
      // The second check accepts a part that ended just as the deadline passed.
      if (clock_.SleepUntil(deadline, ended.get_token()) && !ended.stop_requested()) {
        // Out of time: tell the rest to stop too, but wait no longer.
        for (auto rest = std::next(g); rest != groups_.rend(); ++rest) (*rest)->stop.request_stop();
        auto secs = std::chrono::duration_cast<std::chrono::seconds>(options_.gracefulShutdownTimeout);
        return kelp::Errorf(
            "failed waiting for all runnables to end within grace period of {}s: context "
            "deadline exceeded",
            secs.count());
      }
    }
  }
  return {};
}

}  // namespace kube::runtime
