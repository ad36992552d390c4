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
  Result(T value) : value_(std::move(value)) {}     // NOLINT(google-explicit-constructor): implicit by design
  Result(Error error) : error_(std::move(error)) {  // NOLINT(google-explicit-constructor)
    if (!error_) internal::BadResultAccess("made from the empty error", error_);
  }

  bool ok() const noexcept { return !error_; }
  explicit operator bool() const noexcept { return ok(); }
  const Error& error() const noexcept { return error_; }

  T& value() & {
    if (!value_) readWhileError();
    return *value_;
  }
  const T& value() const& {
    if (!value_) readWhileError();
    return *value_;
  }
  T&& value() && {
    if (!value_) readWhileError();
    return std::move(*value_);
  }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T&& operator*() && { return std::move(*this).value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

 private:
  // A Result holds a value exactly when it holds no error.
  [[noreturn]] void readWhileError() const noexcept {
    internal::BadResultAccess("value read while it holds an error", error_);
  }

  std::optional<T> value_;
  Error error_;
};

}  // namespace kelp
