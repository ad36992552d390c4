// The order and output names of an entry's fields in the formatted line.
#pragma once

#include <algorithm>
#include <string_view>
#include <vector>

#include "cli/log/value.h"

namespace kelp::log::internal {

// The prefix a field gets when its name clashes with a key the formatter writes itself.
inline constexpr std::string_view kClashPrefix = "fields.";

// True when a field named key would clash: time, level and msg always, func and file while
// caller reporting is on.
inline bool Clashes(std::string_view key, bool caller) noexcept {
  return key == "time" || key == "level" || key == "msg" || (caller && (key == "func" || key == "file"));
}

// Calls visit(prefix, key, value) for every field in the order of its output name
// (prefix + key). A clashing field is renamed with kClashPrefix; when the new name equals that
// of another field, the renamed one is kept.
template <typename Visit>
void VisitFields(const Fields& fields, bool caller, Visit&& visit) {
  bool clash = false;
  for (std::string_view k : {"time", "level", "msg", "func", "file"}) {
    if (Clashes(k, caller) && fields.Find(k) != nullptr) clash = true;
  }
  if (!clash) {
    for (const Field& f : fields) visit(std::string_view(), std::string_view(f.key), f.value);
    return;
  }
  struct Item {
    std::string_view prefix;
    std::string_view key;
    const Value* value;
  };
  std::vector<Item> items;
  items.reserve(fields.size());
  for (const Field& f : fields) {
    items.push_back({Clashes(f.key, caller) ? kClashPrefix : std::string_view(), f.key, &f.value});
  }
  auto charAt = [](const Item& it, std::size_t i) {
    return static_cast<unsigned char>(i < it.prefix.size() ? it.prefix[i] : it.key[i - it.prefix.size()]);
  };
  // Compares the output names a.prefix + a.key and b.prefix + b.key.
  auto compare = [&](const Item& a, const Item& b) {
    std::size_t na = a.prefix.size() + a.key.size();
    std::size_t nb = b.prefix.size() + b.key.size();
    for (std::size_t i = 0; i < na && i < nb; ++i) {
      if (charAt(a, i) != charAt(b, i)) return charAt(a, i) < charAt(b, i) ? -1 : 1;
    }
    return na == nb ? 0 : (na < nb ? -1 : 1);
  };
  // Renamed fields sort first among fields of the same output name, so they are the ones kept.
  std::sort(items.begin(), items.end(), [&](const Item& a, const Item& b) {
    int c = compare(a, b);
    return c != 0 ? c < 0 : (!a.prefix.empty() && b.prefix.empty());
  });
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0 && compare(items[i - 1], items[i]) == 0) continue;
    visit(items[i].prefix, items[i].key, *items[i].value);
  }
}

}  // namespace kelp::log::internal
