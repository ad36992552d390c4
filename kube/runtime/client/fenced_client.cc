/*
 * Wraps another client and puts a check in front of its writes. Each write calls the fence first
 * and goes on to the inner client only on an empty error; otherwise the caller gets the fence's
 * error with a prefix. Reads go straight to the inner client. The wrapper keeps no answer of the
 * fence, so the fence can close or open between two writes.
 */
#include "kube/runtime/client/fenced_client.h"

namespace kube::runtime {
namespace {

// A write method added to Client needs the same fence check here, as nothing applies it centrally.
class FencedClient final : public Client {
 public:
  FencedClient(std::unique_ptr<Client> inner, WriteFence fence) : inner_(std::move(inner)), fence_(std::move(fence)) {}

  kelp::Error Get(const ObjectKey& key, ObjectRef obj) override { return inner_->Get(key, obj); }
  kelp::Error List(ListRef list, const ClientListOptions& options) override { return inner_->List(list, options); }
  kelp::Error Create(ObjectRef obj, const WriteOptions& options) override {
    if (kelp::Error err = fence_()) return refused(err);
    return inner_->Create(obj, options);
  }
  kelp::Error Update(ObjectRef obj, const WriteOptions& options) override {
    if (kelp::Error err = fence_()) return refused(err);
    return inner_->Update(obj, options);
  }
  kelp::Error UpdateStatus(ObjectRef obj, const WriteOptions& options) override {
    if (kelp::Error err = fence_()) return refused(err);
    return inner_->UpdateStatus(obj, options);
  }
  kelp::Error Patch(ObjectRef obj, const runtime::Patch& patch, const WriteOptions& options) override {
    if (kelp::Error err = fence_()) return refused(err);
    return inner_->Patch(obj, patch, options);
  }
  kelp::Error Delete(ObjectRef obj, const DeleteOptions& options) override {
    if (kelp::Error err = fence_()) return refused(err);
    return inner_->Delete(obj, options);
  }
  kelp::Error DeleteAllOf(const KindOps& kind, const ClientListOptions& options,
                          const DeleteOptions& deleteOptions) override {
    // Asked once for the whole call, not once per object deleted.
    if (kelp::Error err = fence_()) return refused(err);
    return inner_->DeleteAllOf(kind, options, deleteOptions);
  }

 private:
  // Hands err itself to Errorf, not its text, so that callers can still find the cause with
  // kelp::Is.
  static kelp::Error refused(const kelp::Error& err) { return kelp::Errorf("write not sent: {}", err); }

  std::unique_ptr<Client> inner_;
  WriteFence fence_;
};

}  // namespace

// Takes over inner, which lives as long as the returned client. Whatever the fence refers to must
// live as long too.
std::unique_ptr<Client> NewFencedClient(std::unique_ptr<Client> inner, WriteFence fence) {
  return std::make_unique<FencedClient>(std::move(inner), std::move(fence));
}

}  // namespace kube::runtime
