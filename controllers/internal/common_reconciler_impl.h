// The template definitions of CommonReconciler's guarded operations (included by
// controllers/common_reconciler.h; do not include directly).
#pragma once

#include <fmt/format.h>

#include <string>
#include <utility>
#include <vector>

#include "kube/api/compare.h"
#include "kube/api/json.h"
#include "utils/error/object_error.h"
#include "utils/object/identifiers.h"

namespace kelp::controllers {

namespace internal {

// "<kind> <namespace>/<display name>", the text that names an object in log entries.
inline std::string ResourceText(const kelp::object::ObjectIdentifiers& id) {
  return fmt::format("{} {}", id.kind, kelp::object::NamespacedDisplayName(id));
}

// Traces "contents" for msg on entry, rendering the object only when trace is on.
template <typename T>
void TraceContents(const kelp::log::Entry& entry, std::string_view msg, const T& obj) {
  // Checked up front because rendering a whole object is wasted work when the entry would be
  // dropped.
  if (!entry.logger().IsLevelEnabled(kelp::log::Level::kTrace)) return;
  entry.WithField("contents", kube::api::Contents(obj)).Trace(msg);
}

}  // namespace internal

template <typename T>
kelp::Error CommonReconciler::GetWithCopy(std::stop_token, const kube::runtime::ObjectKey& key, T& obj, T& copy) {
  if (kelp::Error err = Client->Get(key, obj)) return err;
  // The copy is taken before the caller edits obj; Update and UpdateStatus later compare against
  // it to find what changed.
  copy = obj;
  return {};
}

template <typename T>
kelp::Error CommonReconciler::Create(std::stop_token, T& obj, T& copy) {
  // The lookup runs when both fields are empty; an object with either one set is sent as it is. It
  // comes before Identifiers so that the log entry and a later error can name the kind.
  if (obj.apiVersion.empty() && obj.kind.empty()) {
    auto gvk = getGroupVersionKind(obj);
    if (!gvk.ok()) return kelp::Errorf("GroupVersionKind empty and {}: {}", gvk.error(), kube::api::Encode(obj));
    kube::api::SetGroupVersionKind(obj, *gvk);
  }
  auto id = kelp::object::Identifiers(obj);
  if (id.err) return id.err;
  kelp::log::Entry entry = Log.WithField("resource", internal::ResourceText(id));
  entry.Info("create resource");
  internal::TraceContents(entry, "create resource", obj);
  // Comes after the logging, so a dry run shows what would be created; copy is not touched.
  if (DryRun) return {};
  if (kelp::Error err = Client->Create(obj)) return kelp::NewObjectError("unable to create", obj, err);
  copy = obj;
  return {};
}

namespace internal {

// Update and UpdateStatus: write (through the given client call) when obj differs from copy.
template <typename T, typename Write>
kelp::Error GuardedUpdate(const CommonReconciler& r, T& obj, T& copy, std::string_view msg, std::string_view failure,
                          Write write) {
  auto id = kelp::object::Identifiers(obj);
  if (id.err) return id.err;
  // The whole objects are compared, whichever of the two writes is asked for: a label change alone
  // also makes UpdateStatus log and write.
  std::vector<std::string> diff = kube::api::Compare(obj, copy);
  if (diff.empty()) return {};
  kelp::log::Entry entry = r.Log.WithField("resource", ResourceText(id));
  entry.WithField("diff", diff).Info(msg);
  TraceContents(entry, msg, obj);
  if (r.DryRun) return {};
  // On failure copy keeps its old state, so the next attempt finds the same difference and tries
  // again.
  if (kelp::Error err = write(obj)) return kelp::NewObjectError(failure, obj, err);
  // Taken after the write, so copy also holds what the server changed in obj, such as a new
  // resourceVersion.
  copy = obj;
  return {};
}

}  // namespace internal

template <typename T>
kelp::Error CommonReconciler::Update(std::stop_token, T& obj, T& copy) {
  return internal::GuardedUpdate(*this, obj, copy, "update resource", "unable to update",
                                 [this](T& o) { return Client->Update(o); });
}

template <typename T>
kelp::Error CommonReconciler::UpdateStatus(std::stop_token, T& obj, T& copy) {
  // After a successful Update with the same pair, obj and copy are equal, and this call sends
  // nothing.
  return internal::GuardedUpdate(*this, obj, copy, "update resource status", "unable to update status",
                                 [this](T& o) { return Client->UpdateStatus(o); });
}

template <typename T>
kelp::Error CommonReconciler::Delete(std::stop_token, T& obj, kube::runtime::DeleteOptions options) {
  auto id = kelp::object::Identifiers(obj);
  if (id.err) return id.err;
  Log.WithField("resource", internal::ResourceText(id)).Info("delete resource");
  if (DryRun) return {};
  // A precondition set by the caller wins. With no UID on either side the field stays empty, and
  // the delete goes by name alone.
  if (options.preconditionUid.empty()) options.preconditionUid = id.uid;
  if (kelp::Error err = Client->Delete(obj, options)) return kelp::NewObjectError("unable to delete", obj, err);
  return {};
}

template <typename T>
kelp::Error CommonReconciler::Upsert(std::stop_token stop, T& obj, T& copy) {
  auto id = kelp::object::Identifiers(obj);
  if (id.err) return id.err;
  // The server assigns the UID, so an empty one means that obj was neither read nor created yet.
  // In a dry run Create leaves it empty, and a repeated Upsert takes the create path again.
  if (!id.uid.empty()) return Update(stop, obj, copy);
  return Create(stop, obj, copy);
}

template <typename T>
kelp::Result<kube::api::GroupVersionKind> CommonReconciler::getGroupVersionKind(const T& obj) const {
  if (!Scheme) return errNoGroupVersionKindFound;
  auto kinds = Scheme->ObjectKinds(obj);
  // A failure of the lookup itself is passed on unchanged; the two errors below cover a lookup
  // that worked but did not give exactly one kind.
  if (!kinds.ok()) return kinds.error();
  if (kinds->empty()) return errNoGroupVersionKindFound;
  if (kinds->size() > 1) return errMultipleGroupVersionKindFound;
  return kinds->front();
}

}  // namespace kelp::controllers
