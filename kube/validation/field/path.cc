#include "kube/validation/field/path.h"

namespace kube::validation::field {

// A named element is joined to what precedes it with a dot; an empty name prints as the
// subscript "[]", as Kubernetes prints it.
void Path::appendName(std::string_view name) {
  if (name.empty()) {
    appendSubscript(name);
    return;
  }
  if (!null_) text_ += '.';
  text_ += name;
  null_ = false;
}

void Path::appendSubscript(std::string_view index) {
  text_ += '[';
  text_ += index;
  text_ += ']';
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
  p.appendSubscript(std::to_string(i));
  return p;
}

Path Path::Key(std::string_view key) const {
  Path p = *this;
  p.appendSubscript(key);
  return p;
}

}  // namespace kube::validation::field
