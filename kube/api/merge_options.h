// MergeOptions: how Merge (kube/api/merge.h) combines a source value into a target value.
#pragma once

#include <string>
#include <string_view>
#include <typeindex>
#include <vector>

namespace kube::api {

struct MergeOptions {
  // A non-zero source value replaces the target value (otherwise it only fills zero targets).
  bool overwrite = false;
  // A zero source value never replaces anything.
  bool ignoreEmpty = false;
  // Fail instead of merging records with internal state (times, quantities) as single values.
  bool errorOnInternalFields = false;

  // Lists of this element type, at any depth, are merged element by element, matching elements
  // by the member with the given JSON name.
  struct KeyedList {
    std::type_index element;
    std::string elementName;
    std::string key;
  };
  std::vector<KeyedList> keyedLists;

  template <typename Element>
  MergeOptions& WithKeyedList(std::string key, std::string elementName = {}) {
    keyedLists.push_back({std::type_index(typeid(Element)), std::move(elementName), std::move(key)});
    return *this;
  }
  const KeyedList* FindKeyedList(std::type_index element) const {
    for (const auto& k : keyedLists) {
      if (k.element == element) return &k;
    }
    return nullptr;
  }
};

}  // namespace kube::api
