#include "kube/api/unknown_fields.h"

#include <boost/json.hpp>

#include "kube/api/internal/encode.h"

namespace kube::api {

boost::json::object UnknownFields::Object() const {
  if (empty()) return {};
  std::string text;
  text.reserve(raw_->size() + 2);
  text += '{';
  text += *raw_;
  text += '}';
  boost::json::parse_options options;
  options.max_depth = 1024;
  boost::system::error_code ec;
  auto v = boost::json::parse(text, ec, {}, options);
  if (ec || !v.is_object()) return {};  // cannot happen: the text is written by Append
  return std::move(v.as_object());
}

void UnknownFields::Append(std::string_view key, const boost::json::value& value) {
  if (!raw_) raw_ = std::make_unique<std::string>();
  internal::Writer w(*raw_);
  if (!raw_->empty()) w.Raw(',');
  w.String(key);
  w.Raw(':');
  w.Json(value);
}

void UnknownFields::Set(std::string_view key, const boost::json::value& value) {
  Erase(key);
  Append(key, value);
}

void UnknownFields::Erase(std::string_view key) {
  if (empty()) return;
  boost::json::object members = Object();
  if (!members.erase(key)) return;
  raw_->clear();
  for (const auto& kv : members) Append(kv.key(), kv.value());
}

}  // namespace kube::api
