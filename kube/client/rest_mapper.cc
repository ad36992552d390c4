/*
 * Finds the resource behind a kind by reading discovery documents through the client. Mapping
 * looks in the cache, calls refresh on a miss and then looks once more. The mutex is held for
 * cache access but not during a request, so two threads that miss together may both fetch, and the
 * later store wins. ServerGroupVersions neither reads nor fills the cache.
 */
#include "kube/client/rest_mapper.h"

#include <fmt/format.h>

#include <boost/json.hpp>
#include <memory>

#include "kube/api/status_error.h"

namespace kube::client {
namespace json = boost::json;

namespace {

// Gives "apps/v1" for ("apps", "v1") and plain "v1" for the core group; used both as cache key and
// in messages.
std::string key(const std::string& group, const std::string& version) {
  return group.empty() ? version : group + "/" + version;
}

// A missing member and one that is not a string both give "", so an odd document does not throw
// here.
std::string str(const json::object& o, std::string_view k) {
  const json::value* v = o.if_contains(k);
  return v != nullptr && v->is_string() ? std::string(v->get_string()) : std::string();
}

kelp::Error noMatch(const std::string& group, const std::string& version, const std::string& kind) {
  auto d = std::make_shared<NoKindMatchError>();
  d->group = group;
  d->version = version;
  d->kind = kind;
  return kelp::Error::WithDetail(fmt::format("no matches for kind \"{}\" in version \"{}\"", kind, key(group, version)),
                                 d);
}

}  // namespace

bool IsNoMatch(const kelp::Error& err) { return kelp::As<NoKindMatchError>(err) != nullptr; }

// The new map is built completely before the lock is taken, so a failed fetch or decode leaves the
// cached entry as it was.
kelp::Error RestMapper::refresh(const std::string& group, const std::string& version) {
  std::string path = group.empty() ? "/api/" + version : fmt::format("/apis/{}/{}", group, version);
  auto doc = client_.GetPath(path);
  if (!doc.ok()) return doc.error();
  std::map<std::string, ResourceInfo> kinds;
  const json::object* o = doc->if_object();
  const json::value* resources = o != nullptr ? o->if_contains("resources") : nullptr;
  if (resources == nullptr || !resources->is_array()) {
    return kelp::Errorf("unable to decode discovery document {}: resources missing", path);
  }
  for (const json::value& item : resources->get_array()) {
    const json::object* res = item.if_object();
    if (res == nullptr) continue;
    std::string name = str(*res, "name");
    // An entry such as "pods/status" can carry the kind of its parent; listed first, it would take
    // the parent's place in the map.
    if (name.empty() || name.find('/') != std::string::npos) continue;  // subresources
    ResourceInfo info;
    info.group = group;
    info.version = version;
    info.resource = name;
    info.kind = str(*res, "kind");
    const json::value* ns = res->if_contains("namespaced");
    info.namespaced = ns != nullptr && ns->is_bool() && ns->get_bool();
    // When two resources share a kind, emplace keeps the first one listed.
    kinds.emplace(info.kind, std::move(info));
  }
  std::lock_guard lock(mu_);
  // Replaces the whole group/version, so kinds the server has dropped disappear too.
  cache_[key(group, version)] = std::move(kinds);
  return {};
}

kelp::Result<ResourceInfo> RestMapper::Mapping(const std::string& group, const std::string& version,
                                               const std::string& kind) {
  // Returns a copy, because another thread may replace the inner map as soon as the lock is
  // released.
  auto lookup = [&]() -> std::optional<ResourceInfo> {
    std::lock_guard lock(mu_);
    auto gv = cache_.find(key(group, version));
    if (gv == cache_.end()) return std::nullopt;
    auto k = gv->second.find(kind);
    if (k == gv->second.end()) return std::nullopt;
    return k->second;
  };
  if (auto hit = lookup()) return *hit;
  if (kelp::Error err = refresh(group, version)) {
    // Not found means the group/version itself is not served, hence no match; other failures stay
    // distinct, so an outage is not taken for a missing kind.
    if (IsNotFound(err)) return noMatch(group, version, kind);
    return kelp::Errorf("unable to discover {}: {}", key(group, version), err);
  }
  if (auto hit = lookup()) return *hit;
  return noMatch(group, version, kind);
}

// The two documents differ in shape: /api lists plain strings such as "v1", while /apis nests
// objects whose groupVersion reads like "apps/v1".
kelp::Result<std::vector<std::string>> RestMapper::ServerGroupVersions() {
  std::vector<std::string> out;
  auto core = client_.GetPath("/api");
  if (!core.ok()) return kelp::Wrap(core.error(), "unable to discover the core API");
  if (const json::object* o = core->if_object()) {
    if (const json::value* vs = o->if_contains("versions"); vs != nullptr && vs->is_array()) {
      for (const json::value& v : vs->get_array()) {
        if (v.is_string()) out.emplace_back(v.get_string());
      }
    }
  }
  auto groups = client_.GetPath("/apis");
  if (!groups.ok()) return kelp::Wrap(groups.error(), "unable to discover the API groups");
  const json::object* o = groups->if_object();
  const json::value* list = o != nullptr ? o->if_contains("groups") : nullptr;
  if (list == nullptr || !list->is_array()) {
    return kelp::Error::New("unable to decode discovery document /apis: groups missing");
  }
  for (const json::value& g : list->get_array()) {
    const json::object* go = g.if_object();
    const json::value* vs = go != nullptr ? go->if_contains("versions") : nullptr;
    if (vs == nullptr || !vs->is_array()) continue;
    for (const json::value& v : vs->get_array()) {
      if (const json::object* vo = v.if_object()) out.push_back(str(*vo, "groupVersion"));
    }
  }
  return out;
}

}  // namespace kube::client
