// Error values: an error wraps a cause with context, keeps the cause recognisable through any
// number of wrappings, and may carry a typed detail (for example a Kubernetes API status).
//
//   const kelp::Error errStop = kelp::Error::New("stop");        // a sentinel with its own identity
//   kelp::Error e = kelp::Errorf("unable to fetch pod: {}", err); // wraps err; e.Is(err) is true
//   if (auto* s = kelp::As<StatusDetail>(e)) ...                  // finds a detail at any depth
//
// An empty Error means success. Errors are cheap to copy (one shared pointer) and immutable,
// so they may be shared between threads freely.
#pragma once

#include <fmt/format.h>

#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

namespace kelp {

// Base of the typed payloads an error may carry. Look them up with As<T>().
class ErrorDetail {
 public:
  virtual ~ErrorDetail() = default;
};

// Discarding an Error is a compile error: handle it, return it, or say why it may be dropped
// with a (void) cast and a comment.
class [[nodiscard]] Error {
 public:
  // The empty value: no error.
  Error() noexcept = default;

  // A new error with its own identity. Copies of it compare equal to it by Is().
  static Error New(std::string text);
  // A new error that carries a typed detail, found later by As<T>().
  static Error WithDetail(std::string text, std::shared_ptr<const ErrorDetail> detail);
  // A new error with the given full text that wraps cause (cause may be empty).
  static Error Wrapping(std::string text, Error cause);

  explicit operator bool() const noexcept { return node_ != nullptr; }
  bool ok() const noexcept { return node_ == nullptr; }

  // The full text, including the texts of the wrapped causes. Empty for no error.
  const std::string& message() const noexcept;
  // The directly wrapped error, or the empty error.
  Error cause() const;
  // This error's own detail, not its causes'.
  const ErrorDetail* detail() const noexcept;

  // True when target is this error or any error it wraps (compared by identity).
  // Is(empty) is true only for the empty error.
  bool Is(const Error& target) const noexcept;

 private:
  struct Node;
  explicit Error(std::shared_ptr<const Node> node) : node_(std::move(node)) {}
  std::shared_ptr<const Node> node_;
};

// Wraps cause as "context: cause". Returns the empty error when cause is empty.
Error Wrap(const Error& cause, std::string_view context);

namespace internal {
inline Error FirstError() { return {}; }
template <typename A, typename... Rest>
Error FirstError(const A& a, const Rest&... rest) {
  if constexpr (std::is_same_v<std::decay_t<A>, Error>) {
    if (a) return a;
  }
  return FirstError(rest...);
}
}  // namespace internal

// Formats a message with fmt; the first non-empty Error argument becomes the wrapped cause
// (like Go's "%w"), so that Is() and As() see through the result.
template <typename... Args>
Error Errorf(fmt::format_string<Args...> format, Args&&... args) {
  Error cause = internal::FirstError(args...);
  return Error::Wrapping(fmt::format(format, std::forward<Args>(args)...), std::move(cause));
}

// True when err is or wraps target.
inline bool Is(const Error& err, const Error& target) noexcept { return err.Is(target); }

// The first detail of type T found walking from err through its causes, or nullptr.
template <typename T>
const T* As(const Error& err) {
  for (Error e = err; e; e = e.cause()) {
    if (auto* d = dynamic_cast<const T*>(e.detail())) return d;
  }
  return nullptr;
}

}  // namespace kelp

template <>
struct fmt::formatter<kelp::Error> : fmt::formatter<std::string_view> {
  auto format(const kelp::Error& e, format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(e.message(), ctx);
  }
};
