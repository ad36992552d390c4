// The source an informer lists and watches: one resource type of one API server.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "utils/error/result.h"

namespace kube::runtime {

struct ListOptions {
  std::string labelSelector;
  std::string fieldSelector;
  // For List: "" reads the latest state from storage. For Watch: start after this version.
  std::string resourceVersion;
  bool allowWatchBookmarks = false;
  int timeoutSeconds = 0;  // Watch: the server ends the watch after this long (0: its default)
  int64_t limit = 0;       // List: page size (0: everything at once)
  std::string continue_;   // List: the continue token of the previous page
};

template <typename T>
struct ObjectList {
  std::vector<T> items;
  std::string resourceVersion;
  std::string continue_;
};

enum class WatchEventType { kAdded, kModified, kDeleted, kBookmark, kError };

template <typename T>
struct WatchEvent {
  WatchEventType type = WatchEventType::kAdded;
  T object;  // for kBookmark only metadata.resourceVersion is meaningful; unused for kError
  // For kError: the error the server reported in the stream (a Status; 410 Gone when the
  // requested resource version is too old).
  kelp::Error error;
};

// A running watch. Next() blocks until an event arrives, the stream ends (std::nullopt) or it
// fails (an error). Close() may be called from another thread and makes a blocked Next() return
// promptly.
template <typename T>
class WatchStream {
 public:
  virtual ~WatchStream() = default;
  virtual kelp::Result<std::optional<WatchEvent<T>>> Next() = 0;
  virtual void Close() = 0;
};

template <typename T>
class ListerWatcher {
 public:
  virtual ~ListerWatcher() = default;
  virtual kelp::Result<ObjectList<T>> List(const ListOptions& options) = 0;
  virtual kelp::Result<std::unique_ptr<WatchStream<T>>> Watch(const ListOptions& options) = 0;
};

}  // namespace kube::runtime
