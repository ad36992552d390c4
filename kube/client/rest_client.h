// RestClient: the Client that talks to the API server. It adds the credentials, waits for the
// client-side rate limit of the resource type, turns failure answers into StatusError values and decodes watch
// streams event by event. It knows nothing of typed objects (typed.h builds on Client).
// Thread-safe.
//
//   auto client = RestClient::New(*LoadConfig());
//   ResourceInfo pods{"", "v1", "pods", "Pod", true};
//   auto pod = (*client)->Get(pods, "default", "web");        // Result<boost::json::value>
//   if (IsNotFound(pod.error())) ...
#pragma once

#include <boost/json/value.hpp>
#include <memory>
#include <string>
#include <string_view>

#include "base/error/result.h"
#include "kube/client/client.h"
#include "kube/client/credentials.h"
#include "kube/client/rate_limiter.h"
#include "kube/client/rest_config.h"
#include "kube/client/transport.h"

namespace kube::client {

class RestClient : public Client {
 public:
  // A client over the given transport (tests pass a fake).
  RestClient(const Config& config, std::unique_ptr<Transport> transport);

  // A client over CurlTransport.
  static kelp::Result<std::unique_ptr<RestClient>> New(const Config& config);

  // Another client over the same connections and credentials, with rate limits of its own:
  // the clients that Go programs make from one configuration (a manager's cache, its client,
  // its API reader, the leader elector, the event recorder) each limit themselves.
  std::unique_ptr<RestClient> WithOwnRateLimits() const;

  kelp::Result<boost::json::value> Get(const ResourceInfo& r, std::string_view ns, std::string_view name,
                                       std::string_view subresource = {}) override;
  kelp::Result<boost::json::value> List(const ResourceInfo& r, std::string_view ns,
                                        const ListOptions& options = {}) override;
  kelp::Result<RawAnswer> ListRaw(const ResourceInfo& r, std::string_view ns, const ListOptions& options,
                                  std::string_view accept) override;
  kelp::Result<boost::json::value> Create(const ResourceInfo& r, std::string_view ns, const boost::json::value& object,
                                          const WriteOptions& options = {}) override;
  kelp::Result<boost::json::value> Update(const ResourceInfo& r, std::string_view ns, std::string_view name,
                                          const boost::json::value& object, std::string_view subresource = {},
                                          const WriteOptions& options = {}) override;
  kelp::Result<boost::json::value> Patch(const ResourceInfo& r, std::string_view ns, std::string_view name,
                                         std::string_view contentType, std::string_view patch,
                                         std::string_view subresource = {}, const WriteOptions& options = {}) override;
  kelp::Result<boost::json::value> Delete(const ResourceInfo& r, std::string_view ns, std::string_view name,
                                          const DeleteOptions& options = {}) override;
  kelp::Error DeleteAllOf(const ResourceInfo& r, std::string_view ns, const ListOptions& listOptions,
                          const DeleteOptions& options = {}) override;
  // A 401 is retried once after the credentials are refreshed (exec plugin, token file).
  kelp::Error Watch(const ResourceInfo& r, std::string_view ns, const ListOptions& options, const WatchHandler& handler,
                    std::stop_token stop = {}) override;
  // Decodes the protobuf frames of a watch when the server answers with them (accept may ask
  // for "application/vnd.kubernetes.protobuf;stream=watch").
  kelp::Error WatchRaw(const ResourceInfo& r, std::string_view ns, const ListOptions& options, std::string_view accept,
                       const RawWatchHandler& handler, std::stop_token stop = {}) override;

  // GET an absolute API path ("/api", "/apis/apps/v1"), for discovery.
  kelp::Result<boost::json::value> GetPath(std::string_view path);

  const Config& config() const { return config_; }

 private:
  struct Call {
    std::string method;
    std::string path;  // with the query
    std::string contentType;
    std::string body;
    std::string resource;  // for messages and the rate limit
    std::string name;
    std::string group;  // for the rate limit
    std::string_view accept = kJSONMediaType;
  };
  kelp::Result<boost::json::value> roundTrip(const Call& call);
  kelp::Error watch(const ResourceInfo& r, std::string_view ns, const ListOptions& options, std::string_view accept,
                    const RawWatchHandler& handler, std::stop_token stop);
  // The successful answer to call (2xx, not a failure Status), undecoded.
  kelp::Result<HttpResponse> exchange(const Call& call);
  kelp::Result<HttpRequest> request(const Call& call, std::chrono::milliseconds timeout);

  RestClient(Config config, std::shared_ptr<Transport> transport, std::shared_ptr<CredentialSource> credentials);

  Config config_;
  std::shared_ptr<Transport> transport_;
  std::shared_ptr<CredentialSource> credentials_;
  ResourceRateLimiters limiters_;
};

// The path of a resource: /api/v1[/namespaces/ns]/resource[/name[/subresource]].
std::string ResourcePath(const ResourceInfo& r, std::string_view ns, std::string_view name = {},
                         std::string_view subresource = {});

// The query string ("?a=b&c=d", or "") of list options.
std::string ListQuery(const ListOptions& options, bool watch = false);

}  // namespace kube::client
