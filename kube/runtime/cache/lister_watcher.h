// The source an informer lists and watches: one resource type of one API server.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "base/error/result.h"
#include "kube/api/list_options.h"
#include "kube/api/watch_event.h"

namespace kube::runtime {

using kube::api::ListOptions;

template <typename T>
struct ObjectList {
  std::vector<T> items;
  std::string resourceVersion;
  std::string continue_;
};

using kube::api::WatchEvent;
using kube::api::WatchEventType;

template <typename T>
using WatchHandler = std::function<bool(WatchEvent<T>&& event)>;  // false ends the watch

template <typename T>
class ListerWatcher {
 public:
  virtual ~ListerWatcher() = default;
  virtual kelp::Result<ObjectList<T>> List(const ListOptions& options) = 0;
  // Lists as List does, handing each object to onItem as it is read, and returns the page's
  // version and continue token (items left empty). A source that can read a page's objects one
  // by one does, so that a long page is never held decoded whole; by default the page is listed
  // whole and then handed over.
  virtual kelp::Result<ObjectList<T>> ListEach(const ListOptions& options, const std::function<void(T&&)>& onItem) {
    auto page = List(options);
    if (!page.ok()) return page.error();
    for (auto& item : page->items) onItem(std::move(item));
    page->items.clear();
    return page;
  }
  // Calls handler for each event as it arrives. Returns no error when the server ends the
  // watch, handler returns false or stop is requested; an error when the watch fails (a
  // Status error with code 410 when the resource version is too old).
  virtual kelp::Error Watch(const ListOptions& options, const WatchHandler<T>& handler, std::stop_token stop) = 0;
};

}  // namespace kube::runtime
