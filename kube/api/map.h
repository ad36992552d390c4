// Map<V>: the value of a JSON object member with string keys (labels, annotations, resource
// lists). Entries are kept sorted by key in a flat vector, which is compact for the small maps of
// API objects and gives the key order Kubernetes writes. Like Go's maps it tells a null map from
// an empty one: a default-constructed map is null until an entry is added or MakeNonNull() runs.
// The null state costs no space: a null map owns no storage, an empty non-null one keeps room
// for one entry.
#pragma once

#include <algorithm>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kube::api {

template <typename V>
class Map {
 public:
  using value_type = std::pair<std::string, V>;
  using Entries = std::vector<value_type>;
  using iterator = typename Entries::iterator;
  using const_iterator = typename Entries::const_iterator;

  Map() noexcept = default;
  Map(std::initializer_list<value_type> entries) {
    MakeNonNull();
    for (const auto& e : entries) insert_or_assign(e.first, e.second);
  }
  Map(const Map& o) : entries_(o.entries_) {
    if (!o.IsNull()) MakeNonNull();
  }
  Map(Map&&) noexcept = default;
  Map& operator=(const Map& o) {
    if (this == &o) return *this;
    if (o.IsNull()) {
      SetNull();
    } else {
      entries_ = o.entries_;
      MakeNonNull();
    }
    return *this;
  }
  Map& operator=(Map&&) noexcept = default;

  static Map Empty() {
    Map m;
    m.MakeNonNull();
    return m;
  }

  bool IsNull() const noexcept { return entries_.capacity() == 0; }
  void MakeNonNull() {
    if (entries_.capacity() == 0) entries_.reserve(1);
  }
  void SetNull() noexcept {
    Entries none;
    entries_.swap(none);
  }

  bool empty() const noexcept { return entries_.empty(); }
  std::size_t size() const noexcept { return entries_.size(); }
  iterator begin() noexcept { return entries_.begin(); }
  iterator end() noexcept { return entries_.end(); }
  const_iterator begin() const noexcept { return entries_.begin(); }
  const_iterator end() const noexcept { return entries_.end(); }
  void clear() noexcept { entries_.clear(); }
  void reserve(std::size_t n) { entries_.reserve(n); }

  iterator find(std::string_view key) {
    auto i = lower(key);
    return i < entries_.size() && entries_[i].first == key ? begin() + i : end();
  }
  const_iterator find(std::string_view key) const {
    auto i = lower(key);
    return i < entries_.size() && entries_[i].first == key ? begin() + i : end();
  }
  bool contains(std::string_view key) const { return find(key) != end(); }
  std::size_t count(std::string_view key) const { return contains(key) ? 1 : 0; }

  // The value of key; a default value is inserted when key is missing.
  V& operator[](std::string_view key) {
    auto i = lower(key);
    if (i == entries_.size() || entries_[i].first != key) {
      entries_.emplace(begin() + i, std::string(key), V{});
    }
    return entries_[i].second;
  }
  // Precondition: key is present.
  const V& at(std::string_view key) const { return find(key)->second; }

  V& insert_or_assign(std::string_view key, V value) {
    V& slot = (*this)[key];
    slot = std::move(value);
    return slot;
  }
  // Inserts key when missing; returns whether it did.
  bool insert(std::string_view key, V value) {
    auto i = lower(key);
    if (i < entries_.size() && entries_[i].first == key) return false;
    entries_.emplace(begin() + i, std::string(key), std::move(value));
    return true;
  }
  std::size_t erase(std::string_view key) {
    auto it = find(key);
    if (it == entries_.end()) return 0;
    entries_.erase(it);
    return 1;
  }

  // Appends an entry whose key sorts after every present key (used by the decoder, which sees
  // keys in document order and falls back to a sorted insert otherwise).
  void AppendOrInsert(std::string_view key, V value) {
    if (entries_.empty() || entries_.back().first < key) {
      entries_.emplace_back(std::string(key), std::move(value));
    } else {
      insert_or_assign(key, std::move(value));
    }
  }

  // The decoder's path: the value of key, reset to the zero value and inserted when missing.
  // Keys usually arrive sorted, so the entry is appended. storedKey views the map's copy of the
  // key until the next insertion.
  V& DecodeSlot(std::string_view key, std::string_view& storedKey) {
    std::size_t i = entries_.size();
    if (entries_.empty() || entries_.back().first < key) {
      entries_.emplace_back(std::string(key), V{});
    } else {
      i = lower(key);
      if (i < entries_.size() && entries_[i].first == key) {
        entries_[i].second = V{};
      } else {
        entries_.emplace(begin() + i, std::string(key), V{});
      }
    }
    storedKey = entries_[i].first;
    return entries_[i].second;
  }
  // Gives back spare capacity; an empty map keeps its null state.
  void ShrinkToFit() {
    if (!entries_.empty()) entries_.shrink_to_fit();
  }

  friend bool operator==(const Map& a, const Map& b) {
    return a.IsNull() == b.IsNull() && a.entries_ == b.entries_;
  }

 private:
  std::size_t lower(std::string_view key) const {
    auto it = std::lower_bound(entries_.begin(), entries_.end(), key,
                               [](const value_type& e, std::string_view k) { return e.first < k; });
    return static_cast<std::size_t>(it - entries_.begin());
  }

  Entries entries_;
};

}  // namespace kube::api
