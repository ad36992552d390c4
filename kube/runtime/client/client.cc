#include "kube/runtime/client/client.h"

#include <boost/json/serialize.hpp>
#include <fmt/format.h>

namespace kube::runtime {

std::string Patch::Data(ObjectRef obj) const {
  if (!original_) return data_;
  boost::json::value patch = kube::client::CreateMergePatch(*original_, obj.kind().encode(obj.ptr()));
  return boost::json::serialize(patch);
}

namespace {

kelp::Error decodeAnswer(const kelp::Result<boost::json::value>& answer, ObjectRef obj) {
  if (!answer.ok()) return answer.error();
  if (kelp::Error err = obj.kind().decode(*answer, obj.ptr())) {
    return kelp::Errorf("unable to decode {}: {}", obj.kind().resource().kind, err);
  }
  return {};
}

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

  kelp::Error Update(ObjectRef obj, const WriteOptions& options) override {
    return update(obj, {}, options);
  }

  kelp::Error UpdateStatus(ObjectRef obj, const WriteOptions& options) override {
    return update(obj, "status", options);
  }

  kelp::Error Patch(ObjectRef obj, const runtime::Patch& patch, const WriteOptions& options) override {
    auto& m = obj.metadata();
    std::string data = patch.Data(obj);
    return decodeAnswer(cluster_.Patch(obj.kind().resource(), m.namespace_, m.name,
                                       patch.ContentType(), data, {}, options),
                        obj);
  }

  kelp::Error Delete(ObjectRef obj, const DeleteOptions& options) override {
    auto& m = obj.metadata();
    auto answer = cluster_.Delete(obj.kind().resource(), m.namespace_, m.name, options);
    return answer.ok() ? kelp::Error() : answer.error();
  }

  kelp::Error DeleteAllOf(const KindOps& kind, const ClientListOptions& options,
                          const DeleteOptions& deleteOptions) override {
    return cluster_.DeleteAllOf(kind.resource(), options.namespace_, clusterListOptions(options),
                                deleteOptions);
  }

 private:
  // The namespace and the body of a write (with apiVersion and kind filled in).
  static std::pair<std::string, boost::json::value> body(ObjectRef obj) {
    obj.kind().fillTypeMeta(obj.ptr());
    return {obj.metadata().namespace_, obj.kind().encode(obj.ptr())};
  }

  kelp::Error update(ObjectRef obj, std::string_view subresource, const WriteOptions& options) {
    auto [ns, json] = body(obj);
    std::string name = obj.metadata().name;
    return decodeAnswer(cluster_.Update(obj.kind().resource(), ns, name, json, subresource, options), obj);
  }

  kube::client::Client& cluster_;
};

// Reads from the cache, writes like DirectClient.
class CachedClient final : public DirectClient {
 public:
  CachedClient(Cache& cache, kube::client::Client& cluster) : DirectClient(cluster), cache_(cache) {}

  kelp::Error Get(const ObjectKey& key, ObjectRef obj) override {
    return obj.kind().cacheGet(cache_, key, obj.ptr());
  }
  kelp::Error List(ListRef list, const ClientListOptions& options) override {
    return list.kind().cacheList(cache_, options.namespace_, options.selector, list.ptr());
  }

 private:
  Cache& cache_;
};

}  // namespace

std::unique_ptr<Client> NewDirectClient(kube::client::Client& cluster) {
  return std::make_unique<DirectClient>(cluster);
}

std::unique_ptr<Client> NewCachedClient(Cache& cache, kube::client::Client& cluster) {
  return std::make_unique<CachedClient>(cache, cluster);
}

}  // namespace kube::runtime
