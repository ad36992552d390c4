// Generic structural comparison over the field tables: lists the differences between two values
// as "path: first != second" texts, at most kMaxDiffs of them.
#pragma once

#include <string>
#include <vector>

#include "kube/api/internal/encode.h"
#include "kube/api/reflect.h"

namespace kube::api::internal {

// Walks two values of one type side by side, with the static type choosing the rule at each step.
// CompareAny sends records to CompareInto and everything else to the CompareValue overloads, which
// call back into CompareAny for the contents of optionals, lists and maps. A single Comparer
// travels by reference through the whole walk and holds the current path and the texts found so
// far. Each Push needs its Pop before the step ends, or later differences would carry a wrong
// path.
inline constexpr std::size_t kMaxDiffs = 10;

// "slice[i]" and "map[key]" path segments.
std::string SliceSegment(std::size_t i);
std::string MapSegment(std::string_view key);

class Comparer {
 public:
  explicit Comparer(std::size_t limit = kMaxDiffs) : limit_(limit) {}
  // Loops and field visits test this before going deeper, so a full list ends the walk early. With
  // a limit of 0 it holds from the start.
  bool Full() const { return diffs_.size() >= limit_; }
  void Push(std::string segment) { path_.push_back(std::move(segment)); }
  void Pop() { path_.pop_back(); }
  // Records one difference at the current path.
  void Diff(std::string_view a, std::string_view b);
  // Moves the texts out, so call it once, after the walk.
  std::vector<std::string> Take() { return std::move(diffs_); }

 private:
  std::size_t limit_;
  std::vector<std::string> path_;
  std::vector<std::string> diffs_;
};

// The default text form of a value in difference texts.
inline std::string Text(const std::string& v) { return v; }
inline std::string Text(bool v) { return v ? "true" : "false"; }
std::string Text(double v);
inline std::string Text(const Bytes& v) { return v; }
inline std::string Text(const metav1::Time& v) { return v.String(); }
inline std::string Text(const metav1::MicroTime& v) { return v.String(); }
inline std::string Text(const metav1::FieldsV1& v) { return v.raw; }
inline std::string Text(const resource::Quantity& v) { return v.String(); }
inline std::string Text(const intstr::IntOrString& v) { return v.String(); }
std::string Text(const RawJSON& v);
template <typename Int>
  requires(std::is_integral_v<Int> && !std::is_same_v<Int, bool>)
std::string Text(Int v) {
  return std::to_string(v);
}
// Composite values go through the encoder, so a subtree present on one side only shows up as one
// text instead of one difference per member.
template <typename T>
  requires(Record<T> || kIsList<T> || kIsMap<T> || kIsPtr<T> || kIsOptional<T>)
std::string Text(const T& v) {
  std::string out;
  Writer w(out);
  EncodeAny(v, w);
  return out;
}

// These stand in for the side that has nothing to print. An empty optional also reads as a nil
// pointer.
inline constexpr std::string_view kNilPointer = "<nil pointer>";
inline constexpr std::string_view kNilList = "<nil slice>";
inline constexpr std::string_view kNilMap = "<nil map>";
inline constexpr std::string_view kMissingKey = "<does not have key>";
inline constexpr std::string_view kNoValue = "<no value>";

void CompareValue(double a, double b, Comparer& c);

template <typename T>
void CompareAny(const T& a, const T& b, Comparer& c);

// Values with their own equality and the scalars.
template <typename T>
void CompareValue(const T& a, const T& b, Comparer& c) {
  if (!(a == b)) c.Diff(Text(a), Text(b));
}

template <typename T>
void CompareValue(const std::optional<T>& a, const std::optional<T>& b, Comparer& c) {
  // Two empty optionals fall through all three tests and count as equal. An optional holding 0
  // still differs from an empty one: "0" against "<nil pointer>".
  if (a && b) return CompareAny(*a, *b, c);
  if (a) return c.Diff(Text(*a), kNilPointer);
  if (b) return c.Diff(kNilPointer, Text(*b));
}

template <typename T>
void CompareValue(const Ptr<T>& a, const Ptr<T>& b, Comparer& c) {
  if (a && b) return CompareInto(*a, *b, c);
  if (a) return c.Diff(Text(*a), kNilPointer);
  if (b) return c.Diff(kNilPointer, Text(*b));
}

template <typename T>
void CompareValue(const List<T>& a, const List<T>& b, Comparer& c) {
  // Null and empty are distinct: a null list differs from a non-null one of size 0, while two null
  // lists are equal.
  if (a.IsNull() || b.IsNull()) {
    if (a.IsNull() && !b.IsNull()) c.Diff(kNilList, Text(b));
    if (!a.IsNull() && b.IsNull()) c.Diff(Text(a), kNilList);
    return;
  }
  // Elements pair up by index. With sizes 3 and 1, index 0 is compared and indexes 1 and 2 are
  // reported against kNoValue.
  const std::size_t n = std::max(a.size(), b.size());
  for (std::size_t i = 0; i < n && !c.Full(); ++i) {
    c.Push(SliceSegment(i));
    if (i < a.size() && i < b.size()) {
      CompareAny(a[i], b[i], c);
    } else if (i < a.size()) {
      c.Diff(Text(a[i]), kNoValue);
    } else {
      c.Diff(kNoValue, Text(b[i]));
    }
    c.Pop();
  }
}

template <typename V>
void CompareValue(const Map<V>& a, const Map<V>& b, Comparer& c) {
  if (a.IsNull() || b.IsNull()) {
    if (a.IsNull() && !b.IsNull()) c.Diff(kNilMap, Text(b));
    if (!a.IsNull() && b.IsNull()) c.Diff(Text(a), kNilMap);
    return;
  }
  for (const auto& [key, value] : a) {
    // Returning here, ahead of the Push, keeps the path balanced.
    if (c.Full()) return;
    c.Push(MapSegment(key));
    auto it = b.find(key);
    if (it == b.end()) {
      c.Diff(Text(value), kMissingKey);
    } else {
      CompareAny(value, it->second, c);
    }
    c.Pop();
  }
  // The first loop has handled the shared keys, so this one reports just those missing from a.
  for (const auto& [key, value] : b) {
    if (c.Full()) return;
    if (a.contains(key)) continue;
    c.Push(MapSegment(key));
    c.Diff(kMissingKey, Text(value));
    c.Pop();
  }
}

void CompareUnknown(const UnknownFields& a, const UnknownFields& b, Comparer& c);

template <Record T>
void CompareRecord(const T& a, const T& b, Comparer& c) {
  ForEachField<T>([&](const auto& field) {
    // Leaves the lambda only, not CompareRecord, hence the second Full test after the fields.
    if (c.Full()) return;
    constexpr auto kPtr = std::remove_cvref_t<decltype(field)>::kPtr;
    c.Push(std::string(field.name));
    CompareAny(a.*kPtr, b.*kPtr, c);
    c.Pop();
  });
  if (!c.Full()) CompareUnknown(a.unknownFields_, b.unknownFields_, c);
}

template <typename T>
void CompareAny(const T& a, const T& b, Comparer& c) {
  if constexpr (Record<T>) {
    CompareInto(a, b, c);
  } else {
    CompareValue(a, b, c);
  }
}

}  // namespace kube::api::internal
