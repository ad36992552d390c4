// The informer's thread-safe object store: objects by key, a namespace index and named indexes.
// One writer (the informer) and any number of readers. Objects are held as shared immutable
// values; readers that change what they read take a copy.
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

#include "kube/runtime/cache/object_key.h"
#include "utils/error/error.h"

namespace kube::runtime {

template <typename T>
class Store {
 public:
  using Ptr = std::shared_ptr<const T>;
  // Computes the values under which an object is found in an index (none, one or several).
  using IndexFunc = std::function<std::vector<std::string>(const T&)>;

  // Adds a named index and indexes the objects already stored. Fails when the name is taken.
  kelp::Error AddIndex(const std::string& name, IndexFunc fn) {
    std::unique_lock lock(mu_);
    if (indexFuncs_.contains(name)) return kelp::Error::New("index " + name + " already exists");
    auto& index = indices_[name];
    for (const auto& [key, obj] : items_) {
      for (auto& v : fn(*obj)) index[v].insert(key);
    }
    indexFuncs_.emplace(name, std::move(fn));
    return {};
  }

  // Stores obj under its key and returns the object it replaced, if any.
  Ptr Upsert(Ptr obj) {
    ObjectKey key = KeyOf(*obj);
    std::unique_lock lock(mu_);
    Ptr old;
    if (auto it = items_.find(key); it != items_.end()) {
      old = it->second;
      unindex(key, *old);
      it->second = obj;
    } else {
      items_.emplace(key, obj);
    }
    index(key, *obj);
    return old;
  }

  // Removes the object with this key and returns it, if it was stored.
  Ptr Remove(const ObjectKey& key) {
    std::unique_lock lock(mu_);
    auto it = items_.find(key);
    if (it == items_.end()) return nullptr;
    Ptr old = it->second;
    unindex(key, *old);
    items_.erase(it);
    return old;
  }

  // Replaces the whole content and returns the previous content.
  std::map<ObjectKey, Ptr> Replace(std::vector<Ptr> objects) {
    std::map<ObjectKey, Ptr> fresh;
    for (auto& o : objects) {
      ObjectKey key = KeyOf(*o);
      fresh[key] = std::move(o);
    }
    std::unique_lock lock(mu_);
    std::swap(items_, fresh);
    namespaces_.clear();
    for (auto& [name, values] : indices_) values.clear();
    for (const auto& [key, obj] : items_) index(key, *obj);
    return fresh;
  }

  Ptr Get(const ObjectKey& key) const {
    std::shared_lock lock(mu_);
    auto it = items_.find(key);
    return it == items_.end() ? nullptr : it->second;
  }

  // All objects of a namespace ("" for all namespaces), ordered by key.
  std::vector<Ptr> List(std::string_view namespace_ = {}) const {
    std::shared_lock lock(mu_);
    std::vector<Ptr> out;
    if (namespace_.empty()) {
      out.reserve(items_.size());
      for (const auto& [key, obj] : items_) out.push_back(obj);
      return out;
    }
    auto ns = namespaces_.find(std::string(namespace_));
    if (ns == namespaces_.end()) return out;
    for (const auto& key : ns->second) out.push_back(items_.at(key));
    return out;
  }

  // The objects found under value in the named index, ordered by key. Fails for an unknown index.
  kelp::Error ByIndex(const std::string& name, const std::string& value, std::vector<Ptr>& out) const {
    std::shared_lock lock(mu_);
    auto index = indices_.find(name);
    if (index == indices_.end()) return kelp::Error::New("index with name " + name + " does not exist");
    out.clear();
    if (auto keys = index->second.find(value); keys != index->second.end()) {
      for (const auto& key : keys->second) out.push_back(items_.at(key));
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
    namespaces_[key.namespace_].insert(key);
    for (const auto& [name, fn] : indexFuncs_) {
      for (auto& v : fn(obj)) indices_[name][v].insert(key);
    }
  }
  void unindex(const ObjectKey& key, const T& obj) {
    if (auto ns = namespaces_.find(key.namespace_); ns != namespaces_.end()) {
      ns->second.erase(key);
      if (ns->second.empty()) namespaces_.erase(ns);
    }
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
  std::map<ObjectKey, Ptr> items_;                                             // guarded by mu_
  std::map<std::string, std::set<ObjectKey>> namespaces_;                      // guarded by mu_
  std::map<std::string, IndexFunc> indexFuncs_;                                // guarded by mu_
  std::map<std::string, std::map<std::string, std::set<ObjectKey>>> indices_;  // guarded by mu_
};

}  // namespace kube::runtime
