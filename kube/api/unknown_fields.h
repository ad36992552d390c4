// UnknownFields: the members of a JSON object that the typed model does not know (fields added by
// newer Kubernetes releases). The decoder keeps them and the encoder writes them again, so that
// no write drops a field of a newer cluster. Empty costs one pointer.
#pragma once

#include <boost/json/object.hpp>

#include <memory>
#include <string_view>

namespace kube::api {

class UnknownFields {
 public:
  UnknownFields() noexcept = default;
  UnknownFields(const UnknownFields& o)
      : fields_(o.fields_ ? std::make_unique<boost::json::object>(*o.fields_) : nullptr) {}
  UnknownFields(UnknownFields&&) noexcept = default;
  UnknownFields& operator=(const UnknownFields& o) {
    if (this != &o) {
      fields_ = o.fields_ ? std::make_unique<boost::json::object>(*o.fields_) : nullptr;
    }
    return *this;
  }
  UnknownFields& operator=(UnknownFields&&) noexcept = default;

  bool empty() const noexcept { return !fields_ || fields_->empty(); }
  // The kept members, or nullptr when there are none.
  const boost::json::object* get() const noexcept { return fields_.get(); }
  // Stores a deep copy of value (in the default memory resource) under key.
  void Set(std::string_view key, const boost::json::value& value) {
    if (!fields_) fields_ = std::make_unique<boost::json::object>();
    (*fields_)[key] = boost::json::value(value, boost::json::storage_ptr());
  }
  void Erase(std::string_view key) {
    if (fields_) fields_->erase(key);
  }
  void Clear() noexcept { fields_.reset(); }

  friend bool operator==(const UnknownFields& a, const UnknownFields& b) {
    if (a.empty() || b.empty()) return a.empty() && b.empty();
    return *a.fields_ == *b.fields_;
  }

 private:
  std::unique_ptr<boost::json::object> fields_;
};

}  // namespace kube::api
