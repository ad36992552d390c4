// UnknownFields: the members of a JSON object that the typed model does not know (fields added by
// newer Kubernetes releases). The decoder keeps them and the encoder writes them again, so that
// no write drops a field of a newer cluster. They are kept compactly as the JSON text of the
// members ("a":1,"b":[2]) in one exactly sized block; an object without unknown members pays one
// null pointer.
#pragma once

#include <boost/json/object.hpp>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

namespace kube::api {

class UnknownFields {
 public:
  UnknownFields() noexcept = default;
  UnknownFields(const UnknownFields& o) { assign(o.Raw()); }
  UnknownFields(UnknownFields&&) noexcept = default;
  UnknownFields& operator=(const UnknownFields& o) {
    if (this != &o) assign(o.Raw());
    return *this;
  }
  UnknownFields& operator=(UnknownFields&&) noexcept = default;

  bool empty() const noexcept { return !block_; }
  // The members as JSON text without the braces; empty when there are none.
  std::string_view Raw() const noexcept {
    if (!block_) return {};
    std::uint32_t n;
    std::memcpy(&n, block_.get(), sizeof n);
    return {block_.get() + sizeof n, n};
  }
  // The members as an object.
  boost::json::object Object() const;
  bool contains(std::string_view key) const { return Object().contains(key); }

  // Sets key to a copy of value, replacing a member of that name.
  void Set(std::string_view key, const boost::json::value& value);
  void Erase(std::string_view key);
  void Clear() noexcept { block_.reset(); }
  // Adds a member whose key is not present yet (the decoder's path: JSON object keys are unique).
  void Append(std::string_view key, const boost::json::value& value);
  // Adds members given as JSON text ("k":v,...), keys not present yet.
  void AppendRaw(std::string_view members);
  // Kept for callers of the former growable form; the block is always exactly sized.
  void ShrinkToFit() noexcept {}

  friend bool operator==(const UnknownFields& a, const UnknownFields& b) { return a.Raw() == b.Raw(); }

 private:
  void assign(std::string_view text);

  // [uint32 length][length characters], or null when there are no members.
  std::unique_ptr<char[]> block_;
};

}  // namespace kube::api
