// A read-only view of a JSON value for rule code: absent members and JSON null read as the
// zero value of what is asked for, the way Kubernetes' decoding leaves unset fields.
#pragma once

#include <boost/json.hpp>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kube::validation::internal {

class Node {
 public:
  Node() = default;
  explicit Node(const boost::json::value* v) : v_(v != nullptr && !v->is_null() ? v : nullptr) {}

  // True when the value is present and not null (Go: a non-nil pointer, slice or map).
  bool has() const { return v_ != nullptr; }

  Node operator[](std::string_view key) const {
    if (v_ == nullptr || !v_->is_object()) return {};
    const auto& o = v_->get_object();
    auto it = o.find(key);
    return it == o.end() ? Node() : Node(&it->value());
  }

  // The string, or "" for anything else.
  std::string_view str() const {
    return v_ != nullptr && v_->is_string() ? std::string_view(v_->get_string()) : std::string_view();
  }
  bool isString() const { return v_ != nullptr && v_->is_string(); }
  bool isNumber() const { return v_ != nullptr && (v_->is_int64() || v_->is_uint64() || v_->is_double()); }
  bool boolean() const { return v_ != nullptr && v_->is_bool() && v_->get_bool(); }

  // The integer, or 0 for anything else.
  long long integer() const {
    if (v_ == nullptr) return 0;
    if (v_->is_int64()) return v_->get_int64();
    if (v_->is_uint64()) {
      auto u = v_->get_uint64();
      return u > 9'223'372'036'854'775'807ULL ? 9'223'372'036'854'775'807LL : static_cast<long long>(u);
    }
    if (v_->is_double()) {
      // Out-of-range and NaN values cannot be converted; saturate instead.
      double d = v_->get_double();
      if (!(d == d)) return 0;
      if (d >= 9.2e18) return 9'200'000'000'000'000'000LL;
      if (d <= -9.2e18) return -9'200'000'000'000'000'000LL;
      return static_cast<long long>(d);
    }
    return 0;
  }

  // Elements of an array (none for anything else).
  std::vector<Node> list() const {
    std::vector<Node> out;
    if (v_ == nullptr || !v_->is_array()) return out;
    out.reserve(v_->get_array().size());
    for (const auto& e : v_->get_array()) out.emplace_back(&e);
    return out;
  }
  std::size_t size() const {
    if (v_ == nullptr) return 0;
    if (v_->is_array()) return v_->get_array().size();
    if (v_->is_object()) return v_->get_object().size();
    if (v_->is_string()) return v_->get_string().size();
    return 0;
  }
  // Strings of an array of strings.
  std::vector<std::string> strings() const {
    std::vector<std::string> out;
    for (const auto& e : list()) out.emplace_back(e.str());
    return out;
  }

  // Members of an object, sorted by key.
  std::vector<std::pair<std::string, Node>> entries() const;

  const boost::json::value* raw() const { return v_; }

 private:
  const boost::json::value* v_ = nullptr;
};

}  // namespace kube::validation::internal
