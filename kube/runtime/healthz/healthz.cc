/*
 * Answers health requests either for all checks together or for one by name. Install registers the
 * same handler for the root and for the paths below it; a request takes a snapshot of the checks,
 * reduces its path to a name and goes to serveAggregated or serveOne. A checker reports failure by
 * returning an error, which turns the status into 500. The registered checks are the shared state,
 * guarded by the mutex in Checks.
 */
#include "kube/runtime/healthz/healthz.h"

#include <algorithm>
#include <set>
#include <string_view>
#include <vector>

namespace kube::runtime::healthz {
namespace {

struct Status {
  std::string name;
  bool healthy = false;
  bool excluded = false;
};

// The path below root, cleaned of empty segments: "/" for the root itself, else "/<name>".
std::string pathBelow(const std::string& path, const std::string& root) {
  // With root "/readyz", the path "/readyz//db/" leaves "//db/" and gives "/db". The min below
  // keeps remove_prefix in bounds when the path is shorter than root.
  std::string_view rest(path);
  rest.remove_prefix(std::min(root.size(), rest.size()));
  std::string out;
  while (!rest.empty()) {
    size_t slash = rest.find('/');
    std::string_view segment = rest.substr(0, slash);
    if (!segment.empty()) out.append("/").append(segment);
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  return out.empty() ? "/" : out;
}

http::Response serveAggregated(const std::map<std::string, Checker>& checks, const http::Request& req) {
  std::vector<std::string> values = req.QueryValues("exclude");
  std::set<std::string> excluded(values.begin(), values.end());
  std::vector<Status> parts;
  bool failed = false;
  for (const auto& [name, check] : checks) {
    // Erasing the names that match leaves in excluded only those that fit no check, which the
    // warning below lists. An excluded check is not run, so it cannot fail the whole.
    if (excluded.erase(name) > 0) {
      parts.push_back({name, true, true});
      continue;
    }
    // The loop goes on after a failure, so the body can give the state of the remaining checks
    // too.
    bool ok = !check(req);
    failed |= !ok;
    parts.push_back({name, ok, false});
  }
  if (checks.empty()) parts.push_back({"ping", true, false});

  if (!failed && !req.HasQuery("verbose")) return http::Response::Text(200, "ok");
  std::string body;
  for (const auto& p : parts) {
    if (p.excluded) {
      body += "[+]" + p.name + " excluded: ok\n";
    } else if (p.healthy) {
      body += "[+]" + p.name + " ok\n";
    } else {
      // The reason stays on the per-check endpoint; this one is meant to be public.
      body += "[-]" + p.name + " failed: reason withheld\n";
    }
  }
  if (!excluded.empty()) {
    std::string names;
    for (const auto& e : excluded) names += (names.empty() ? "\"" : ", \"") + e + "\"";
    body += "warn: some health checks cannot be excluded: no matches for " + names + "\n";
  }
  body += failed ? "healthz check failed\n" : "healthz check passed\n";
  return http::Response::Text(failed ? 500 : 200, std::move(body));
}

http::Response serveOne(const Checker& check, const http::Request& req) {
  if (kelp::Error err = check(req)) {
    return http::Response::Text(500, "internal server error: " + err.message() + "\n");
  }
  return http::Response::Text(200, "ok");
}

}  // namespace

kelp::Error Ping(const http::Request&) { return {}; }

kelp::Error Checks::Add(const std::string& name, Checker check) {
  if (name.empty() || name.find('/') != std::string::npos) {
    return kelp::Errorf("invalid health check name \"{}\"", name);
  }
  std::lock_guard lock(mu_);
  if (!checks_.emplace(name, std::move(check)).second) {
    return kelp::Errorf("health check \"{}\" already exists", name);
  }
  return {};
}

std::map<std::string, Checker> Checks::Snapshot() const {
  // The copy lets the handler run checks after mu_ is released, so a slow check does not hold up
  // Add.
  std::lock_guard lock(mu_);
  return checks_;
}

void Install(http::HandlerRegistry& registry, const std::string& root, const std::shared_ptr<const Checks>& checks) {
  auto handler = [root, checks](const http::Request& req) {
    std::map<std::string, Checker> current = checks->Snapshot();
    std::string below = pathBelow(req.path, root);
    if (below == "/") return serveAggregated(current, req);
    std::string name = below.substr(1);
    // The built-in ping answers only while no check is registered. After the first Add, its path
    // gives 404 unless a check of that name was added.
    if (current.empty() && name == "ping") return serveOne(Ping, req);
    auto it = current.find(name);
    if (it == current.end()) return http::Response::Text(404, "404 page not found\n");
    return serveOne(it->second, req);
  };
  registry.Handle(root, handler);
  registry.HandlePrefix(root + "/", handler);
}

}  // namespace kube::runtime::healthz
