/*
 * Imitates a Kubernetes API server in memory, storing objects as JSON under resource, namespace
 * and name. An operation first goes through react(), which logs it and may refuse it, and then
 * works on the store under mu_. A write that takes effect raises one store-wide version, records
 * an event and wakes the watchers, in that order, because events carry the version current when
 * they are recorded. Watch reads this event log, so it can start from the version a List returned.
 * Functions ending in Locked expect the caller to hold mu_ and to have called react() already.
 */
#include "kube/client/fake/fake_client.h"

#include <fmt/format.h>

#include <algorithm>
#include <boost/json.hpp>
#include <chrono>
#include <memory>

#include "kube/api/label_selector.h"
#include "kube/api/status_error.h"
#include "kube/client/merge_patch.h"

namespace kube::client::fake {
namespace {

namespace json = boost::json;

// Gives "deployments.apps" for a group and plain "pods" for the core group. The same text is the
// first part of the store key and the resource name in events and actions, so these must be built
// here to match.
std::string groupResource(const ResourceInfo& r) {
  return r.group.empty() ? r.resource : fmt::format("{}.{}", r.resource, r.group);
}

// Builds the error a real server would send as a Status object, so code that inspects code and
// reason works unchanged. The details carry the resource name in their kind field.
kelp::Error statusError(int code, std::string_view reason, std::string message, const ResourceInfo& r,
                        std::string_view name) {
  StatusError s;
  s.status = "Failure";
  s.code = code;
  s.reason = std::string(reason);
  s.message = std::move(message);
  s.hasDetails = true;
  s.details.name = std::string(name);
  s.details.group = r.group;
  s.details.kind = r.resource;
  return NewStatusError(std::move(s));
}

// Gives the metadata object, creating it when missing and replacing it when it is not an object.
// The value itself must be an object, or as_object() throws. The reference may dangle once a
// member is added to the top-level object.
json::object& metadata(json::value& object) {
  json::object& o = object.as_object();
  json::value& m = o["metadata"];
  if (!m.is_object()) m = json::object();
  return m.as_object();
}

// A missing field, a missing metadata object and a value that is not a string all give "", which
// the callers treat as unset.
std::string metaString(const json::value& object, std::string_view key) {
  const json::object* o = object.if_object();
  const json::value* m = o != nullptr ? o->if_contains("metadata") : nullptr;
  const json::value* v = m != nullptr && m->is_object() ? m->as_object().if_contains(key) : nullptr;
  return v != nullptr && v->is_string() ? std::string(v->as_string()) : std::string();
}

std::map<std::string, std::string> labelsOf(const json::value& object) {
  std::map<std::string, std::string> out;
  const json::object* o = object.if_object();
  const json::value* m = o != nullptr ? o->if_contains("metadata") : nullptr;
  const json::value* l = m != nullptr && m->is_object() ? m->as_object().if_contains("labels") : nullptr;
  if (l != nullptr && l->is_object()) {
    for (const auto& [k, v] : l->as_object()) {
      // Values that are not strings are left out, so a selector sees such a label as absent.
      if (v.is_string()) out.emplace(std::string(k), std::string(v.as_string()));
    }
  }
  return out;
}

// The text at a dotted path ("metadata.name", "spec.nodeName", "status.phase"), or "".
std::string fieldAt(const json::value& object, std::string_view path) {
  // For "status.phase" the loop steps into "status", then "phase". A missing step gives "". Values
  // other than strings are compared as JSON text, so a boolean matches "true". Keys that contain a
  // dot cannot be reached.
  const json::value* cur = &object;
  while (!path.empty()) {
    size_t dot = path.find('.');
    std::string_view part = path.substr(0, dot);
    const json::object* o = cur->if_object();
    cur = o != nullptr ? o->if_contains(part) : nullptr;
    if (cur == nullptr) return {};
    path = dot == std::string_view::npos ? std::string_view() : path.substr(dot + 1);
  }
  if (cur->is_string()) return std::string(cur->as_string());
  if (cur->is_null()) return {};
  return json::serialize(*cur);
}

// Field selectors of the form "a.b=c,d!=e" ("==" too).
kelp::Result<std::function<bool(const json::value&)>> fieldMatcher(std::string_view selector) {
  struct Term {
    std::string path, value;
    bool negate;
  };
  std::vector<Term> terms;
  while (!selector.empty()) {
    size_t comma = selector.find(',');
    std::string_view term = selector.substr(0, comma);
    selector = comma == std::string_view::npos ? std::string_view() : selector.substr(comma + 1);
    // "a.b=c,d!=e" gives the terms {a.b, c} and a negated {d, e}. The "!=" test has to come first,
    // because its "=" would otherwise read as an equality on the path "d!".
    size_t ne = term.find("!=");
    size_t eq = term.find('=');
    if (ne != std::string_view::npos) {
      terms.push_back({std::string(term.substr(0, ne)), std::string(term.substr(ne + 2)), true});
    } else if (eq != std::string_view::npos) {
      size_t skip = term.substr(eq, 2) == "==" ? 2 : 1;
      terms.push_back({std::string(term.substr(0, eq)), std::string(term.substr(eq + skip)), false});
    } else {
      return kelp::Errorf("invalid field selector: '{}'", term);
    }
  }
  // The terms are copied into the function, which outlives this call. A missing field reads as "",
  // so "spec.nodeName=" matches an object without a node, and "spec.nodeName!=n1" matches it too.
  return std::function<bool(const json::value&)>([terms](const json::value& o) {
    return std::all_of(terms.begin(), terms.end(),
                       [&](const Term& t) { return (fieldAt(o, t.path) == t.value) != t.negate; });
  });
}

// An object passes when both selectors match; fields stays unset when no field selector was given
// and then accepts everything.
struct Filter {
  labels::Selector labels;
  std::function<bool(const json::value&)> fields;
  bool operator()(const json::value& o) const { return labels.Matches(labelsOf(o)) && (!fields || fields(o)); }
};

// Parses both selectors before the store is touched. The errors are plain text, which List,
// DeleteAllOf and Watch turn into a 422 status.
kelp::Result<Filter> filterFor(const ListOptions& options) {
  Filter f;
  auto sel = labels::Parse(options.labelSelector);
  if (!sel.ok()) return kelp::Errorf("invalid label selector: {}", sel.error());
  f.labels = *std::move(sel);
  if (!options.fieldSelector.empty()) {
    auto fields = fieldMatcher(options.fieldSelector);
    if (!fields.ok()) return fields.error();
    f.fields = *std::move(fields);
  }
  return f;
}

std::string now() {
  auto t = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  std::tm tm{};
  // UTC, to match the literal Z in the format; gmtime_r writes to a local buffer, so concurrent
  // callers do not share one.
  gmtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buf;
}

bool hasFinalizers(const json::value& object) {
  const json::object* o = object.if_object();
  const json::value* m = o != nullptr ? o->if_contains("metadata") : nullptr;
  const json::value* f = m != nullptr && m->is_object() ? m->as_object().if_contains("finalizers") : nullptr;
  // An empty list counts as no finalizers, so such an object is deleted at once.
  return f != nullptr && f->is_array() && !f->as_array().empty();
}

}  // namespace

kelp::Error NotFoundError(const ResourceInfo& r, std::string_view name) {
  return statusError(404, reason::kNotFound, fmt::format("{} \"{}\" not found", groupResource(r), name), r, name);
}

// Shares code 409 with ConflictError; callers have to tell the two apart by the reason.
kelp::Error AlreadyExistsError(const ResourceInfo& r, std::string_view name) {
  return statusError(409, reason::kAlreadyExists, fmt::format("{} \"{}\" already exists", groupResource(r), name), r,
                     name);
}

kelp::Error ConflictError(const ResourceInfo& r, std::string_view name) {
  return statusError(409, reason::kConflict,
                     fmt::format("Operation cannot be fulfilled on {} \"{}\": the object has been "
                                 "modified; please apply your changes to the latest version and "
                                 "try again",
                                 groupResource(r), name),
                     r, name);
}

kelp::Error InvalidError(const ResourceInfo& r, std::string_view name, std::string_view detail) {
  return statusError(422, reason::kInvalid, fmt::format("{} \"{}\" is invalid: {}", r.kind, name, detail), r, name);
}

// Puts an object in the store without going through react(), so it is neither logged as an action
// nor refused. A given resourceVersion or uid is kept, an object under the same key is replaced,
// and a value that is not an object is ignored.
void FakeClient::Seed(const ResourceInfo& r, const json::value& object) {
  std::lock_guard lock(mu_);
  json::value copy = object;
  if (!copy.is_object()) return;
  json::object& m = metadata(copy);
  if (metaString(copy, "resourceVersion").empty()) m["resourceVersion"] = nextVersion();
  if (metaString(copy, "uid").empty()) m["uid"] = fmt::format("fake-uid-{}", ++uids_);
  std::string ns = r.namespaced ? metaString(copy, "namespace") : std::string();
  // The event needs its copy before the next line empties this one. There, std::move is just a
  // cast, so the key can still be read from copy before the assignment takes place.
  record(groupResource(r), WatchEventType::kAdded, copy);
  store_[{groupResource(r), ns, metaString(copy, "name")}] = std::move(copy);
  changed_.notify_all();
}

void FakeClient::SetReactor(Reactor reactor) {
  std::lock_guard lock(mu_);
  reactor_ = std::move(reactor);
}

std::vector<FakeClient::Action> FakeClient::Actions() const {
  std::lock_guard lock(mu_);
  return actions_;
}

// Logs the action even if the reactor then refuses it. The reactor is copied and called without
// the lock, so it may call the client itself, for example to seed or change an object. An empty
// error means carry on.
kelp::Error FakeClient::react(const Action& action) {
  Reactor reactor;
  {
    std::lock_guard lock(mu_);
    actions_.push_back(action);
    reactor = reactor_;
  }
  return reactor ? reactor(action) : kelp::Error();
}

// One counter serves the whole store, so versions of different resources can be compared in order.
// The caller holds mu_.
std::string FakeClient::nextVersion() { return std::to_string(++version_); }

// Stamps the event with the current version_, so a write has to call nextVersion() first;
// otherwise a watcher that has already seen that version would skip the event. The caller holds
// mu_.
void FakeClient::record(const std::string& resource, WatchEventType type, const json::value& object) {
  events_.push_back({version_, resource, type, object});
}

kelp::Result<json::value> FakeClient::Get(const ResourceInfo& r, std::string_view ns, std::string_view name,
                                          std::string_view subresource) {
  // Cluster-scoped resources are stored under an empty namespace, so one passed for them is
  // ignored. The other operations do the same.
  std::string nsKey = r.namespaced ? std::string(ns) : std::string();
  // The subresource goes into the action log, but the whole object is returned whatever it names.
  Action action{"get", groupResource(r), nsKey, std::string(name), std::string(subresource)};
  if (auto err = react(action)) return err;
  std::lock_guard lock(mu_);
  auto it = store_.find({groupResource(r), nsKey, std::string(name)});
  if (it == store_.end()) return NotFoundError(r, name);
  return it->second;
}

kelp::Result<json::value> FakeClient::List(const ResourceInfo& r, std::string_view ns, const ListOptions& options) {
  std::string nsKey = r.namespaced ? std::string(ns) : std::string();
  if (auto err = react({"list", groupResource(r), nsKey, "", ""})) return err;
  auto filter = filterFor(options);
  if (!filter.ok()) return InvalidError(r, "", filter.error().message());
  std::lock_guard lock(mu_);
  json::array items;
  for (const auto& [key, object] : store_) {
    const auto& [res, objNs, name] = key;
    // An empty namespace lists across all namespaces.
    if (res != groupResource(r) || (!nsKey.empty() && objNs != nsKey)) continue;
    if ((*filter)(object)) items.push_back(object);
  }
  // The continue token is an index into the matching items. With five matches and a limit of 2,
  // the first page holds items 0 and 1 and returns "2", the next returns "4", and the last holds
  // item 4 and no token.
  size_t start = options.continue_.empty() ? 0 : std::stoul(options.continue_);
  // Read under the same lock as the items, so a watch started from this version picks up exactly
  // where the list ends.
  json::object meta{{"resourceVersion", std::to_string(version_)}};
  if (start > 0 || options.limit > 0) {
    size_t end = options.limit > 0 ? std::min(items.size(), start + size_t(options.limit)) : items.size();
    json::array page;
    // The start is capped, so a token past the end gives an empty page.
    for (size_t i = std::min(start, items.size()); i < end; ++i) page.push_back(items[i]);
    if (end < items.size()) meta["continue"] = std::to_string(end);
    items = std::move(page);
  }
  return json::value(json::object{{"apiVersion", r.ApiVersion()},
                                  {"kind", r.kind + "List"},
                                  {"metadata", std::move(meta)},
                                  {"items", std::move(items)}});
}

kelp::Result<json::value> FakeClient::Create(const ResourceInfo& r, std::string_view ns, const json::value& object,
                                             const WriteOptions& options) {
  std::string nsKey = r.namespaced ? std::string(ns) : std::string();
  // Taken before react(), so an object that relies on generateName is logged with an empty name.
  std::string name = metaString(object, "name");
  if (auto err = react({"create", groupResource(r), nsKey, name, ""})) return err;
  if (!object.is_object()) return InvalidError(r, name, "the object is not a JSON object");
  std::lock_guard lock(mu_);
  json::value stored = object;
  stored.as_object()["apiVersion"] = r.ApiVersion();
  stored.as_object()["kind"] = r.kind;
  json::object& m = metadata(stored);  // valid while no member is added to stored itself
  if (name.empty()) {
    std::string prefix = metaString(stored, "generateName");
    if (prefix.empty()) {
      return InvalidError(r, "", "metadata.name: Required value: name or generateName is required");
    }
    // With the prefix "web-" and three uids handed out, the name is "web-00004". The uid assigned
    // below uses the same number, "fake-uid-4".
    name = fmt::format("{}{:05d}", prefix, uids_ + 1);
    m["name"] = name;
  }
  Key key{groupResource(r), nsKey, name};
  if (store_.count(key) != 0) return AlreadyExistsError(r, name);
  // Versions are assigned by the store; an object read earlier has to lose its version before it
  // can be created again.
  if (!metaString(stored, "resourceVersion").empty()) {
    return InvalidError(r, name, "metadata.resourceVersion: Invalid value: must not be set on create");
  }
  if (r.namespaced) m["namespace"] = nsKey;
  m["uid"] = fmt::format("fake-uid-{}", ++uids_);
  m["creationTimestamp"] = now();
  // A dry run has passed the same checks but stops before the version, the event and the store, so
  // watchers notice nothing. The uid counter has moved, though.
  if (options.dryRun) return stored;
  // The version is written through m before the copies below, so the event, the store and the
  // returned object agree on it.
  m["resourceVersion"] = nextVersion();
  record(groupResource(r), WatchEventType::kAdded, stored);
  store_[key] = stored;
  changed_.notify_all();
  return stored;
}

kelp::Result<json::value> FakeClient::Update(const ResourceInfo& r, std::string_view ns, std::string_view name,
                                             const json::value& object, std::string_view subresource,
                                             const WriteOptions& options) {
  std::string nsKey = r.namespaced ? std::string(ns) : std::string();
  Action action{"update", groupResource(r), nsKey, std::string(name), std::string(subresource)};
  if (auto err = react(action)) return err;
  // Taken after react() has returned, since the reactor may have changed the store; the lookup
  // therefore happens under this lock.
  std::lock_guard lock(mu_);
  return updateLocked(r, nsKey, name, object, subresource, options);
}

// The common end of Update and Patch: checks the version, merges what the caller may change, then
// stores and announces the result.
kelp::Result<json::value> FakeClient::updateLocked(const ResourceInfo& r, const std::string& nsKey,
                                                   std::string_view name, const json::value& object,
                                                   std::string_view subresource, const WriteOptions& options) {
  if (!object.is_object()) return InvalidError(r, name, "the object is not a JSON object");
  auto it = store_.find({groupResource(r), nsKey, std::string(name)});
  if (it == store_.end()) return NotFoundError(r, name);
  std::string rv = metaString(object, "resourceVersion");
  // Optimistic locking: if the stored version is "7" and the caller sends "5", someone wrote in
  // between and the call conflicts. Without a version the update applies unconditionally.
  if (!rv.empty() && rv != metaString(it->second, "resourceVersion")) return ConflictError(r, name);
  json::value next;
  // The rest of the sent object, its metadata included, is ignored here, apart from the version
  // check above. A missing status is stored as null.
  if (subresource == "status") {
    next = it->second;  // only the status changes
    const json::value* status = object.as_object().if_contains("status");
    next.as_object()["status"] = status != nullptr ? *status : json::value();
  } else {
    next = object;  // everything but the status, which only the subresource writes
    if (const json::value* status = it->second.as_object().if_contains("status")) {
      next.as_object()["status"] = *status;
    } else {
      next.as_object().erase("status");
    }
    // Taken after the status is settled, because adding a member to next could move the metadata
    // and leave m dangling.
    json::object& m = metadata(next);
    // Kept from the stored object as it is there: a seeded object may have neither.
    for (std::string_view key : {"uid", "creationTimestamp"}) {
      const json::value* storedMeta = it->second.as_object().if_contains("metadata");
      const json::value* kept =
          storedMeta != nullptr && storedMeta->is_object() ? storedMeta->as_object().if_contains(key) : nullptr;
      if (kept != nullptr) {
        m[key] = *kept;
      } else {
        m.erase(key);
      }
    }
    // Name and namespace come from the call, so the content cannot drift away from the key it is
    // stored under.
    m["name"] = std::string(name);
    if (r.namespaced) m["namespace"] = nsKey;
  }
  next.as_object()["apiVersion"] = r.ApiVersion();
  next.as_object()["kind"] = r.kind;
  if (options.dryRun) return next;
  // Fetched afresh, as the two assignments above may have moved the metadata.
  metadata(next)["resourceVersion"] = nextVersion();
  it->second = next;
  record(groupResource(r), WatchEventType::kModified, next);
  changed_.notify_all();
  return next;
}

kelp::Result<json::value> FakeClient::Patch(const ResourceInfo& r, std::string_view ns, std::string_view name,
                                            std::string_view contentType, std::string_view patch,
                                            std::string_view subresource, const WriteOptions& options) {
  std::string nsKey = r.namespaced ? std::string(ns) : std::string();
  Action action{"patch", groupResource(r), nsKey, std::string(name), std::string(subresource)};
  if (auto err = react(action)) return err;
  // Refused after the action is logged, so a test can still see that the patch was attempted.
  if (contentType != kMergePatchContentType) {
    return statusError(415, reason::kUnsupportedMediaType,
                       fmt::format("the fake client supports only {}", kMergePatchContentType), r, name);
  }
  boost::system::error_code ec;
  json::value doc = json::parse(patch, ec);
  if (ec) {
    return statusError(400, reason::kBadRequest, "error decoding patch: " + ec.message(), r, name);
  }
  std::lock_guard lock(mu_);
  auto it = store_.find({groupResource(r), nsKey, std::string(name)});
  if (it == store_.end()) return NotFoundError(r, name);
  json::value next = ApplyMergePatch(it->second, doc);
  // A patch that is not itself an object, such as a bare number, can replace the whole document.
  if (!next.is_object()) return InvalidError(r, name, "the patch does not give an object");
  // A patch applies to the stored version; it conflicts only when it names another one.
  if (metaString(doc, "resourceVersion").empty()) {
    // Restores the version if the patch set it to null or to something that is not a string, so
    // the check in updateLocked passes. A patch that names "5" while "7" is stored keeps "5" and
    // conflicts there.
    metadata(next)["resourceVersion"] = metaString(it->second, "resourceVersion");
  }
  // The whole patched object is passed on; for the status subresource updateLocked picks out just
  // the status, so other fields in the patch have no effect.
  return updateLocked(r, nsKey, name, next, subresource, options);
}

kelp::Result<json::value> FakeClient::Delete(const ResourceInfo& r, std::string_view ns, std::string_view name,
                                             const DeleteOptions& options) {
  std::string nsKey = r.namespaced ? std::string(ns) : std::string();
  if (auto err = react({"delete", groupResource(r), nsKey, std::string(name), ""})) return err;
  std::lock_guard lock(mu_);
  return deleteLocked(r, nsKey, name, options);
}

// Removes one object or marks it as deleting. Delete and DeleteAllOf both end here, so
// preconditions, dry runs and finalizers work alike for them.
kelp::Result<json::value> FakeClient::deleteLocked(const ResourceInfo& r, const std::string& nsKey,
                                                   std::string_view name, const DeleteOptions& options) {
  auto it = store_.find({groupResource(r), nsKey, std::string(name)});
  if (it == store_.end()) return NotFoundError(r, name);
  // Refers to the stored object itself, so it must not be used after the erase below.
  const json::value& current = it->second;
  // Empty preconditions are not checked; those given must both hold.
  if ((!options.preconditionUid.empty() && options.preconditionUid != metaString(current, "uid")) ||
      (!options.preconditionResourceVersion.empty() &&
       options.preconditionResourceVersion != metaString(current, "resourceVersion"))) {
    return ConflictError(r, name);
  }
  if (options.dryRun) return current;
  if (hasFinalizers(current)) {
    // Stays until its finalizers are removed, marked as deleting.
    if (metaString(current, "deletionTimestamp").empty()) {
      // Done once: deleting an object already marked returns it as it is, with no new version or
      // event.
      metadata(it->second)["deletionTimestamp"] = now();
      metadata(it->second)["resourceVersion"] = nextVersion();
      record(groupResource(r), WatchEventType::kModified, it->second);
      changed_.notify_all();
    }
    return it->second;
  }
  // Copied because the erase destroys the object that the event still has to carry.
  json::value gone = current;
  store_.erase(it);
  // A deletion needs a version of its own, or watchers would take its event for one they have
  // seen. The object in the event keeps its last resourceVersion.
  nextVersion();
  record(groupResource(r), WatchEventType::kDeleted, gone);
  changed_.notify_all();
  // A completed deletion answers with a Status, whereas a dry run or a pending deletion answers
  // with the object, so callers can tell them apart by kind.
  return json::value(json::object{{"kind", "Status"}, {"apiVersion", "v1"}, {"status", "Success"}});
}

kelp::Error FakeClient::DeleteAllOf(const ResourceInfo& r, std::string_view ns, const ListOptions& listOptions,
                                    const DeleteOptions& options) {
  std::string nsKey = r.namespaced ? std::string(ns) : std::string();
  // The collection is logged as one action; the single deletions below do not go through react().
  if (auto err = react({"deletecollection", groupResource(r), nsKey, "", ""})) return err;
  auto filter = filterFor(listOptions);
  if (!filter.ok()) return InvalidError(r, "", filter.error().message());
  std::lock_guard lock(mu_);
  // Keys are collected first, because deleteLocked erases from store_ and would invalidate the
  // iterator of a loop over it.
  std::vector<std::pair<std::string, std::string>> names;
  for (const auto& [key, object] : store_) {
    const auto& [res, objNs, name] = key;
    if (res == groupResource(r) && (nsKey.empty() || objNs == nsKey) && (*filter)(object)) {
      names.emplace_back(objNs, name);
    }
  }
  for (const auto& [objNs, name] : names) {
    auto deleted = deleteLocked(r, objNs, name, options);
    // Stops at the first failure; objects deleted before it stay deleted.
    if (!deleted.ok()) return deleted.error();
  }
  return {};
}

kelp::Error FakeClient::Watch(const ResourceInfo& r, std::string_view ns, const ListOptions& options,
                              const WatchHandler& handler, std::stop_token stop) {
  // Runs on the caller's thread and blocks until the handler returns false, a stop is requested or
  // the time is up. These endings give an empty error; a refusal by the reactor or a bad selector
  // is reported before anything is delivered.
  std::string nsKey = r.namespaced ? std::string(ns) : std::string();
  if (auto err = react({"watch", groupResource(r), nsKey, "", ""})) return err;
  auto filter = filterFor(options);
  if (!filter.ok()) return InvalidError(r, "", filter.error().message());
  const std::string res = groupResource(r);
  auto relevant = [&](const std::string& resource, const json::value& object) {
    return resource == res && (nsKey.empty() || metaString(object, "namespace") == nsKey) && (*filter)(object);
  };
  std::unique_lock lock(mu_);
  std::vector<WatchEvent> pending;
  // The highest version already dealt with; events above it are still to be delivered.
  int64_t seen = 0;
  // Without a version, or with "0", the watch opens with the present objects as added and goes on
  // from the current version. Given "7", it replays the recorded events from 8 on instead.
  if (options.resourceVersion.empty() || options.resourceVersion == "0") {
    for (const auto& [key, object] : store_) {
      if (relevant(std::get<0>(key), object)) pending.push_back({WatchEventType::kAdded, object});
    }
    seen = version_;
  } else {
    seen = std::stoll(options.resourceVersion);
  }
  // Without a time limit from the caller the watch ends after 24 hours.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(options.timeoutSeconds.value_or(24 * 3600));
  while (true) {
    for (const Event& e : events_) {
      if (e.rv > seen && relevant(e.resource, e.object)) pending.push_back({e.type, e.object});
    }
    // Moved forward under the same lock as the scan, so no event is missed or delivered twice.
    // Events that fail the filter are passed over for good.
    seen = version_;
    if (!pending.empty()) {
      std::vector<WatchEvent> batch = std::move(pending);
      pending.clear();
      // The handler runs without the lock, so it may call the client and writers are not held up.
      // That is why the batch is moved out of pending first.
      lock.unlock();
      for (WatchEvent& e : batch) {
        if (!handler(std::move(e))) return {};
      }
      lock.lock();
      // Writes made while the handler ran have already sent their wake-up, so the log is scanned
      // again before waiting.
      continue;
    }
    // Each write to the store can wake this, whatever its resource; the scan then finds nothing
    // relevant and the wait resumes with the same deadline.
    bool more = changed_.wait_until(lock, stop, deadline, [&] { return version_ > seen; });
    if (!more) return {};  // stopped or timed out
  }
}

}  // namespace kube::client::fake
