// An in-memory Client for the unit tests of reconcilers: objects are kept per kind and answered
// the way the API server does (uid, resourceVersion and creationTimestamp on create, NotFound,
// AlreadyExists, Conflict on a stale resourceVersion, status only through UpdateStatus, label
// selectors, merge patches). Reads see writes at once (there is no cache lag).
//
//   kube::runtime::fake::FakeClient c;
//   c.Seed(pod);
//   Reconciler r{c};
//   c.cluster().SetReactor(...);   // fail chosen calls; c.cluster().Actions() lists the calls
#pragma once

#include <memory>

#include "kube/client/fake/fake_client.h"
#include "kube/runtime/client/client.h"

namespace kube::runtime::fake {

class FakeClient final : public Client {
 public:
  FakeClient() : direct_(NewDirectClient(cluster_)) {}

  // Stores obj as it is (keeping its resourceVersion and uid when set).
  template <typename T>
  void Seed(T obj) {
    const KindOps& k = KindOf<T>();
    k.fillTypeMeta(&obj);
    cluster_.Seed(k.resource(), k.encode(&obj));
  }

  // The raw store underneath: recorded actions, reactors.
  kube::client::fake::FakeClient& Cluster() { return cluster_; }

  kelp::Error Get(const ObjectKey& key, ObjectRef obj) override { return direct_->Get(key, obj); }
  kelp::Error List(ListRef list, const ClientListOptions& options = {}) override {
    return direct_->List(list, options);
  }
  kelp::Error Create(ObjectRef obj, const WriteOptions& options = {}) override { return direct_->Create(obj, options); }
  kelp::Error Update(ObjectRef obj, const WriteOptions& options = {}) override { return direct_->Update(obj, options); }
  kelp::Error UpdateStatus(ObjectRef obj, const WriteOptions& options = {}) override {
    return direct_->UpdateStatus(obj, options);
  }
  kelp::Error Patch(ObjectRef obj, const runtime::Patch& patch, const WriteOptions& options = {}) override {
    return direct_->Patch(obj, patch, options);
  }
  kelp::Error Delete(ObjectRef obj, const DeleteOptions& options = {}) override {
    return direct_->Delete(obj, options);
  }
  kelp::Error DeleteAllOf(const KindOps& kind, const ClientListOptions& options,
                          const DeleteOptions& deleteOptions = {}) override {
    return direct_->DeleteAllOf(kind, options, deleteOptions);
  }
  using Client::DeleteAllOf;

 private:
  kube::client::fake::FakeClient cluster_;
  std::unique_ptr<Client> direct_;
};

}  // namespace kube::runtime::fake
