// Event handlers turn an informer's events into requests on a controller's queue. They only
// enqueue keys; the reconciler reads the current state itself.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "kube/runtime/cache/informer.h"
#include "kube/runtime/controller/controller.h"

namespace kube::runtime {

// The group of an apiVersion: "apps/v1" -> "apps", "v1" -> "".
inline std::string_view GroupOf(std::string_view apiVersion) {
  auto slash = apiVersion.find('/');
  return slash == std::string_view::npos ? std::string_view{} : apiVersion.substr(0, slash);
}

// Enqueues a request for the object itself on every event.
template <typename T>
EventHandler<T> EnqueueRequestForObject(RequestQueue& queue) {
  auto enqueue = [&queue](const T& obj) { queue.Add(Request{KeyOf(obj)}); };
  return {enqueue, [enqueue](const T&, const T& obj) { enqueue(obj); }, enqueue};
}

// The version of an apiVersion: "apps/v1" -> "v1", "v1" -> "v1".
inline std::string_view VersionOf(std::string_view apiVersion) {
  auto slash = apiVersion.find('/');
  return slash == std::string_view::npos ? apiVersion : apiVersion.substr(slash + 1);
}

// Whether the API server serves a version of the owner's kind; empty means any version.
using ServedVersion = std::function<bool(std::string_view version)>;

// The object's controlling owner reference, when it names this group and kind in a served
// version.
template <typename T>
std::optional<std::string> ControllingOwnerName(const T& obj, std::string_view group, std::string_view kind,
                                                const ServedVersion& served = nullptr) {
  for (const auto& ref : obj.metadata.ownerReferences) {
    if (!ref.controller.value_or(false)) continue;
    // The first controller reference is the controller.
    if (ref.kind != kind || GroupOf(ref.apiVersion) != group) return std::nullopt;
    if (served && !served(VersionOf(ref.apiVersion))) return std::nullopt;
    return ref.name;
  }
  return std::nullopt;
}

// Enqueues a request for the object's controlling owner when that owner has the given group
// and kind; the request carries the object's namespace and the owner's name. On an update
// both the old and the new owner are enqueued.
template <typename T>
EventHandler<T> EnqueueRequestForOwner(RequestQueue& queue, std::string group, std::string kind,
                                       ServedVersion served = nullptr) {
  auto enqueue = [&queue, group = std::move(group), kind = std::move(kind), served](const T& obj) {
    if (auto owner = ControllingOwnerName(obj, group, kind, served)) {
      queue.Add(Request{ObjectKey{obj.metadata.namespace_, *owner}});
    }
  };
  return {enqueue,
          [enqueue](const T& oldObj, const T& newObj) {
            enqueue(oldObj);
            enqueue(newObj);
          },
          enqueue};
}

}  // namespace kube::runtime
