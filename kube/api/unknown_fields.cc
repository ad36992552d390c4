/*
 * Edits JSON members held as comma-joined text without braces. Append and AppendRaw extend the
 * text directly, while Erase, and Set through it, parse the text with Object and write the
 * remaining members again. Changes end in assign or a reset of block_, so that a null block means
 * no members.
 */
#include "kube/api/unknown_fields.h"

#include <boost/json.hpp>

#include "kube/api/internal/encode.h"

namespace kube::api {

boost::json::object UnknownFields::Object() const {
  if (empty()) return {};
  std::string text;
  text.reserve(Raw().size() + 2);
  text += '{';
  text += Raw();
  text += '}';
  boost::json::parse_options options;
  // Boost.JSON's default limit is 32 levels; members nested deeper would fail to parse and come
  // back as an empty object.
  options.max_depth = 1024;
  boost::system::error_code ec;
  auto v = boost::json::parse(text, ec, {}, options);
  if (ec || !v.is_object()) return {};  // cannot happen: the text is written by Append
  return std::move(v.as_object());
}

void UnknownFields::assign(std::string_view text) {
  if (text.empty()) {
    block_.reset();
    return;
  }
  const auto n = static_cast<std::uint32_t>(text.size());
  // The new block is filled before the old one is released, so a failed allocation leaves the
  // members as they were.
  auto block = std::make_unique_for_overwrite<char[]>(sizeof n + text.size());
  std::memcpy(block.get(), &n, sizeof n);
  std::memcpy(block.get() + sizeof n, text.data(), text.size());
  block_ = std::move(block);
}

void UnknownFields::AppendRaw(std::string_view members) {
  if (members.empty()) return;
  if (empty()) return assign(members);
  std::string text(Raw());
  text += ',';
  text += members;
  assign(text);
}

void UnknownFields::Append(std::string_view key, const boost::json::value& value) {
  std::string member;
  internal::Writer w(member);
  w.String(key);
  w.Raw(':');
  w.Json(value);
  AppendRaw(member);
}

void UnknownFields::Set(std::string_view key, const boost::json::value& value) {
  Erase(key);
  Append(key, value);
}

void UnknownFields::Erase(std::string_view key) {
  if (empty()) return;
  boost::json::object members = Object();
  // An absent key leaves the text untouched. Otherwise members is an independent copy, so the
  // block can be dropped before the rewrite.
  if (!members.erase(key)) return;
  block_.reset();
  for (const auto& kv : members) Append(kv.key(), kv.value());
}

}  // namespace kube::api
