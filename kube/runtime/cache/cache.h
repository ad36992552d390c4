// The shared cache: one informer per kind, created on first use and run by the cache, whose
// stores answer every read of the controllers. Objects are stored without their managedFields.
//
//   Cache cache(restClient, {.log = log});
//   cache.IndexField<corev1::Pod>(".metadata.controller", ownerName);
//   // run cache.Start(stop) on a thread; cache.AwaitReady(stop) waits for the first sync
//   corev1::Pod pod;
//   if (auto err = cache.Get({"default", "web"}, pod); kube::client::IsNotFound(err)) ...
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <typeindex>
#include <vector>

#include "base/clock/clock.h"
#include "base/error/result.h"
#include "base/log/logger.h"
#include "base/runnable.h"
#include "kube/api/label_selector.h"
#include "kube/api/status_error.h"
#include "kube/client/client.h"
#include "kube/client/typed.h"
#include "kube/runtime/cache/informer.h"
#include "kube/runtime/cache/rest_lister_watcher.h"

namespace kube::runtime {

struct CacheOptions {
  log::Logger log;
  Clock* clock = nullptr;  // nullptr: the real clock
  std::chrono::steady_clock::duration resyncPeriod = std::chrono::hours(10);
  std::string namespace_;    // "" watches every namespace
  InformerOptions informer;  // further informer settings (clock, log and resync are set here)
};

// The error of a read for an object the cache does not hold: the API server's NotFound.
kelp::Error CacheNotFound(const kube::client::ResourceInfo& r, std::string_view name);

class Cache final : public Runnable {
 public:
  Cache(kube::client::Client& client, CacheOptions options);
  ~Cache() override;
  Cache(const Cache&) = delete;
  Cache& operator=(const Cache&) = delete;

  // The informer of kind T, created when first asked for; when the cache runs already, the new
  // informer starts at once.
  template <typename T>
  Informer<T>& GetInformer() {
    std::lock_guard lock(mu_);
    auto& slot = informers_[std::type_index(typeid(T))];
    if (!slot) {
      auto entry = std::make_unique<Entry<T>>(client_, options_);
      slot = std::move(entry);
      if (running_) startLocked(*slot);
    }
    return static_cast<Entry<T>&>(*slot).informer;
  }

  // Reads the object with this key into out (a copy). NotFound when the cache does not hold it;
  // an error when the cache is not running or the kind's informer has not synchronised.
  template <typename T>
  kelp::Error Get(const ObjectKey& key, T& out) {
    Informer<T>* informer = nullptr;
    if (kelp::Error err = readable<T>(informer)) return err;
    auto obj = informer->store().Get(key);
    if (!obj) return CacheNotFound(kube::client::ResourceOf<T>(), key.name);
    out = *obj;
    return {};
  }

  // Lists the objects of kind T in ns ("" for all) whose labels match selector, ordered by
  // namespace and name, into out (T's list type; copies).
  template <typename T>
  kelp::Error List(typename kube::client::ObjectCodec<T>::List& out, std::string_view ns = {},
                   const kube::client::labels::Selector& selector = {}) {
    Informer<T>* informer = nullptr;
    if (kelp::Error err = readable<T>(informer)) return err;
    out.items.clear();
    out.items.MakeNonNull();
    for (const auto& obj : informer->store().List(ns)) {
      if (selector.Matches(obj->metadata.labels)) out.items.push_back(*obj);
    }
    out.metadata.resourceVersion = informer->LastResourceVersion();
    return {};
  }

  // The objects of kind T whose index name holds value (copies).
  template <typename T>
  kelp::Error ByIndex(const std::string& name, const std::string& value, std::vector<T>& out) {
    Informer<T>* informer = nullptr;
    if (kelp::Error err = readable<T>(informer)) return err;
    std::vector<std::shared_ptr<const T>> found;
    if (kelp::Error err = informer->store().ByIndex(name, value, found)) return err;
    out.clear();
    for (const auto& obj : found) out.push_back(*obj);
    return {};
  }

  // Adds a named index over kind T (creating its informer). Fails when the name is taken.
  template <typename T>
  kelp::Error IndexField(const std::string& name, std::function<std::vector<std::string>(const T&)> extract) {
    return GetInformer<T>().store().AddIndex(name, std::move(extract));
  }

  // Blocks until every informer created so far has synchronised, or stop. Returns whether they
  // did.
  bool WaitForCacheSync(std::stop_token stop);

  // Runs the informers until stop is requested.
  kelp::Error Start(std::stop_token stop) override;
  // Waits until the cache runs and every informer has synchronised once, or for stop.
  kelp::Error AwaitReady(std::stop_token stop) override;

 private:
  struct EntryBase {
    virtual ~EntryBase() = default;
    virtual void Run(std::stop_token stop) = 0;
    virtual bool WaitForSync(std::chrono::steady_clock::duration timeout, std::stop_token stop) = 0;
    std::jthread thread;
  };

  template <typename T>
  struct Entry final : EntryBase {
    Entry(kube::client::Client& client, const CacheOptions& o)
        : informer(std::make_unique<RestListerWatcher<T>>(client, o.namespace_), informerOptions(o)) {
      // Nobody reads managedFields; dropping them saves much of the memory.
      informer.SetTransform([](T& obj) { obj.metadata.managedFields.SetNull(); });
    }
    void Run(std::stop_token stop) override {
      auto started = std::chrono::steady_clock::now();
      std::jthread syncTimer([this, started](std::stop_token s) {
        if (informer.WaitForSync(std::chrono::hours(24 * 365), s)) {
          observeSync(kube::client::ResourceOf<T>().kind, std::chrono::steady_clock::now() - started);
        }
      });
      (void)informer.Run(stop);
    }
    bool WaitForSync(std::chrono::steady_clock::duration timeout, std::stop_token stop) override {
      return informer.WaitForSync(timeout, stop);
    }
    Informer<T> informer;
  };

  static InformerOptions informerOptions(const CacheOptions& o) {
    InformerOptions i = o.informer;
    i.clock = o.clock;
    i.log = o.log;
    i.resyncPeriod = o.resyncPeriod;
    return i;
  }
  static void observeSync(const std::string& kind, std::chrono::steady_clock::duration took);

  template <typename T>
  kelp::Error readable(Informer<T>*& informer) {
    informer = &GetInformer<T>();
    if (!isRunning()) return kelp::Error::New("the cache is not started, can not read objects");
    if (!informer->HasSynced() && !informer->WaitForSync(std::chrono::minutes(2), stop_.get_token())) {
      return kelp::Errorf("timed out waiting for the cache of {} to sync", kube::client::ResourceOf<T>().kind);
    }
    return {};
  }
  bool isRunning() const;
  void startLocked(EntryBase& entry);  // needs mu_

  kube::client::Client& client_;
  const CacheOptions options_;
  std::stop_source stop_;  // stops the informers
  mutable std::mutex mu_;
  std::condition_variable_any startedCv_;
  bool running_ = false;                                             // guarded by mu_
  std::map<std::type_index, std::unique_ptr<EntryBase>> informers_;  // guarded by mu_
};

}  // namespace kube::runtime
