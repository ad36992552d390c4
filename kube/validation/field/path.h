// Field paths name the place of a value inside an object, in the form Kubernetes prints them:
// "spec.containers[0].ports[1].containerPort", "metadata.labels[app]".
//
//   Path p = Path::New("spec").Child("containers").Index(0).Child("image");
//   p.String() == "spec.containers[0].image"
//
// A default-constructed Path is the null path and prints as "<nil>".
#pragma once

#include <boost/container/small_vector.hpp>

#include <cstddef>
#include <initializer_list>
#include <string>
#include <string_view>

namespace kube::validation::field {

class Path {  // NOLINT(bugprone-exception-escape): a move copies the inline text, which may allocate
 public:
  // The null path.
  Path() = default;

  // A root path made of one or more names: New("spec", "containers") is "spec.containers".
  static Path New(std::string_view name);
  static Path New(std::initializer_list<std::string_view> names);

  // A path one or more names below this one.
  Path Child(std::string_view name) const;
  Path Child(std::initializer_list<std::string_view> names) const;
  // A path to the i-th element of the list at this path: "[i]".
  Path Index(std::size_t i) const;
  // A path to the element with the given key of the map at this path: "[key]".
  Path Key(std::string_view key) const;

  bool IsNull() const { return null_; }
  std::string String() const { return null_ ? "<nil>" : std::string(text_.data(), text_.size()); }

  friend bool operator==(const Path&, const Path&) = default;

 private:
  // Paths are kept in their printed form: deriving one copies a short text, and printing
  // costs nothing. Rules derive many paths and print few, so the usual lengths are kept
  // inline and deriving does not allocate.
  void appendName(std::string_view name);
  void appendSubscript(std::string_view index);

  bool null_ = true;
  boost::container::small_vector<char, 80> text_;
};

}  // namespace kube::validation::field
