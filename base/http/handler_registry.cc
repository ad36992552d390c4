/*
 * Finds the route for a request path under a shared lock, then runs its handler after the lock is
 * released. Registration takes the same lock exclusively, so routes can be added while requests
 * are served.
 */
#include "base/http/handler_registry.h"

#include <algorithm>
#include <mutex>

namespace kube::runtime::http {

void HandlerRegistry::Handle(std::string path, Handler handler, std::vector<std::string> methods) {
  std::unique_lock lock(mu_);
  exact_[std::move(path)] = Route{std::move(handler), std::move(methods)};
}

void HandlerRegistry::HandlePrefix(std::string prefix, Handler handler, std::vector<std::string> methods) {
  std::unique_lock lock(mu_);
  prefix_[std::move(prefix)] = Route{std::move(handler), std::move(methods)};
}

Response HandlerRegistry::dispatch(const Route& route, const Request& request) {
  const auto& m = route.methods;
  // An empty list accepts any method. Names are compared exactly, so "get" does not match "GET".
  if (!m.empty() && std::find(m.begin(), m.end(), request.method) == m.end()) {
    std::string allow;
    for (const auto& method : m) allow += (allow.empty() ? "" : ", ") + method;
    Response r = Response::Text(405, "Method Not Allowed\n");
    r.headers.emplace_back("Allow", allow);
    return r;
  }
  return route.handler(request);
}

Response HandlerRegistry::Serve(const Request& request) const {
  // A copy, so that the handler runs without the lock and stays alive even if its path is
  // registered again meanwhile.
  Route route;
  {
    std::shared_lock lock(mu_);
    if (auto it = exact_.find(request.path); it != exact_.end()) {
      route = it->second;
    } else {
      // The longest prefix is the last matching key in sorted order among those that match.
      for (auto p = prefix_.rbegin(); p != prefix_.rend(); ++p) {
        // With "/a/" and "/a/b/" registered, the reverse walk meets "/a/b/" first, so "/a/b/c"
        // goes there.
        if (request.path.starts_with(p->first)) {
          route = p->second;
          break;
        }
      }
    }
  }
  // Without a match the handler is still empty, and calling an empty std::function throws.
  if (!route.handler) return Response::Text(404, "404 page not found\n");
  return dispatch(route, request);
}

}  // namespace kube::runtime::http
