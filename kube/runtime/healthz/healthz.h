// Named health checks and their HTTP endpoint, answering as Kubernetes' healthz endpoints do:
//
//   GET <root>            200 "ok" when every check passes; 500 with one line per check
//                         ("[+]name ok", "[-]name failed: reason withheld") and
//                         "healthz check failed" otherwise. "?verbose" lists the checks on
//                         success too; "?exclude=name" skips a check.
//   GET <root>/<name>     200 "ok", or 500 "internal server error: <error>"; 404 if unknown.
//
// With no checks at all, a "ping" check that always passes stands in.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "base/error/error.h"
#include "base/http/handler_registry.h"

namespace kube::runtime::healthz {

using Checker = std::function<kelp::Error(const http::Request&)>;

// The check that always passes.
kelp::Error Ping(const http::Request&);

// A set of named checks; checks may be added while the endpoint is served.
class Checks {
 public:
  // Fails when a check of that name exists already or the name is empty or contains "/".
  kelp::Error Add(const std::string& name, Checker check);
  std::map<std::string, Checker> Snapshot() const;

 private:
  mutable std::mutex mu_;
  std::map<std::string, Checker> checks_;  // guarded by mu_
};

// Serves checks at root (e.g. "/readyz") and below it in registry.
void Install(http::HandlerRegistry& registry, const std::string& root, const std::shared_ptr<const Checks>& checks);

}  // namespace kube::runtime::healthz
