// Runs the manager's parts in ordered groups: a group is started once every part of the groups
// before it is ready (servers listening, caches synchronised, leadership won), and groups are
// stopped in reverse order. The first part that fails stops all the others, and its error is
// the result. The whole stop must finish within the graceful-shutdown timeout.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <vector>

#include "base/clock/clock.h"
#include "base/error/error.h"
#include "base/runnable.h"

namespace kube::runtime {

class RunnableGroups {
 public:
  struct Options {
    Clock::Duration gracefulShutdownTimeout = std::chrono::seconds(30);
    Clock* clock = nullptr;  // default: the real clock
  };

  RunnableGroups() : RunnableGroups(Options{}) {}
  explicit RunnableGroups(Options options);
  ~RunnableGroups();

  // Adds r to group (groups start in ascending order). Must be called before Run.
  void Add(int group, std::shared_ptr<Runnable> r);

  // Starts every group, blocks until stop is requested or a part fails, then stops the groups
  // in reverse order. Returns the first part's failure, or an error when the parts did not all
  // end within the graceful-shutdown timeout; the empty error otherwise. Call at most once.
  kelp::Error Run(std::stop_token stop);

 private:
  struct Group;
  struct State;
  kelp::Error startGroup(Group& g, std::stop_token stop);
  kelp::Error stopAll();

  const Options options_;
  Clock& clock_;
  std::vector<std::unique_ptr<Group>> groups_;  // sorted by group number
  std::shared_ptr<State> state_;
};

}  // namespace kube::runtime
