// List<T>: the value of a JSON array member. Like Go's slices it tells a null list (absent,
// written as null) from an empty one (written as []): a default-constructed list is null; a list
// made from braces with elements, from a vector, by Empty() or MakeNonNull() is not, and a list
// with elements never is. A non-null list stays non-null when cleared (like Go's s[:0]).
//
// The null state costs no space: a null list is one that owns no storage (capacity 0), an empty
// non-null list keeps room for one element. Operations that give storage back (shrink_to_fit on
// an empty list, swap with a null list) make a list null.
#pragma once

#include <initializer_list>
#include <utility>
#include <vector>

namespace kube::api {

template <typename T>
class List : public std::vector<T> {
 public:
  using Base = std::vector<T>;

  List() noexcept = default;
  List(std::initializer_list<T> items) : Base(items) { MakeNonNull(); }
  explicit List(Base items) : Base(std::move(items)) { MakeNonNull(); }
  List(const List& o) : Base(static_cast<const Base&>(o)) {
    if (!o.IsNull()) MakeNonNull();
  }
  List(List&&) noexcept = default;
  List& operator=(const List& o) {
    if (this == &o) return *this;
    if (o.IsNull()) {
      SetNull();
    } else {
      Base::operator=(static_cast<const Base&>(o));
      MakeNonNull();
    }
    return *this;
  }
  List& operator=(List&&) noexcept = default;

  // A non-null list without elements.
  static List Empty() {
    List l;
    l.MakeNonNull();
    return l;
  }

  bool IsNull() const noexcept { return this->capacity() == 0; }
  // Turns a null list into an empty, non-null one; keeps the elements of a non-null list.
  void MakeNonNull() {
    if (this->capacity() == 0) this->reserve(1);
  }
  // Drops all elements and makes the list null again.
  void SetNull() noexcept {
    Base none;
    this->swap(none);
  }

  friend bool operator==(const List& a, const List& b) {
    return a.IsNull() == b.IsNull() && static_cast<const Base&>(a) == static_cast<const Base&>(b);
  }
};

}  // namespace kube::api
