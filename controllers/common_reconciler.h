// The base of this program's reconcilers: the reconciler's client plus guarded operations that
// keep a snapshot of each object's last known cluster state, log what they write, skip writes
// that change nothing, honour dry run and report failures as object errors.
//
//   UpdatablePod kelp, before;
//   if (auto err = r.GetWithCopy(stop, {ns, name}, kelp, before)) return err;
//   kelp.metadata.labels["tier"] = "web";
//   if (auto err = r.Update(stop, kelp, before)) return err;  // logs "update resource" + diff
#pragma once

#include <chrono>
#include <memory>
#include <stop_token>
#include <utility>

#include "base/error/error.h"
#include "base/error/result.h"
#include "cli/log/logger.h"
#include "kube/api/scheme.h"
#include "kube/runtime/client/client.h"

namespace kelp::controllers {

// The scheme knows no kind for the object's type.
extern const kelp::Error errNoGroupVersionKindFound;  // "no GroupVersionKind found"
// The scheme knows several kinds for the object's type.
extern const kelp::Error errMultipleGroupVersionKindFound;  // "multiple GroupVersionKind found"

class CommonReconciler {
 public:
  // The embedded cluster client: reads from the manager's cache, writes to the API server.
  std::shared_ptr<kube::runtime::Client> Client;
  kelp::log::Entry Log{kelp::log::Standard()};
  std::shared_ptr<const kube::api::Scheme> Scheme;
  std::chrono::nanoseconds Requeue{0};
  bool DryRun = false;

  // Reads key into obj; on success copy becomes a deep copy of it. A read error is returned
  // unchanged and copy is left as it was.
  template <typename T>
  kelp::Error GetWithCopy(std::stop_token stop, const kube::runtime::ObjectKey& key, T& obj, T& copy);
  // Creates obj (filling its apiVersion/kind from the scheme when empty); copy receives the
  // server's answer. Logs "create resource".
  template <typename T>
  kelp::Error Create(std::stop_token stop, T& obj, T& copy);
  // Writes obj when it differs from copy; copy receives the written object. Logs
  // "update resource" with the diff.
  template <typename T>
  kelp::Error Update(std::stop_token stop, T& obj, T& copy);
  // The same through the status subresource ("update resource status").
  template <typename T>
  kelp::Error UpdateStatus(std::stop_token stop, T& obj, T& copy);
  // Deletes obj, and only the object read: options are the API server's defaults plus a
  // precondition on obj's UID (when it has one), so a stale read never deletes a successor of
  // the same name; Conflict when the precondition fails. Logs "delete resource".
  template <typename T>
  kelp::Error Delete(std::stop_token stop, T& obj, kube::runtime::DeleteOptions options = {});
  // Update when obj has a UID, else Create.
  template <typename T>
  kelp::Error Upsert(std::stop_token stop, T& obj, T& copy);

  // The kind the scheme knows for T; exactly one, else errNoGroupVersionKindFound or
  // errMultipleGroupVersionKindFound.
  template <typename T>
  kelp::Result<kube::api::GroupVersionKind> getGroupVersionKind(const T& obj) const;

  // Whether the pipeline goes on after a step that returned err, and the error to report.
  std::pair<bool, kelp::Error> handleStep(std::stop_token stop, kube::runtime::ObjectRef obj, kelp::Error err) const;
  // Whether err is a temporary API error (Invalid or Conflict); logs "temporary api error".
  bool isAPIError(const kelp::Error& err) const;

  // The client's own operations, offered directly. They are not guarded: they neither log nor
  // obey DryRun.
  class StatusWriter {
   public:
    explicit StatusWriter(kube::runtime::Client& client) : client_(&client) {}
    // Replaces obj's status through the status subresource.
    kelp::Error Update(kube::runtime::ObjectRef obj, const kube::runtime::WriteOptions& options = {}) const {
      return client_->UpdateStatus(obj, options);
    }

   private:
    kube::runtime::Client* client_;
  };
  kelp::Error Get(const kube::runtime::ObjectKey& key, kube::runtime::ObjectRef obj) const {
    return Client->Get(key, obj);
  }
  kelp::Error List(kube::runtime::ListRef list, const kube::runtime::ClientListOptions& options = {}) const {
    return Client->List(list, options);
  }
  kelp::Error Patch(kube::runtime::ObjectRef obj, const kube::runtime::Patch& patch,
                    const kube::runtime::WriteOptions& options = {}) const {
    return Client->Patch(obj, patch, options);
  }
  template <typename T>
  kelp::Error DeleteAllOf(const kube::runtime::ClientListOptions& options,
                          const kube::runtime::DeleteOptions& deleteOptions = {}) const {
    return Client->DeleteAllOf<T>(options, deleteOptions);
  }
  StatusWriter Status() const { return StatusWriter(*Client); }
};

}  // namespace kelp::controllers

#include "controllers/internal/common_reconciler_impl.h"  // IWYU pragma: export
