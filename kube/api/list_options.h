// The options of a list or a watch: selectors, paging, the version to start from, time-outs.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace kube::api {

struct ListOptions {
  std::string labelSelector;  // the selector's string form
  std::string fieldSelector;
  int64_t limit = 0;      // List: page size (0: no limit, everything at once)
  std::string continue_;  // List: the continue token of the previous page
  // For List: "" reads the latest state from storage. For Watch: start after this version.
  std::string resourceVersion;
  // Watch: the server ends the watch after this long (unset: its default).
  std::optional<int64_t> timeoutSeconds;
  bool allowWatchBookmarks = false;
  // Client side, watches only: a watch that receives nothing (no event, no bookmark) for this
  // long fails with an error saying so, and its connection is closed; 0: never.
  std::chrono::milliseconds silenceTimeout{0};
};

}  // namespace kube::api
