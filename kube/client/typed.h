// Operations on typed API objects, thin templates over Client and the object model's codec.
// Every write sends the object and writes the server's answer back into it (uid,
// resourceVersion, defaults); reads fill the given object. Errors are the Client's, unwrapped,
// so callers can test their kind (IsNotFound, IsConflict, ...) and add their own context.
//
//   corev1::Pod pod;
//   if (auto err = Get(client, "default", "web", pod); IsNotFound(err)) ...
//   pod.metadata.labels["tier"] = "a";
//   err = Update(client, pod);   // pod now carries the new resourceVersion
#pragma once

#include <atomic>
#include <boost/json.hpp>
#include <functional>
#include <stop_token>
#include <string>
#include <string_view>

#include "kube/client/client.h"
#include "kube/client/merge_patch.h"
#include "kube/client/object_codec.h"

namespace kube::client {

template <typename T>
ResourceInfo ResourceOf() {
  return ObjectCodec<T>::Resource();
}

namespace internal {

template <typename T>
kelp::Error DecodeInto(const kelp::Result<boost::json::value>& answer, T& out) {
  if (!answer.ok()) return answer.error();
  auto decoded = ObjectCodec<T>::Decode(*answer);
  if (!decoded.ok()) {
    return kelp::Errorf("unable to decode {}: {}", ObjectCodec<T>::Resource().kind, decoded.error());
  }
  out = *std::move(decoded);
  return {};
}

// The object as sent: apiVersion and kind filled in from the kind information when empty.
template <typename T>
boost::json::value EncodeForWrite(T& object) {
  ResourceInfo r = ObjectCodec<T>::Resource();
  if (object.apiVersion.empty()) object.apiVersion = r.ApiVersion();
  if (object.kind.empty()) object.kind = r.kind;
  return ObjectCodec<T>::Encode(object);
}

}  // namespace internal

// Reads the object ns/name into out (out is untouched on error).
template <typename T>
kelp::Error Get(Client& client, std::string_view ns, std::string_view name, T& out) {
  return internal::DecodeInto(client.Get(ResourceOf<T>(), ns, name), out);
}

namespace internal {

template <typename T>
concept ListsInProtobuf = requires { requires ObjectCodec<T>::kListsInProtobuf; };

// A list asked for in protobuf (or JSON where the server has no protobuf form). When the
// protobuf answer holds a field the model does not know, the list is asked for again in JSON,
// which keeps such fields as unknown members.
template <typename T>
kelp::Error ListPreferringProtobuf(Client& client, std::string_view ns, typename ObjectCodec<T>::List& out,
                                   const ListOptions& options) {
  using Codec = ObjectCodec<T>;
  auto answer = client.ListRaw(Codec::Resource(), ns, options, kProtobufOrJSON);
  if (!answer.ok()) return answer.error();
  auto list = Codec::DecodeList(*answer);
  if (!list.ok() && kube::api::ProtoUnknownField(list.error())) {
    answer = client.ListRaw(Codec::Resource(), ns, options, kJSONMediaType);
    if (!answer.ok()) return answer.error();
    list = Codec::DecodeList(*answer);
  }
  if (!list.ok()) {
    return kelp::Errorf("unable to decode {}: {}", Codec::Resource().kind, list.error());
  }
  out = *std::move(list);
  return {};
}

}  // namespace internal

// Lists the objects of kind T in ns ("" for all namespaces) into out (T's list type). Built-in
// kinds are listed in protobuf.
template <typename T>
kelp::Error List(Client& client, std::string_view ns, typename ObjectCodec<T>::List& out,
                 const ListOptions& options = {}) {
  using L = typename ObjectCodec<T>::List;
  if constexpr (internal::ListsInProtobuf<T>) {
    return internal::ListPreferringProtobuf<T>(client, ns, out, options);
  } else {
    return internal::DecodeInto<L>(client.List(ResourceOf<T>(), ns, options), out);
  }
}

// Where a list read by ListEach stands: its version and the continue token of the next page.
struct ListPage {
  std::string resourceVersion;
  std::string continue_;
};

// Lists the objects of kind T in ns as List does, handing each item to onItem as it is decoded:
// a protobuf answer is never held decoded whole, however long the list. preferProtobuf false
// asks for JSON only (for objects that hold fields the model does not know). When an item of a
// protobuf answer does not decode, the items before it have been handed over.
template <typename T>
kelp::Result<ListPage> ListEach(Client& client, std::string_view ns, const ListOptions& options,
                                const std::function<void(T&&)>& onItem, bool preferProtobuf = true) {
  using Codec = ObjectCodec<T>;
  typename Codec::List list;
  if constexpr (internal::ListsInProtobuf<T>) {
    auto answer = client.ListRaw(Codec::Resource(), ns, options, preferProtobuf ? kProtobufOrJSON : kJSONMediaType);
    if (!answer.ok()) return answer.error();
    if (answer->contentType == kProtobufMediaType) {
      auto meta = kube::api::DecodeProtoListEach<typename Codec::List>(answer->body, onItem);
      if (!meta.ok()) return kelp::Errorf("unable to decode {}: {}", Codec::Resource().kind, meta.error());
      return ListPage{std::move(meta->resourceVersion), std::move(meta->continue_)};
    }
    auto decoded = Codec::DecodeList(*answer);
    if (!decoded.ok()) return kelp::Errorf("unable to decode {}: {}", Codec::Resource().kind, decoded.error());
    list = *std::move(decoded);
  } else {
    if (kelp::Error err = List<T>(client, ns, list, options)) return err;
  }
  for (auto& item : list.items) onItem(std::move(item));
  return ListPage{std::move(list.metadata.resourceVersion), std::move(list.metadata.continue_)};
}

// Creates the object in its metadata's namespace and writes the stored object back.
template <typename T>
kelp::Error Create(Client& client, T& object, const WriteOptions& options = {}) {
  boost::json::value body = internal::EncodeForWrite(object);
  return internal::DecodeInto(client.Create(ResourceOf<T>(), object.metadata.namespace_, body, options), object);
}

// Replaces the object (its resourceVersion guards against lost updates: Conflict when stale).
template <typename T>
kelp::Error Update(Client& client, T& object, const WriteOptions& options = {}) {
  boost::json::value body = internal::EncodeForWrite(object);
  return internal::DecodeInto(
      client.Update(ResourceOf<T>(), object.metadata.namespace_, object.metadata.name, body, {}, options), object);
}

// Replaces the object's status through the status subresource; only the status is stored.
template <typename T>
kelp::Error UpdateStatus(Client& client, T& object, const WriteOptions& options = {}) {
  boost::json::value body = internal::EncodeForWrite(object);
  return internal::DecodeInto(
      client.Update(ResourceOf<T>(), object.metadata.namespace_, object.metadata.name, body, "status", options),
      object);
}

// Sends a patch document of the given content type for the object and writes the answer back.
template <typename T>
kelp::Error Patch(Client& client, T& object, std::string_view contentType, std::string_view patch,
                  const WriteOptions& options = {}) {
  return internal::DecodeInto(
      client.Patch(ResourceOf<T>(), object.metadata.namespace_, object.metadata.name, contentType, patch, {}, options),
      object);
}

// Sends the JSON merge patch that turns original into object, and writes the answer back.
template <typename T>
kelp::Error MergePatchFrom(Client& client, T& object, const T& original, const WriteOptions& options = {}) {
  boost::json::value patch = CreateMergePatch(ObjectCodec<T>::Encode(original), ObjectCodec<T>::Encode(object));
  return Patch(client, object, kMergePatchContentType, boost::json::serialize(patch), options);
}

// Deletes the object (default options: the server's grace period and propagation).
template <typename T>
kelp::Error Delete(Client& client, const T& object, const DeleteOptions& options = {}) {
  auto answer = client.Delete(ResourceOf<T>(), object.metadata.namespace_, object.metadata.name, options);
  return answer.ok() ? kelp::Error() : answer.error();
}

// Deletes every object of kind T in ns that the list options select.
template <typename T>
kelp::Error DeleteAllOf(Client& client, std::string_view ns, const ListOptions& listOptions,
                        const DeleteOptions& options = {}) {
  return client.DeleteAllOf(ResourceOf<T>(), ns, listOptions, options);
}

// One watch event with its object decoded as T.
template <typename T>
using TypedWatchEvent = kube::api::WatchEvent<T>;

namespace internal {

// Set once a protobuf watch of T met an object with a field the model does not know: from then
// on this process watches T in JSON, which keeps such fields, rather than meeting it again.
template <typename T>
std::atomic<bool>& WatchesInJSON() {
  static std::atomic<bool> flag{false};
  return flag;
}

// Delivers one decoded event; false (with err set) when it did not decode.
template <typename T>
bool DeliverWatchEvent(WatchEventType type, kelp::Result<T>&& decoded, kelp::Error& err,
                       const std::function<bool(TypedWatchEvent<T>&&)>& handler) {
  if (!decoded.ok()) {
    err = kelp::Errorf("unable to decode {} watch event: {}", ObjectCodec<T>::Resource().kind, decoded.error());
    return false;
  }
  return handler(TypedWatchEvent<T>{type, *std::move(decoded)});
}

template <typename T>
kelp::Error WatchJSON(Client& client, std::string_view ns, const ListOptions& options,
                      const std::function<bool(TypedWatchEvent<T>&&)>& handler, std::stop_token stop) {
  kelp::Error decodeErr;
  kelp::Error err = client.Watch(
      ResourceOf<T>(), ns, options,
      [&](WatchEvent&& e) {
        return DeliverWatchEvent<T>(e.type, ObjectCodec<T>::Decode(e.object), decodeErr, handler);
      },
      stop);
  return decodeErr ? decodeErr : err;
}

// A watch asked for in protobuf frames (or JSON where the server has no protobuf form). At an
// object with a field the model does not know, the watch goes on in JSON from the last
// resource version it delivered, so nothing is lost or delivered twice.
template <typename T>
kelp::Error WatchPreferringProtobuf(Client& client, std::string_view ns, const ListOptions& options,
                                    const std::function<bool(TypedWatchEvent<T>&&)>& handler, std::stop_token stop) {
  using Codec = ObjectCodec<T>;
  if (WatchesInJSON<T>().load(std::memory_order_relaxed)) {
    return WatchJSON<T>(client, ns, options, handler, stop);
  }
  kelp::Error decodeErr;
  bool toJSON = false;
  std::string lastVersion = options.resourceVersion;
  kelp::Error err = client.WatchRaw(
      Codec::Resource(), ns, options, kProtobufWatchOrJSON,
      [&](RawWatchEvent&& e) {
        auto decoded = e.protobuf.empty() ? Codec::Decode(e.object) : Codec::DecodeProto(e.protobuf);
        if (!decoded.ok() && !e.protobuf.empty() && kube::api::ProtoUnknownField(decoded.error())) {
          WatchesInJSON<T>().store(true, std::memory_order_relaxed);
          toJSON = true;
          return false;
        }
        if (decoded.ok()) lastVersion = decoded->metadata.resourceVersion;
        return DeliverWatchEvent<T>(e.type, std::move(decoded), decodeErr, handler);
      },
      stop);
  if (decodeErr) return decodeErr;
  if (!toJSON || stop.stop_requested()) return err;
  ListOptions rest = options;
  rest.resourceVersion = std::move(lastVersion);
  return WatchJSON<T>(client, ns, rest, handler, stop);
}

}  // namespace internal

// Watches objects of kind T in ns, decoding each event as it arrives. An event that does not
// decode as T ends the watch with an error. Built-in kinds are watched in protobuf.
template <typename T>
kelp::Error Watch(Client& client, std::string_view ns, const ListOptions& options,
                  const std::function<bool(TypedWatchEvent<T>&&)>& handler, std::stop_token stop = {}) {
  if constexpr (internal::ListsInProtobuf<T>) {
    return internal::WatchPreferringProtobuf<T>(client, ns, options, handler, stop);
  } else {
    return internal::WatchJSON<T>(client, ns, options, handler, stop);
  }
}

}  // namespace kube::client
