// The cluster client seam: the object operations on raw JSON that the typed operations
// (typed.h) build on. RestClient implements it against the API server; a cache-backed reader or
// an in-memory fake can implement it for the runtime and for tests.
#pragma once

#include <boost/json/value.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "base/error/result.h"
#include "kube/api/delete_options.h"
#include "kube/api/list_options.h"
#include "kube/api/watch_event.h"
#include "kube/api/write_options.h"

namespace kube::client {

// Where a kind lives in the API: group/version, resource (plural) name and scope.
struct ResourceInfo {
  std::string group;  // "" for the core group
  std::string version;
  std::string resource;  // "pods"
  std::string kind;      // "Pod"
  bool namespaced = true;

  // "v1" or "group/version".
  std::string ApiVersion() const;
};

using kube::api::DeleteOptions;
using kube::api::ListOptions;
using kube::api::WatchEventType;
using kube::api::WriteOptions;

// One watch event as JSON.
using WatchEvent = kube::api::WatchEvent<boost::json::value>;

using WatchHandler = std::function<bool(WatchEvent&& event)>;  // false ends the watch

// One watch event as the server sent it: the object in Kubernetes' protobuf envelope
// (protobuf, which views the stream and is valid only during the handler's call), or, when
// protobuf is empty, as JSON (object).
struct RawWatchEvent {
  kube::api::WatchEventType type = kube::api::WatchEventType::kAdded;
  std::string_view protobuf;
  boost::json::value object;
};

using RawWatchHandler = std::function<bool(RawWatchEvent&& event)>;  // false ends the watch

// The media types of Kubernetes' API: JSON, and protobuf for built-in kinds.
inline constexpr std::string_view kJSONMediaType = "application/json";
inline constexpr std::string_view kProtobufMediaType = "application/vnd.kubernetes.protobuf";
// An Accept header that prefers protobuf and takes JSON where the server has no protobuf form.
inline constexpr std::string_view kProtobufOrJSON = "application/vnd.kubernetes.protobuf, application/json";

// The Accept header of a watch that prefers protobuf frames and takes JSON events where the
// server has no protobuf form.
inline constexpr std::string_view kProtobufWatchOrJSON =
    "application/vnd.kubernetes.protobuf;stream=watch, application/json";

// An answer as the server sent it: its media type (Content-Type without parameters) and body.
struct RawAnswer {
  std::string contentType;
  std::string body;
};

class Client {
 public:
  virtual ~Client() = default;

  // GET one object (or its subresource). NotFound when it does not exist.
  virtual kelp::Result<boost::json::value> Get(const ResourceInfo& r, std::string_view ns, std::string_view name,
                                               std::string_view subresource = {}) = 0;
  // GET a list; ns "" lists across all namespaces.
  virtual kelp::Result<boost::json::value> List(const ResourceInfo& r, std::string_view ns,
                                                const ListOptions& options = {}) = 0;
  // GET a list as List does, asking for the media types in accept (an Accept header), and give
  // the answer undecoded; failure answers are errors as with List, whatever their media type.
  // This default lists through List and gives its JSON text.
  virtual kelp::Result<RawAnswer> ListRaw(const ResourceInfo& r, std::string_view ns, const ListOptions& options,
                                          std::string_view accept);
  // POST; returns the created object as the server stored it. AlreadyExists when it exists.
  virtual kelp::Result<boost::json::value> Create(const ResourceInfo& r, std::string_view ns,
                                                  const boost::json::value& object,
                                                  const WriteOptions& options = {}) = 0;
  // PUT the whole object (or its "status" subresource); a stale resourceVersion is a Conflict.
  virtual kelp::Result<boost::json::value> Update(const ResourceInfo& r, std::string_view ns, std::string_view name,
                                                  const boost::json::value& object, std::string_view subresource = {},
                                                  const WriteOptions& options = {}) = 0;
  // PATCH with the given content type (kMergePatchContentType for JSON merge patches).
  virtual kelp::Result<boost::json::value> Patch(const ResourceInfo& r, std::string_view ns, std::string_view name,
                                                 std::string_view contentType, std::string_view patch,
                                                 std::string_view subresource = {},
                                                 const WriteOptions& options = {}) = 0;
  // DELETE one object; returns the server's answer (the object while it terminates, or a
  // Status).
  virtual kelp::Result<boost::json::value> Delete(const ResourceInfo& r, std::string_view ns, std::string_view name,
                                                  const DeleteOptions& options = {}) = 0;
  // DELETE the collection selected by listOptions' selectors.
  virtual kelp::Error DeleteAllOf(const ResourceInfo& r, std::string_view ns, const ListOptions& listOptions,
                                  const DeleteOptions& options = {}) = 0;
  // Watches from options.resourceVersion, calling handler for each event as it arrives.
  // Returns no error when the server ends the watch (its time-out), handler returns false or
  // stop is requested; an error for a failure answer, an ERROR event (its Status, e.g. Expired
  // or Gone when the resource version is too old), a broken connection or an undecodable event.
  virtual kelp::Error Watch(const ResourceInfo& r, std::string_view ns, const ListOptions& options,
                            const WatchHandler& handler, std::stop_token stop = {}) = 0;
  // Watches as Watch does, asking for the media types in accept, and gives each event's object
  // undecoded where the server sent it in protobuf. This default watches through Watch (JSON).
  virtual kelp::Error WatchRaw(const ResourceInfo& r, std::string_view ns, const ListOptions& options,
                               std::string_view accept, const RawWatchHandler& handler, std::stop_token stop = {});
};

}  // namespace kube::client
