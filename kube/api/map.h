// Map<V>: the value of a JSON object member with string keys (labels, annotations, resource
// lists). Entries are kept sorted by key in a flat vector, which is compact for the small maps of
// API objects and gives the key order Kubernetes writes. Like Go's maps it tells a null map from
// an empty one: a default-constructed map is null until an entry is added or MakeNonNull() runs.
// The null state costs no space: a null map owns no storage, an empty non-null one keeps room
// for one entry.
#pragma once

#include <algorithm>
#include <initializer_list>
#include <iterator>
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

  // The decoder's path: a fresh zero value for key, appended whatever the key's order, so that
  // decoding n keys costs O(n) appends however the document orders them. storedKey views the
  // map's copy of the key until the next insertion. Until FinishDecode() runs the entries may be
  // out of order or repeat a key; the decoder calls it when the object ends (or is abandoned).
  V& DecodeSlot(std::string_view key, std::string_view& storedKey) {
    auto& e = entries_.emplace_back(std::string(key), V{});
    storedKey = e.first;
    return e.second;
  }
  // Restores the order after decoding: sorts by key when the document did not (O(n log n), the
  // usual sorted document costs one O(n) check) and keeps the last of repeated keys, as
  // decoding a repeated JSON member does. Then gives back spare capacity; an empty map keeps its
  // null state.
  void FinishDecode() {
    const auto keyLess = [](const value_type& a, const value_type& b) { return a.first < b.first; };
    const auto outOfOrder = [](const value_type& a, const value_type& b) { return !(a.first < b.first); };
    if (std::adjacent_find(entries_.begin(), entries_.end(), outOfOrder) != entries_.end()) {
      std::stable_sort(entries_.begin(), entries_.end(), keyLess);
      // Among equal keys the last one decoded wins: move it over the first of its run.
      auto out = entries_.begin();
      for (auto it = entries_.begin(); it != entries_.end();) {
        auto last = it;
        while (std::next(last) != entries_.end() && std::next(last)->first == it->first) ++last;
        if (out != last) *out = std::move(*last);
        ++out;
        it = std::next(last);
      }
      entries_.erase(out, entries_.end());
    }
    ShrinkToFit();
  }
  // Gives back spare capacity; an empty map keeps its null state.
  void ShrinkToFit() {
    if (!entries_.empty()) entries_.shrink_to_fit();
  }

  friend bool operator==(const Map& a, const Map& b) { return a.IsNull() == b.IsNull() && a.entries_ == b.entries_; }

 private:
  std::size_t lower(std::string_view key) const {
    auto it = std::lower_bound(entries_.begin(), entries_.end(), key,
                               [](const value_type& e, std::string_view k) { return e.first < k; });
    return static_cast<std::size_t>(it - entries_.begin());
  }

  Entries entries_;
};

}  // namespace kube::api
