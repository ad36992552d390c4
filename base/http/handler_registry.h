// Routes requests to handlers by path: exact paths first, then the longest registered prefix
// (a pattern ending in "/"). Unknown paths get 404, methods a handler does not accept get 405.
#pragma once

#include <functional>
#include <map>
#include <shared_mutex>
#include <string>
#include <vector>

#include "base/http/message.h"

namespace kube::runtime::http {

using Handler = std::function<Response(const Request&)>;

class HandlerRegistry {
 public:
  // Serves path exactly. methods lists the accepted methods; empty accepts any.
  // Registering a path again replaces its handler.
  void Handle(std::string path, Handler handler, std::vector<std::string> methods = {});
  // Serves every path that starts with prefix (which should end in "/").
  void HandlePrefix(std::string prefix, Handler handler, std::vector<std::string> methods = {});

  Response Serve(const Request& request) const;

 private:
  struct Route {
    Handler handler;
    std::vector<std::string> methods;
  };
  static Response dispatch(const Route& route, const Request& request);

  mutable std::shared_mutex mu_;
  std::map<std::string, Route> exact_;   // guarded by mu_
  std::map<std::string, Route> prefix_;  // guarded by mu_
};

}  // namespace kube::runtime::http
