// List<T>: the value of a JSON array member. Like Go's slices it tells a null list (absent,
// written as null) from an empty one (written as []): a default-constructed list is null, a list
// made from braces, from a vector or by MakeEmpty() is not, and a list with elements never is.
#pragma once

#include <initializer_list>
#include <utility>
#include <vector>

namespace kube::api {

template <typename T>
class List : public std::vector<T> {
 public:
  using Base = std::vector<T>;

  List() = default;
  List(std::initializer_list<T> items) : Base(items), null_(false) {}
  explicit List(Base items) : Base(std::move(items)), null_(false) {}

  // A non-null list without elements.
  static List Empty() {
    List l;
    l.null_ = false;
    return l;
  }

  bool IsNull() const noexcept { return null_ && this->empty(); }
  // Turns a null list into an empty, non-null one; keeps the elements of a non-null list.
  void MakeNonNull() noexcept { null_ = false; }
  // Drops all elements and makes the list null again.
  void SetNull() noexcept {
    this->clear();
    null_ = true;
  }

  friend bool operator==(const List& a, const List& b) {
    return a.IsNull() == b.IsNull() && static_cast<const Base&>(a) == static_cast<const Base&>(b);
  }

 private:
  bool null_ = true;
};

}  // namespace kube::api
