// One watch event: what happened to an object, and the object. The wire names its type
// "ADDED", "MODIFIED", "DELETED" or "BOOKMARK"; an "ERROR" event carries a Status and is no
// event of this kind (a watch reads it as the error that ends it).
#pragma once

#include <optional>
#include <string_view>

namespace kube::api {

enum class WatchEventType { kAdded, kModified, kDeleted, kBookmark };

// The wire name of type: "ADDED", "MODIFIED", "DELETED" or "BOOKMARK".
constexpr std::string_view WatchEventTypeName(WatchEventType type) {
  switch (type) {
    case WatchEventType::kAdded:
      return "ADDED";
    case WatchEventType::kModified:
      return "MODIFIED";
    case WatchEventType::kDeleted:
      return "DELETED";
    case WatchEventType::kBookmark:
      return "BOOKMARK";
  }
  return "";
}

// The type a wire name stands for; nullopt for "ERROR" and for names the API does not define.
constexpr std::optional<WatchEventType> ParseWatchEventType(std::string_view name) {
  if (name == "ADDED") return WatchEventType::kAdded;
  if (name == "MODIFIED") return WatchEventType::kModified;
  if (name == "DELETED") return WatchEventType::kDeleted;
  if (name == "BOOKMARK") return WatchEventType::kBookmark;
  return std::nullopt;
}

template <typename T>
struct WatchEvent {
  WatchEventType type = WatchEventType::kAdded;
  T object;  // for kBookmark only metadata.resourceVersion is meaningful
};

}  // namespace kube::api
