// OwnWrites remembers this client's latest writes until the cache has seen them, so that a read
// from the cache can tell when it would answer with a state that the client itself already
// replaced. A reconcile started by one event while the watch event of its own previous write is
// still on its way would otherwise act on that old state again: a second update that the API
// server refuses as a conflict, or a patch, create or delete that changes nothing.
//
//   writes.Wrote(key, "41", "42");                 // an update of key from version 41 to 42
//   writes.Stale(key, {.exists = true, .version = "41"});  // true: the cache is behind
//   writes.Stale(key, {.exists = true, .version = "42"});  // false, and key is forgotten
//
// Entries are forgotten once the cache has caught up (or moved past them), and at the latest
// after `keep`. Thread-safe.
#pragma once

#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

namespace kube::runtime {

class OwnWrites {
 public:
  // What a cache holds under one key.
  struct CachedState {
    bool exists = false;
    std::string_view version;  // resourceVersion
    std::string_view uid;
  };

  explicit OwnWrites(std::chrono::steady_clock::duration keep = std::chrono::seconds(30)) : keep_(keep) {}

  // An update or patch changed key from version before to version after. Nothing is kept
  // when the write changed nothing (after == before) or the versions are unknown.
  void Wrote(const std::string& key, std::string before, const std::string& after);
  // key was created.
  void Created(const std::string& key);
  // The object with this uid was deleted (or its deletion started).
  void Deleted(const std::string& key, std::string uid);

  // Whether the cached state of key is one that this client's own write replaced. When it is
  // not, what was kept of key is forgotten.
  bool Stale(const std::string& key, const CachedState& cached);
  // Forgets key (the caller stops waiting for the cache).
  void Forget(const std::string& key);

 private:
  enum class Kind { kUpdated, kCreated, kDeleted };
  struct Write {
    Kind kind;
    std::string replaced;  // kUpdated: the version replaced; kDeleted: the uid deleted
    std::chrono::steady_clock::time_point at;
  };
  void put(const std::string& key, Write w);  // requires mu_

  const std::chrono::steady_clock::duration keep_;
  std::mutex mu_;
  std::map<std::string, Write, std::less<>> writes_;  // guarded by mu_
};

}  // namespace kube::runtime
