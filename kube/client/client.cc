/*
 * Builds Client's raw operations on its List and Watch in JSON, so an implementation overrides
 * them only to offer another media type.
 */
#include "kube/client/client.h"

#include <boost/json.hpp>

namespace kube::client {
namespace json = boost::json;

kelp::Result<RawAnswer> Client::ListRaw(const ResourceInfo& r, std::string_view ns, const ListOptions& options,
                                        std::string_view) {
  // The accept argument is unused: the answer is JSON whatever the caller prefers.
  auto list = List(r, ns, options);
  if (!list.ok()) return list.error();
  return RawAnswer{std::string(kJSONMediaType), json::serialize(*list)};
}

kelp::Error Client::WatchRaw(const ResourceInfo& r, std::string_view ns, const ListOptions& options, std::string_view,
                             const RawWatchHandler& handler, std::stop_token stop) {
  return Watch(
      r, ns, options,
      [&](WatchEvent&& e) {
        // An empty protobuf tells the handler to read object; its return value passes through, so
        // false still ends the watch.
        return handler(RawWatchEvent{e.type, {}, std::move(e.object)});
      },
      stop);
}

std::string ResourceInfo::ApiVersion() const { return group.empty() ? version : group + "/" + version; }

}  // namespace kube::client
