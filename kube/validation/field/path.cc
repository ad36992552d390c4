#include "kube/validation/field/path.h"

#include <charconv>

namespace kube::validation::field {

// A named element is joined to what precedes it with a dot; an empty name prints as the
// subscript "[]", as Kubernetes prints it.
void Path::appendName(std::string_view name) {
  if (name.empty()) {
    appendSubscript(name);
    return;
  }
  if (!null_) text_.push_back('.');
  text_.insert(text_.end(), name.begin(), name.end());
  null_ = false;
}

void Path::appendSubscript(std::string_view index) {
  text_.reserve(text_.size() + index.size() + 2);
  text_.push_back('[');
  text_.insert(text_.end(), index.begin(), index.end());
  text_.push_back(']');
  null_ = false;
}

Path Path::New(std::string_view name) {
  Path p;
  p.appendName(name);
  return p;
}

Path Path::New(std::initializer_list<std::string_view> names) {
  Path p;
  for (auto n : names) p.appendName(n);
  return p;
}

Path Path::Child(std::string_view name) const {
  Path p = *this;
  p.appendName(name);
  return p;
}

Path Path::Child(std::initializer_list<std::string_view> names) const {
  Path p = *this;
  for (auto n : names) p.appendName(n);
  return p;
}

Path Path::Index(std::size_t i) const {
  Path p = *this;
  char digits[24];
  auto [end, ec] = std::to_chars(digits, digits + sizeof digits, i);
  (void)ec;  // 24 digits hold any size_t
  p.appendSubscript(std::string_view(digits, end - digits));
  return p;
}

Path Path::Key(std::string_view key) const {
  Path p = *this;
  p.appendSubscript(key);
  return p;
}

}  // namespace kube::validation::field
