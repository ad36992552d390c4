// Ptr<T>: an optional record kept on the heap, the counterpart of a Go pointer to a struct. It
// has value semantics: copies are deep, == compares the records (two empty pointers are equal).
// Its interface follows std::optional so that optional scalars and records read alike.
#pragma once

#include <memory>
#include <utility>

namespace kube::api {

template <typename T>
class Ptr {
 public:
  Ptr() noexcept = default;
  Ptr(std::nullptr_t) noexcept {}  // NOLINT(google-explicit-constructor): like std::nullopt
  Ptr(T value)                     // NOLINT(google-explicit-constructor): like std::optional
      : p_(std::make_unique<T>(std::move(value))) {}
  Ptr(const Ptr& o) : p_(o.p_ ? std::make_unique<T>(*o.p_) : nullptr) {}
  Ptr(Ptr&&) noexcept = default;
  Ptr& operator=(const Ptr& o) {
    if (this != &o) p_ = o.p_ ? std::make_unique<T>(*o.p_) : nullptr;
    return *this;
  }
  Ptr& operator=(Ptr&&) noexcept = default;
  Ptr& operator=(T value) {
    p_ = std::make_unique<T>(std::move(value));
    return *this;
  }

  bool has_value() const noexcept { return p_ != nullptr; }
  explicit operator bool() const noexcept { return p_ != nullptr; }
  T& operator*() noexcept { return *p_; }
  const T& operator*() const noexcept { return *p_; }
  T* operator->() noexcept { return p_.get(); }
  const T* operator->() const noexcept { return p_.get(); }
  T* get() noexcept { return p_.get(); }
  const T* get() const noexcept { return p_.get(); }
  T& value() noexcept { return *p_; }
  const T& value() const noexcept { return *p_; }

  // Makes the pointer hold a default record (keeping none of the old one) and returns it.
  T& emplace() {
    p_ = std::make_unique<T>();
    return *p_;
  }
  void reset() noexcept { p_.reset(); }

  friend bool operator==(const Ptr& a, const Ptr& b) {
    if (!a.p_ || !b.p_) return !a.p_ && !b.p_;
    return *a.p_ == *b.p_;
  }

 private:
  std::unique_ptr<T> p_;
};

}  // namespace kube::api
