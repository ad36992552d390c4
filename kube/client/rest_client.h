// RestClient: the API server's REST operations on raw JSON objects. It adds the credentials,
// waits for the client-side rate limit, turns failure answers into StatusError values and decodes
// watch streams event by event. It knows nothing of typed objects (typed.h builds on it).
//
//   auto client = RestClient::New(*LoadConfig());
//   ResourceInfo pods{"", "v1", "pods", "Pod", true};
//   auto pod = (*client)->Get(pods, "default", "web");        // Result<boost::json::value>
//   if (IsNotFound(pod.error())) ...
#pragma once

#include <boost/json/value.hpp>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "kube/client/credentials.h"
#include "kube/client/rate_limiter.h"
#include "kube/client/rest_config.h"
#include "kube/client/transport.h"
#include "utils/error/result.h"

namespace kube::client {

// Where a kind lives in the API: group/version, resource (plural) name and scope.
struct ResourceInfo {
  std::string group;     // "" for the core group
  std::string version;
  std::string resource;  // "pods"
  std::string kind;      // "Pod"
  bool namespaced = true;

  // "v1" or "group/version".
  std::string ApiVersion() const;
};

struct ListOptions {
  std::string labelSelector;  // the selector's string form
  std::string fieldSelector;
  int64_t limit = 0;          // 0: no limit
  std::string continue_;
  std::string resourceVersion;
  std::optional<int64_t> timeoutSeconds;  // the server ends a watch after this long
  bool allowWatchBookmarks = false;
};

struct DeleteOptions {
  std::optional<int64_t> gracePeriodSeconds;
  std::string propagationPolicy;  // "Foreground", "Background", "Orphan" or "" (the default)
  std::string preconditionUid;
  std::string preconditionResourceVersion;
  bool dryRun = false;

  // True when nothing is set, so that no body is sent.
  bool Empty() const;
  boost::json::value ToJson() const;
};

struct WriteOptions {
  bool dryRun = false;
  std::string fieldManager;
};

// One watch event: type ADDED, MODIFIED, DELETED or BOOKMARK, and the object.
struct WatchEvent {
  std::string type;
  boost::json::value object;
};

using WatchHandler = std::function<bool(WatchEvent&& event)>;  // false ends the watch

class RestClient {
 public:
  // A client over the given transport (tests pass a fake).
  RestClient(Config config, std::unique_ptr<Transport> transport);

  // A client over CurlTransport.
  static kelp::Result<std::unique_ptr<RestClient>> New(const Config& config);

  // GET one object (or its subresource).
  kelp::Result<boost::json::value> Get(const ResourceInfo& r, std::string_view ns,
                                       std::string_view name, std::string_view subresource = {});
  // GET a list; ns "" lists across all namespaces.
  kelp::Result<boost::json::value> List(const ResourceInfo& r, std::string_view ns,
                                        const ListOptions& options = {});
  // POST; returns the created object as the server stored it.
  kelp::Result<boost::json::value> Create(const ResourceInfo& r, std::string_view ns,
                                          const boost::json::value& object,
                                          const WriteOptions& options = {});
  // PUT the whole object (or its "status" subresource); a stale resourceVersion is a Conflict.
  kelp::Result<boost::json::value> Update(const ResourceInfo& r, std::string_view ns,
                                          std::string_view name, const boost::json::value& object,
                                          std::string_view subresource = {},
                                          const WriteOptions& options = {});
  // PATCH with the given content type (kMergePatchContentType for JSON merge patches).
  kelp::Result<boost::json::value> Patch(const ResourceInfo& r, std::string_view ns,
                                         std::string_view name, std::string_view contentType,
                                         std::string_view patch, std::string_view subresource = {},
                                         const WriteOptions& options = {});
  // DELETE one object; returns the server's answer (the object while it terminates, or a
  // Status).
  kelp::Result<boost::json::value> Delete(const ResourceInfo& r, std::string_view ns,
                                          std::string_view name,
                                          const DeleteOptions& options = {});
  // DELETE the collection selected by options' selectors.
  kelp::Error DeleteAllOf(const ResourceInfo& r, std::string_view ns,
                          const ListOptions& listOptions, const DeleteOptions& options = {});

  // Watches from options.resourceVersion, calling handler for each event as it arrives.
  // Returns no error when the server ends the watch (its time-out) or handler returns false or
  // stop is requested; an error for a failure answer, an ERROR event (its Status: 410 Gone
  // when the resource version is too old), a broken connection or an undecodable event.
  kelp::Error Watch(const ResourceInfo& r, std::string_view ns, const ListOptions& options,
                    const WatchHandler& handler, std::stop_token stop = {});

  // GET an absolute API path ("/api", "/apis/apps/v1"), for discovery.
  kelp::Result<boost::json::value> GetPath(std::string_view path);

  const Config& config() const { return config_; }

 private:
  struct Call {
    std::string method;
    std::string path;  // with the query
    std::string contentType;
    std::string body;
    std::string resource;  // for messages
    std::string name;
  };
  kelp::Result<boost::json::value> roundTrip(const Call& call);
  kelp::Result<HttpRequest> request(const Call& call, std::chrono::milliseconds timeout);

  Config config_;
  std::unique_ptr<Transport> transport_;
  CredentialSource credentials_;
  TokenBucket limiter_;
};

// The path of a resource: /api/v1[/namespaces/ns]/resource[/name[/subresource]].
std::string ResourcePath(const ResourceInfo& r, std::string_view ns, std::string_view name = {},
                         std::string_view subresource = {});

// The query string ("?a=b&c=d", or "") of list options.
std::string ListQuery(const ListOptions& options, bool watch = false);

}  // namespace kube::client
