// UnknownFields: the members of a JSON object that the typed model does not know (fields added by
// newer Kubernetes releases). The decoder keeps them and the encoder writes them again, so that
// no write drops a field of a newer cluster. They are kept compactly as the JSON text of the
// members ("a":1,"b":[2]); an object without unknown members pays one null pointer.
#pragma once

#include <boost/json/object.hpp>

#include <memory>
#include <string>
#include <string_view>

namespace kube::api {

class UnknownFields {
 public:
  UnknownFields() noexcept = default;
  UnknownFields(const UnknownFields& o)
      : raw_(o.raw_ ? std::make_unique<std::string>(*o.raw_) : nullptr) {}
  UnknownFields(UnknownFields&&) noexcept = default;
  UnknownFields& operator=(const UnknownFields& o) {
    if (this != &o) raw_ = o.raw_ ? std::make_unique<std::string>(*o.raw_) : nullptr;
    return *this;
  }
  UnknownFields& operator=(UnknownFields&&) noexcept = default;

  bool empty() const noexcept { return !raw_ || raw_->empty(); }
  // The members as JSON text without the braces; empty when there are none.
  std::string_view raw() const noexcept { return raw_ ? std::string_view(*raw_) : std::string_view(); }
  // The members as an object.
  boost::json::object Object() const;
  bool contains(std::string_view key) const { return Object().contains(key); }

  // Sets key to a copy of value, replacing a member of that name.
  void Set(std::string_view key, const boost::json::value& value);
  void Erase(std::string_view key);
  void Clear() noexcept { raw_.reset(); }
  // Adds a member whose key is not present yet (the decoder's path: JSON object keys are unique).
  void Append(std::string_view key, const boost::json::value& value);
  // Releases spare capacity (after decoding).
  void ShrinkToFit() {
    if (raw_) raw_->shrink_to_fit();
  }

  friend bool operator==(const UnknownFields& a, const UnknownFields& b) {
    return a.raw() == b.raw();
  }

 private:
  std::unique_ptr<std::string> raw_;
};

}  // namespace kube::api
