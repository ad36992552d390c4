// The ListerWatcher of one typed kind over a cluster client (the API server's RestClient, or a
// fake): lists page by page and watches with bookmarks and a server-side time-out, decoding
// every object through the model's codec.
#pragma once

#include <atomic>
#include <string>
#include <utility>

#include "kube/client/client.h"
#include "kube/client/typed.h"
#include "kube/runtime/cache/lister_watcher.h"

namespace kube::runtime {

template <typename T>
class RestListerWatcher final : public ListerWatcher<T> {
 public:
  // Lists and watches the objects of kind T in ns ("" for every namespace).
  explicit RestListerWatcher(kube::client::Client& client, std::string ns = {})
      : client_(client), namespace_(std::move(ns)) {}

  kelp::Result<ObjectList<T>> List(const ListOptions& options) override {
    typename kube::client::ObjectCodec<T>::List list;
    if (kelp::Error err = kube::client::List<T>(client_, namespace_, list, clientOptions(options))) {
      return err;
    }
    ObjectList<T> out;
    out.items.reserve(list.items.size());
    for (auto& item : list.items) {
      fillTypeMeta(item);
      out.items.push_back(std::move(item));
    }
    out.resourceVersion = std::move(list.metadata.resourceVersion);
    out.continue_ = std::move(list.metadata.continue_);
    return out;
  }

  // Objects of built-in kinds are read one by one from a protobuf answer. Once an object held a
  // field the model does not know, lists of this source ask for JSON, which keeps such fields:
  // the failed list is not repeated here, since its first objects were handed over already.
  kelp::Result<ObjectList<T>> ListEach(const ListOptions& options, const std::function<void(T&&)>& onItem) override {
    auto page = kube::client::ListEach<T>(
        client_, namespace_, clientOptions(options),
        [&onItem](T&& item) {
          fillTypeMeta(item);
          onItem(std::move(item));
        },
        !jsonOnly_);
    if (!page.ok()) {
      if (kube::api::ProtoUnknownField(page.error())) jsonOnly_ = true;
      return page.error();
    }
    ObjectList<T> out;
    out.resourceVersion = std::move(page->resourceVersion);
    out.continue_ = std::move(page->continue_);
    return out;
  }

  kelp::Error Watch(const ListOptions& options, const WatchHandler<T>& handler, std::stop_token stop) override {
    return kube::client::Watch<T>(
        client_, namespace_, clientOptions(options),
        [&](WatchEvent<T>&& event) {
          if (event.type != WatchEventType::kBookmark) fillTypeMeta(event.object);
          return handler(std::move(event));
        },
        stop);
  }

 private:
  // The server's default time-out stands for a time-out that is not positive.
  static ListOptions clientOptions(const ListOptions& o) {
    ListOptions c = o;
    if (c.timeoutSeconds && *c.timeoutSeconds <= 0) c.timeoutSeconds.reset();
    return c;
  }

  // List items come without apiVersion and kind; the cache hands out whole objects.
  static void fillTypeMeta(T& obj) {
    auto r = kube::client::ResourceOf<T>();
    if (obj.apiVersion.empty()) obj.apiVersion = r.ApiVersion();
    if (obj.kind.empty()) obj.kind = r.kind;
  }

  kube::client::Client& client_;
  std::atomic<bool> jsonOnly_{false};
  std::string namespace_;
};

}  // namespace kube::runtime
