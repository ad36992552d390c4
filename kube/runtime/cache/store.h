// The informer's thread-safe object store: objects by key (ordered by namespace, then name, so a
// namespace's objects form one range) and named indexes. One writer (the informer) and any
// number of readers. Objects are held packed (packing.h: API kinds as their JSON text) and
// handed out as fresh shared immutable values; readers that change what they read take a copy.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/error/error.h"
#include "kube/runtime/cache/object_key.h"
#include "kube/runtime/cache/packing.h"

namespace kube::runtime {

template <typename T>
class Store {
 public:
  using Ptr = std::shared_ptr<const T>;
  // Computes the values under which an object is found in an index (none, one or several).
  using IndexFunc = std::function<std::vector<std::string>(const T&)>;
  using Packed = typename Packing<T>::Packed;

  // One object made ready for Replace: packed, with its key and index values computed while
  // the decoded object is at hand, so that a long list need not keep decoded objects alive.
  struct Entry {
    ObjectKey key;
    std::string resourceVersion;
    Packed packed;
    std::map<std::string, std::vector<std::string>> indexValues;  // by index name
  };

  static Ptr Unpack(const Packed& packed) { return Packing<T>::Unpack(packed); }

  // Adds a named index and indexes the objects already stored. Fails when the name is taken.
  kelp::Error AddIndex(const std::string& name, IndexFunc fn) {
    std::unique_lock lock(mu_);
    if (indexFuncs_.contains(name)) return kelp::Error::New("index " + name + " already exists");
    auto& index = indices_[name];
    for (const auto& [key, packed] : items_) {
      for (auto& v : fn(*Unpack(packed))) index[v].insert(key);
    }
    indexFuncs_.emplace(name, std::move(fn));
    return {};
  }

  Entry MakeEntry(const Ptr& obj) const {
    Entry e{KeyOf(*obj), obj->metadata.resourceVersion, nullptr, {}};
    {
      std::shared_lock lock(mu_);
      for (const auto& [name, fn] : indexFuncs_) e.indexValues[name] = fn(*obj);
    }
    e.packed = Packing<T>::Pack(obj);
    return e;
  }

  // Stores obj under its key and returns the object it replaced, if any.
  Ptr Upsert(const Ptr& obj) {
    ObjectKey key = KeyOf(*obj);
    Packed packed = Packing<T>::Pack(obj);
    std::unique_lock lock(mu_);
    Ptr old;
    if (auto it = items_.find(key); it != items_.end()) {
      old = Unpack(it->second);
      unindex(key, *old);
      it->second = std::move(packed);
    } else {
      items_.emplace(key, std::move(packed));
    }
    index(key, *obj);
    return old;
  }

  // Removes the object with this key and returns it, if it was stored.
  Ptr Remove(const ObjectKey& key) {
    std::unique_lock lock(mu_);
    auto it = items_.find(key);
    if (it == items_.end()) return nullptr;
    Ptr old = Unpack(it->second);
    unindex(key, *old);
    items_.erase(it);
    return old;
  }

  // Replaces the whole content and returns the previous content, packed.
  std::map<ObjectKey, Packed> Replace(std::vector<Entry> entries) {
    std::map<ObjectKey, Packed> fresh;
    std::map<std::string, std::map<std::string, std::set<ObjectKey>>> indices;
    std::unique_lock lock(mu_);
    for (const auto& [name, fn] : indexFuncs_) indices[name];
    for (auto& e : entries) {
      for (const auto& [name, fn] : indexFuncs_) {
        auto known = e.indexValues.find(name);
        // An index added after the entry was made: compute it now.
        auto values = known != e.indexValues.end() ? std::move(known->second) : fn(*Unpack(e.packed));
        for (auto& v : values) indices[name][v].insert(e.key);
      }
      fresh[std::move(e.key)] = std::move(e.packed);
    }
    std::swap(items_, fresh);
    std::swap(indices_, indices);
    return fresh;
  }
  // The same for decoded objects.
  std::map<ObjectKey, Packed> Replace(const std::vector<Ptr>& objects) {
    std::vector<Entry> entries;
    entries.reserve(objects.size());
    for (const auto& o : objects) entries.push_back(MakeEntry(o));
    return Replace(std::move(entries));
  }

  Ptr Get(const ObjectKey& key) const {
    std::shared_lock lock(mu_);
    auto it = items_.find(key);
    return it == items_.end() ? nullptr : Unpack(it->second);
  }

  // All objects of a namespace ("" for all namespaces), ordered by key.
  std::vector<Ptr> List(std::string_view ns = {}) const {
    std::shared_lock lock(mu_);
    std::vector<Ptr> out;
    if (ns.empty()) {
      out.reserve(items_.size());
      for (const auto& [key, packed] : items_) out.push_back(Unpack(packed));
      return out;
    }
    for (auto it = items_.lower_bound(ObjectKey{std::string(ns), ""}); it != items_.end() && it->first.namespace_ == ns;
         ++it) {
      out.push_back(Unpack(it->second));
    }
    return out;
  }

  // The objects found under value in the named index, ordered by key. Fails for an unknown index.
  kelp::Error ByIndex(const std::string& name, const std::string& value, std::vector<Ptr>& out) const {
    std::shared_lock lock(mu_);
    auto index = indices_.find(name);
    if (index == indices_.end()) return kelp::Error::New("index with name " + name + " does not exist");
    out.clear();
    if (auto keys = index->second.find(value); keys != index->second.end()) {
      for (const auto& key : keys->second) out.push_back(Unpack(items_.at(key)));
    }
    return {};
  }

  size_t Size() const {
    std::shared_lock lock(mu_);
    return items_.size();
  }

 private:
  // Both require mu_ held exclusively.
  void index(const ObjectKey& key, const T& obj) {
    for (const auto& [name, fn] : indexFuncs_) {
      for (auto& v : fn(obj)) indices_[name][v].insert(key);
    }
  }
  void unindex(const ObjectKey& key, const T& obj) {
    for (const auto& [name, fn] : indexFuncs_) {
      auto& index = indices_[name];
      for (auto& v : fn(obj)) {
        if (auto it = index.find(v); it != index.end()) {
          it->second.erase(key);
          if (it->second.empty()) index.erase(it);
        }
      }
    }
  }

  mutable std::shared_mutex mu_;
  std::map<ObjectKey, Packed> items_;                                          // guarded by mu_
  std::map<std::string, IndexFunc> indexFuncs_;                                // guarded by mu_
  std::map<std::string, std::map<std::string, std::set<ObjectKey>>> indices_;  // guarded by mu_
};

}  // namespace kube::runtime
