/*
 * Builds errors as immutable nodes linked by shared pointers: wrapping puts a new node on top, and
 * copying an Error copies one pointer. The full text is composed when wrapping, while identity is
 * found by walking the links.
 */
#include "base/error/error.h"

#include <cstdio>
#include <cstdlib>

namespace kelp {

struct Error::Node {
  std::string text;
  std::shared_ptr<const Node> cause;
  std::shared_ptr<const ErrorDetail> detail;
};

Error Error::New(std::string text) {
  return Error(std::make_shared<const Node>(Node{std::move(text), nullptr, nullptr}));
}

Error Error::WithDetail(std::string text, std::shared_ptr<const ErrorDetail> detail) {
  return Error(std::make_shared<const Node>(Node{std::move(text), nullptr, std::move(detail)}));
}

Error Error::Wrapping(std::string text, Error cause) {
  return Error(std::make_shared<const Node>(Node{std::move(text), std::move(cause.node_), nullptr}));
}

const std::string& Error::message() const noexcept {
  // message() returns a reference, so the empty error needs a string that outlives the call.
  static const std::string empty;
  return node_ ? node_->text : empty;
}

Error Error::cause() const { return node_ ? Error(node_->cause) : Error(); }

const ErrorDetail* Error::detail() const noexcept { return node_ ? node_->detail.get() : nullptr; }

bool Error::Is(const Error& target) const noexcept {
  // The walk below stops at null and could not match two empty errors.
  if (!target.node_) return !node_;
  for (const Node* n = node_.get(); n != nullptr; n = n->cause.get()) {
    // Compares node addresses, so two errors made from the same text differ.
    if (n == target.node_.get()) return true;
  }
  return false;
}

Error Wrap(const Error& cause, std::string_view context) {
  if (!cause) return {};
  // The cause's text already includes the texts beneath it, so "a" around "b: c" gives "a: b: c".
  return Error::Wrapping(fmt::format("{}: {}", context, cause.message()), cause);
}

namespace internal {

void BadResultAccess(const char* what, const Error& error) noexcept {
  std::fprintf(stderr, "kelp::Result: %s: %s\n", what, error.message().c_str());
  std::abort();
}

}  // namespace internal

}  // namespace kelp
