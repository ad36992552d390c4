/*
 * Carries typed object reads and writes to the API server, turning objects into JSON and back
 * through the KindOps that each ObjectRef or ListRef brings along. The direct client sends every
 * call to the cluster client and decodes the answer to a get, create, update or patch into the
 * caller's own object. The cached client inherits those writes but answers Get and List from the
 * cache, noting its successful single-object writes in writes_. Its Get compares the cached state
 * with those notes and polls until the cache has caught up or a deadline passes.
 */
#include "kube/runtime/client/client.h"

#include <fmt/format.h>
#include <boost/json/serialize.hpp>

#include <thread>

#include "kube/runtime/client/own_writes.h"

namespace kube::runtime {

std::string Patch::Data(ObjectRef obj) const {
  // Without an original the patch is fixed text. With one, the difference is worked out at this
  // call, so it covers whatever obj holds now: an original of {"a":1,"b":2} and a present
  // {"a":1,"b":3} give {"b":3}.
  if (!original_) return data_;
  boost::json::value patch = kube::client::CreateMergePatch(*original_, obj.kind().encode(obj.ptr()));
  return boost::json::serialize(patch);
}

namespace {

// Overwrites the caller's object with the server's answer, so after a successful write obj carries
// the new resourceVersion, which recordWrite relies on. A failed request returns before obj is
// touched.
kelp::Error decodeAnswer(const kelp::Result<boost::json::value>& answer, ObjectRef obj) {
  if (!answer.ok()) return answer.error();
  if (kelp::Error err = obj.kind().decode(*answer, obj.ptr())) {
    return kelp::Errorf("unable to decode {}: {}", obj.kind().resource().kind, err);
  }
  return {};
}

// Carries only the label selector; callers pass the namespace to the cluster client as a separate
// argument.
kube::client::ListOptions clusterListOptions(const ClientListOptions& o) {
  kube::client::ListOptions c;
  c.labelSelector = o.selector.String();
  return c;
}

// Reads and writes through the cluster client.
class DirectClient : public Client {
 public:
  explicit DirectClient(kube::client::Client& cluster) : cluster_(cluster) {}

  kelp::Error Get(const ObjectKey& key, ObjectRef obj) override {
    return decodeAnswer(cluster_.Get(obj.kind().resource(), key.namespace_, key.name), obj);
  }

  kelp::Error List(ListRef list, const ClientListOptions& options) override {
    const KindOps& k = list.kind();
    auto answer = cluster_.List(k.resource(), options.namespace_, clusterListOptions(options));
    if (!answer.ok()) return answer.error();
    if (kelp::Error err = k.decodeList(*answer, list.ptr())) {
      return kelp::Errorf("unable to decode {} list: {}", k.resource().kind, err);
    }
    return {};
  }

  kelp::Error Create(ObjectRef obj, const WriteOptions& options) override {
    auto [ns, json] = body(obj);
    return decodeAnswer(cluster_.Create(obj.kind().resource(), ns, json, options), obj);
  }

  kelp::Error Update(ObjectRef obj, const WriteOptions& options) override { return update(obj, {}, options); }

  kelp::Error UpdateStatus(ObjectRef obj, const WriteOptions& options) override {
    return update(obj, "status", options);
  }

  kelp::Error Patch(ObjectRef obj, const runtime::Patch& patch, const WriteOptions& options) override {
    auto& m = obj.Metadata();
    std::string data = patch.Data(obj);
    return decodeAnswer(
        cluster_.Patch(obj.kind().resource(), m.namespace_, m.name, patch.ContentType(), data, {}, options), obj);
  }

  kelp::Error Delete(ObjectRef obj, const DeleteOptions& options) override {
    auto& m = obj.Metadata();
    // The answer's body is not decoded, so obj keeps the metadata the caller gave it, including
    // the uid that the cached client reads afterwards.
    auto answer = cluster_.Delete(obj.kind().resource(), m.namespace_, m.name, options);
    return answer.ok() ? kelp::Error() : answer.error();
  }

  kelp::Error DeleteAllOf(const KindOps& kind, const ClientListOptions& options,
                          const DeleteOptions& deleteOptions) override {
    return cluster_.DeleteAllOf(kind.resource(), options.namespace_, clusterListOptions(options), deleteOptions);
  }

 private:
  // The namespace and the body of a write (with apiVersion and kind filled in).
  static std::pair<std::string, boost::json::value> body(ObjectRef obj) {
    // This changes the caller's object, and the change stays even if the request then fails.
    obj.kind().fillTypeMeta(obj.ptr());
    return {obj.Metadata().namespace_, obj.kind().encode(obj.ptr())};
  }

  kelp::Error update(ObjectRef obj, std::string_view subresource, const WriteOptions& options) {
    auto [ns, json] = body(obj);
    std::string name = obj.Metadata().name;
    return decodeAnswer(cluster_.Update(obj.kind().resource(), ns, name, json, subresource, options), obj);
  }

  kube::client::Client& cluster_;
};

// Reads from the cache, writes like DirectClient. A read of an object that this client's own
// write has changed waits (a bounded time) until the cache has seen that write.
class CachedClient final : public DirectClient {
 public:
  CachedClient(Cache& cache, kube::client::Client& cluster, CachedClientOptions options)
      : DirectClient(cluster), cache_(cache), options_(options) {}

  kelp::Error Get(const ObjectKey& key, ObjectRef obj) override {
    const std::string k = writeKey(obj.kind(), key.namespace_, key.name);
    kelp::Error err = obj.kind().cacheGet(cache_, key, obj.ptr());
    // The first cache read comes before the deadline is set, and staleness is tested before the
    // time. With a wait of zero, a stale read is therefore answered at once, without a sleep.
    const auto deadline = std::chrono::steady_clock::now() + options_.ownWriteWait;
    while (writes_.Stale(k, cachedState(err, obj))) {
      if (std::chrono::steady_clock::now() >= deadline) {
        writes_.Forget(k);  // the watch is late: answer what the cache has
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      // Each round replaces both err and obj, so the caller gets the latest read, which may be an
      // error.
      err = obj.kind().cacheGet(cache_, key, obj.ptr());
    }
    return err;
  }
  kelp::Error List(ListRef list, const ClientListOptions& options) override {
    // Unlike Get, a list does not wait for this client's own writes, so it may still show the
    // state before them.
    return list.kind().cacheList(cache_, options.namespace_, options.selector, list.ptr());
  }

  kelp::Error Create(ObjectRef obj, const WriteOptions& options) override {
    kelp::Error err = DirectClient::Create(obj, options);
    // A dry run stores nothing on the server, so the cache would never show it and a noted one
    // could hold up a later Get. The key is built after the call, when obj already holds a name
    // the server generated.
    if (!err && !options.dryRun) writes_.Created(writeKey(obj));
    return err;
  }
  kelp::Error Update(ObjectRef obj, const WriteOptions& options) override {
    // Copied before the call because decoding the answer overwrites it: an update from version
    // "12" to "13" is noted with both.
    std::string before = obj.Metadata().resourceVersion;
    return recordWrite(DirectClient::Update(obj, options), obj, std::move(before), options);
  }
  kelp::Error UpdateStatus(ObjectRef obj, const WriteOptions& options) override {
    std::string before = obj.Metadata().resourceVersion;
    return recordWrite(DirectClient::UpdateStatus(obj, options), obj, std::move(before), options);
  }
  kelp::Error Patch(ObjectRef obj, const runtime::Patch& patch, const WriteOptions& options) override {
    std::string before = obj.Metadata().resourceVersion;
    return recordWrite(DirectClient::Patch(obj, patch, options), obj, std::move(before), options);
  }
  kelp::Error Delete(ObjectRef obj, const DeleteOptions& options) override {
    kelp::Error err = DirectClient::Delete(obj, options);
    if (!err && !options.dryRun) writes_.Deleted(writeKey(obj), obj.Metadata().uid);
    return err;
  }

 private:
  static std::string writeKey(const KindOps& kind, std::string_view ns, std::string_view name) {
    const auto& r = kind.resource();
    // Kind and object together make the key, so a pod and a service of the same name stay apart.
    // Deployment web in namespace a gives "apps/deployments/a/web"; a node n1, with neither group
    // nor namespace, gives "/nodes//n1".
    return fmt::format("{}/{}/{}/{}", r.group, r.resource, ns, name);
  }
  static std::string writeKey(ObjectRef obj) {
    return writeKey(obj.kind(), obj.Metadata().namespace_, obj.Metadata().name);
  }
  static OwnWrites::CachedState cachedState(const kelp::Error& err, ObjectRef obj) {
    // After a failed read obj may hold leftovers, so its metadata is not consulted and an empty
    // state is passed on.
    if (err) return {};
    return {true, obj.Metadata().resourceVersion, obj.Metadata().uid};
  }
  kelp::Error recordWrite(kelp::Error err, ObjectRef obj, std::string before, const WriteOptions& options) {
    // By now the write has finished, since its result is the argument err, so obj's
    // resourceVersion is the one from the answer.
    if (!err && !options.dryRun) writes_.Wrote(writeKey(obj), std::move(before), obj.Metadata().resourceVersion);
    return err;
  }

  // Held by reference, so the cache must outlive this client.
  Cache& cache_;
  CachedClientOptions options_;
  OwnWrites writes_;
};

}  // namespace

std::unique_ptr<Client> NewDirectClient(kube::client::Client& cluster) {
  return std::make_unique<DirectClient>(cluster);
}

std::unique_ptr<Client> NewCachedClient(Cache& cache, kube::client::Client& cluster, CachedClientOptions options) {
  return std::make_unique<CachedClient>(cache, cluster, options);
}

}  // namespace kube::runtime
