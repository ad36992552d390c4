/*
 * Converts field values to text or JSON and keeps maps and field sets sorted by key without
 * duplicates. sortUnique sets up that order when a map value or a Fields is built; Set and Find
 * depend on it for their binary searches, and map output follows it. AppendText and AppendJson
 * switch on the kind and call themselves for the elements of maps and lists. Those containers sit
 * behind shared pointers to const, so copies of a Value share them.
 */
#include "cli/log/value.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdlib>

#include "cli/log/internal/encode.h"

namespace kelp::log {

namespace {

// Sorts by key; among equal keys the last one given wins.
template <typename V, typename KeyOf>
void sortUnique(V& items, KeyOf keyOf) {
  // The sort must be stable: it keeps equal keys in the order given, which is how the loop below
  // knows the last one. For b=1, a=2, b=3 it yields a=2, b=1, b=3; b=1 is skipped because its
  // successor has the same key, leaving a=2, b=3.
  std::stable_sort(items.begin(), items.end(), [&](const auto& a, const auto& b) { return keyOf(a) < keyOf(b); });
  auto out = items.begin();
  for (auto it = items.begin(); it != items.end(); ++it) {
    auto next = std::next(it);
    if (next != items.end() && keyOf(*next) == keyOf(*it)) continue;
    // Avoids moving an element onto itself, which happens until the first duplicate has been
    // skipped.
    if (out != it) *out = std::move(*it);
    ++out;
  }
  items.erase(out, items.end());
}

}  // namespace

Value::Value(float v) noexcept {  // NOLINT(bugprone-exception-escape): the text fits the buffer
  std::array<char, 32> buf{};
  auto res = std::to_chars(buf.data(), buf.data() + buf.size(), v);
  double d = 0;
  std::from_chars(buf.data(), res.ptr, d);
  v_ = d;
}

// Sorting has to come before the map is wrapped, since it can no longer be changed through the
// pointer to const.
Value::Value(ValueMap map) {
  sortUnique(map, [](const auto& e) -> const std::string& { return e.first; });
  v_ = std::make_shared<const ValueMap>(std::move(map));
}

Value Value::Signal(int number) noexcept {  // NOLINT(bugprone-exception-escape): stores a plain int
  Value v;
  v.v_ = SignalNumber{number};
  return v;
}

// Strings inside maps and lists are written as they are, with no quotes or escapes, so the result
// cannot be parsed back reliably. Quoting the whole text is left to the caller.
void Value::AppendText(std::string& out) const {
  switch (kind()) {
    case Kind::kNull:
      out += "<nil>";
      break;
    case Kind::kBool:
      out += Boolean() ? "true" : "false";
      break;
    case Kind::kInt:
      internal::AppendInt(out, Integer());
      break;
    case Kind::kUint:
      internal::AppendUint(out, UnsignedInteger());
      break;
    case Kind::kFloat:
      internal::AppendFloatText(out, Floating());
      break;
    case Kind::kString:
      out += String();
      break;
    case Kind::kDuration:
      internal::AppendDuration(out, Nanoseconds());
      break;
    case Kind::kError:
      out += error() ? std::string_view(error().message()) : "<nil>";
      break;
    case Kind::kSignal:
      internal::AppendSignalDescription(out, Signal());
      break;
    case Kind::kMap: {
      out += "map[";
      bool first = true;
      // The separator goes before every entry but the first, so an empty map gives map[] and no
      // trailing space has to be removed.
      for (const auto& [k, v] : map()) {
        if (!first) out.push_back(' ');
        first = false;
        out += k;
        out.push_back(':');
        v.AppendText(out);
      }
      out.push_back(']');
      break;
    }
    case Kind::kList: {
      out.push_back('[');
      bool first = true;
      for (const Value& v : list()) {
        if (!first) out.push_back(' ');
        first = false;
        v.AppendText(out);
      }
      out.push_back(']');
      break;
    }
  }
}

// Unlike AppendText, this quotes strings and map keys at every depth, so the output needs no
// further quoting.
void Value::AppendJson(std::string& out) const {
  switch (kind()) {
    case Kind::kNull:
      out += "null";
      break;
    case Kind::kBool:
      out += Boolean() ? "true" : "false";
      break;
    case Kind::kInt:
      internal::AppendInt(out, Integer());
      break;
    case Kind::kUint:
      internal::AppendUint(out, UnsignedInteger());
      break;
    case Kind::kFloat:
      internal::AppendFloatJson(out, Floating());
      break;
    case Kind::kString:
      internal::AppendJsonString(out, String());
      break;
    case Kind::kDuration:
      internal::AppendInt(out, Nanoseconds());
      break;
    case Kind::kError:
      if (error()) {
        internal::AppendJsonString(out, error().message());
      } else {
        // Written without quotes, which keeps the empty error distinct from an error whose text is
        // null.
        out += "null";
      }
      break;
    case Kind::kSignal:
      internal::AppendInt(out, Signal());
      break;
    case Kind::kMap: {
      out.push_back('{');
      bool first = true;
      for (const auto& [k, v] : map()) {
        if (!first) out.push_back(',');
        first = false;
        internal::AppendJsonString(out, k);
        out.push_back(':');
        v.AppendJson(out);
      }
      out.push_back('}');
      break;
    }
    case Kind::kList: {
      out.push_back('[');
      bool first = true;
      for (const Value& v : list()) {
        if (!first) out.push_back(',');
        first = false;
        v.AppendJson(out);
      }
      out.push_back(']');
      break;
    }
  }
}

Fields::Fields(std::initializer_list<Field> fields) : fields_(fields) {
  sortUnique(fields_, [](const Field& f) -> const std::string& { return f.key; });
}

Fields::Fields(std::vector<Field> fields) : fields_(std::move(fields)) {
  sortUnique(fields_, [](const Field& f) -> const std::string& { return f.key; });
}

// lower_bound finds the first key that is not smaller, which is either the match or the place to
// insert. With a and c present, setting b inserts before c, so the order holds without sorting
// again.
void Fields::Set(std::string key, Value value) {
  auto it = std::lower_bound(fields_.begin(), fields_.end(), key,
                             [](const Field& f, const std::string& k) { return f.key < k; });
  if (it != fields_.end() && it->key == key) {
    it->value = std::move(value);
  } else {
    fields_.insert(it, Field{std::move(key), std::move(value)});
  }
}

// On a shared key the value from other wins. Fields are copied, so other is left unchanged.
void Fields::Merge(const Fields& other) {
  for (const Field& f : other) Set(f.key, f.value);
}

// The pointer refers to storage inside this set, so a later Set or Merge may invalidate it or
// change what it points to. Returns null when the key is absent.
const Value* Fields::Find(std::string_view key) const noexcept {
  auto it = std::lower_bound(fields_.begin(), fields_.end(), key,
                             [](const Field& f, std::string_view k) { return f.key < k; });
  return it != fields_.end() && it->key == key ? &it->value : nullptr;
}

}  // namespace kelp::log
