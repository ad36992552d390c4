/*
 * Computes and applies patches by walking two JSON objects key by key. The text form parses both
 * documents and hands them to the value form, which calls diffObjects when both are objects.
 * Recursion descends only where both sides hold an object.
 */
#include "kube/client/merge_patch.h"

#include <boost/json.hpp>

namespace kube::client {
namespace json = boost::json;

namespace {

json::object diffObjects(const json::object& original, const json::object& modified) {
  json::object patch;
  for (const auto& [key, value] : modified) {
    const json::value* before = original.if_contains(key);
    if (before != nullptr && before->is_object() && value.is_object()) {
      json::object sub = diffObjects(before->get_object(), value.get_object());
      // Nested objects that do not differ leave no key behind: {"a":{"b":1}} against itself gives
      // {}, not {"a":{}}.
      if (!sub.empty()) patch[key] = std::move(sub);
    } else if (before == nullptr || *before != value) {
      patch[key] = value;
    }
  }
  for (const auto& [key, value] : original) {
    if (!modified.contains(key)) patch[key] = nullptr;
  }
  return patch;
}

}  // namespace

json::value CreateMergePatch(const json::value& original, const json::value& modified) {
  if (!original.is_object() || !modified.is_object()) {
    if (original == modified) return json::object();
    return modified;
  }
  return diffObjects(original.get_object(), modified.get_object());
}

kelp::Result<std::string> CreateMergePatch(std::string_view original, std::string_view modified) {
  boost::system::error_code ec;
  json::value a = json::parse(original, ec);
  if (ec) return kelp::Errorf("unable to parse original document: {}", ec.message());
  json::value b = json::parse(modified, ec);
  if (ec) return kelp::Errorf("unable to parse modified document: {}", ec.message());
  return json::serialize(CreateMergePatch(a, b));
}

json::value ApplyMergePatch(const json::value& target, const json::value& patch) {
  if (!patch.is_object()) return patch;
  json::object result = target.is_object() ? target.get_object() : json::object();
  for (const auto& [key, value] : patch.get_object()) {
    if (value.is_null()) {
      result.erase(key);
    } else {
      const json::value* current = result.if_contains(key);
      // A missing member is patched as if it were null, which then becomes an empty object, so
      // nulls inside a new object are dropped too: {} patched with {"a":{"b":null}} gives
      // {"a":{}}.
      result[key] = ApplyMergePatch(current != nullptr ? *current : json::value(), value);
    }
  }
  return result;
}

}  // namespace kube::client
