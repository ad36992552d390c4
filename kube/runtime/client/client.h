// The reconciler's client: reads come from the shared cache, writes go to the API server and
// the server's answer is written back into the object. One interface serves every kind
// (objects are passed as ObjectRef / ListRef, made implicitly from typed objects); tests
// substitute the in-memory fake (fake/fake_client.h).
//
//   corev1::Pod pod;
//   if (auto err = c.Get({"default", "web"}, pod); kube::client::IsNotFound(err)) ...
//   corev1::Pod before = pod;
//   pod.spec.activeDeadlineSeconds = 30;
//   err = c.Patch(pod, MergeFrom(before));
#pragma once

#include <boost/json/value.hpp>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/error/result.h"
#include "kube/api/label_selector.h"
#include "kube/client/client.h"
#include "kube/client/merge_patch.h"
#include "kube/runtime/cache/object_key.h"
#include "kube/runtime/client/object.h"

namespace kube::runtime {

using kube::client::DeleteOptions;
using kube::client::WriteOptions;

// Which objects a List or DeleteAllOf selects.
struct ClientListOptions {
  std::string namespace_;                   // "" for every namespace
  kube::client::labels::Selector selector;  // empty selects everything
};

// A patch of an object: its content type and the body computed from the object.
class Patch {
 public:
  // The JSON merge patch ("application/merge-patch+json") from original to the object patched.
  template <typename T>
  static Patch MergeFrom(const T& original) {
    Patch p;
    p.type_ = std::string(kube::client::kMergePatchContentType);
    p.original_ = KindOf<T>().encode(&original);
    return p;
  }
  // A patch document given as is.
  static Patch Raw(std::string contentType, std::string data) {
    Patch p;
    p.type_ = std::move(contentType);
    p.data_ = std::move(data);
    return p;
  }

  const std::string& ContentType() const { return type_; }
  std::string Data(ObjectRef obj) const;

 private:
  std::string type_;
  std::optional<boost::json::value> original_;
  std::string data_;
};

template <typename T>
Patch MergeFrom(const T& original) {
  return Patch::MergeFrom(original);
}

class Client {
 public:
  virtual ~Client() = default;

  // Reads the object with this key into obj. NotFound when it does not exist.
  virtual kelp::Error Get(const ObjectKey& key, ObjectRef obj) = 0;
  // Lists the objects the options select into list.
  virtual kelp::Error List(ListRef list, const ClientListOptions& options = {}) = 0;
  // Creates obj in its namespace. AlreadyExists when the name is taken.
  virtual kelp::Error Create(ObjectRef obj, const WriteOptions& options = {}) = 0;
  // Replaces obj; Conflict when its resourceVersion is stale.
  virtual kelp::Error Update(ObjectRef obj, const WriteOptions& options = {}) = 0;
  // Replaces obj's status through the status subresource.
  virtual kelp::Error UpdateStatus(ObjectRef obj, const WriteOptions& options = {}) = 0;
  // Sends patch for obj.
  virtual kelp::Error Patch(ObjectRef obj, const runtime::Patch& patch, const WriteOptions& options = {}) = 0;
  // Deletes obj. NotFound when it is gone already.
  virtual kelp::Error Delete(ObjectRef obj, const DeleteOptions& options = {}) = 0;
  // Deletes every object of the kind that the options select.
  virtual kelp::Error DeleteAllOf(const KindOps& kind, const ClientListOptions& options,
                                  const DeleteOptions& deleteOptions = {}) = 0;

  template <typename T>
  kelp::Error DeleteAllOf(const ClientListOptions& options, const DeleteOptions& deleteOptions = {}) {
    return DeleteAllOf(KindOf<T>(), options, deleteOptions);
  }
};

// A client whose reads and writes both go to the cluster client (no cache).
std::unique_ptr<Client> NewDirectClient(kube::client::Client& cluster);

struct CachedClientOptions {
  // How long a read waits for the cache to see this client's own write to the object read
  // (an update, patch, create or delete), before it answers what the cache has.
  std::chrono::milliseconds ownWriteWait{1000};
};

// The manager's client: reads from cache, writes through cluster. A read never answers with a
// state that the client's own write replaced, unless the cache lags by more than
// options.ownWriteWait.
std::unique_ptr<Client> NewCachedClient(Cache& cache, kube::client::Client& cluster, CachedClientOptions options = {});

}  // namespace kube::runtime
