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
  int64_t limit = 0;          // 0: no limit
  std::string continue_;
  std::string resourceVersion;
  std::optional<int64_t> timeoutSeconds;  // the server ends a watch after this long
  bool allowWatchBookmarks = false;
  // Client side, watches only: a watch that receives nothing (no event, no bookmark) for this
  // long fails with an error saying so, and its connection is closed; 0: never.
  std::chrono::milliseconds silenceTimeout{0};
};

}  // namespace kube::api
