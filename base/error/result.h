// Result<T>: a value or an error, for functions that produce something or fail.
#pragma once

#include <optional>
#include <utility>

#include "base/error/error.h"

namespace kelp {

namespace internal {
// Reports a Result used against its state (its value read while it holds an error, or made from
// the empty error) on standard error and aborts, in every build type.
[[noreturn]] void BadResultAccess(const char* what, const Error& error) noexcept;
}  // namespace internal

template <typename T>
class [[nodiscard]] Result {
 public:
  Result(T value) : value_(std::move(value)) {}     // NOLINT: implicit by design
  Result(Error error) : error_(std::move(error)) {  // NOLINT
    if (!error_) internal::BadResultAccess("made from the empty error", error_);
  }

  bool ok() const noexcept { return !error_; }
  explicit operator bool() const noexcept { return ok(); }
  const Error& error() const noexcept { return error_; }

  T& value() & {
    check();
    return *value_;
  }
  const T& value() const& {
    check();
    return *value_;
  }
  T&& value() && {
    check();
    return std::move(*value_);
  }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T&& operator*() && { return std::move(*this).value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

 private:
  void check() const noexcept {
    if (error_) internal::BadResultAccess("value read while it holds an error", error_);
  }

  std::optional<T> value_;
  Error error_;
};

}  // namespace kelp
