#include "kube/validation/field/path.h"

namespace kube::validation::field {

Path Path::New(std::string_view name) {
  Path p;
  p.elems_.push_back(Elem{std::string(name), {}});
  return p;
}

Path Path::New(std::initializer_list<std::string_view> names) {
  Path p;
  for (auto n : names) p.elems_.push_back(Elem{std::string(n), {}});
  return p;
}

Path Path::Child(std::string_view name) const {
  Path p = *this;
  p.elems_.push_back(Elem{std::string(name), {}});
  return p;
}

Path Path::Child(std::initializer_list<std::string_view> names) const {
  Path p = *this;
  for (auto n : names) p.elems_.push_back(Elem{std::string(n), {}});
  return p;
}

Path Path::Index(std::size_t i) const {
  Path p = *this;
  p.elems_.push_back(Elem{{}, std::to_string(i)});
  return p;
}

Path Path::Key(std::string_view key) const {
  Path p = *this;
  p.elems_.push_back(Elem{{}, std::string(key)});
  return p;
}

std::string Path::String() const {
  if (elems_.empty()) return "<nil>";
  std::string out;
  for (std::size_t i = 0; i < elems_.size(); ++i) {
    const Elem& e = elems_[i];
    if (!e.name.empty()) {
      // Every named element but the root is joined with a dot.
      if (i > 0) out += '.';
      out += e.name;
    } else {
      out += '[';
      out += e.index;
      out += ']';
    }
  }
  return out;
}

}  // namespace kube::validation::field
