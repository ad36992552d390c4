/*
 * Looks up headers and query parameters by scanning them in order, and builds plain-text
 * responses. Query names are compared exactly, header names without regard to case.
 */
#include "base/http/message.h"

#include <strings.h>

namespace kube::runtime::http {

std::string_view Request::Header(std::string_view name) const {
  for (const auto& [k, v] : headers) {
    // The sizes must match first: strncasecmp compares only k.size() characters, so a shorter k
    // would match as a prefix of name. The returned view points into this request's headers.
    if (k.size() == name.size() && strncasecmp(k.data(), name.data(), k.size()) == 0) return v;
  }
  return {};
}

bool Request::HasQuery(std::string_view name) const {
  for (const auto& [k, v] : query) {
    if (k == name) return true;
  }
  return false;
}

std::vector<std::string> Request::QueryValues(std::string_view name) const {
  std::vector<std::string> out;
  for (const auto& [k, v] : query) {
    if (k == name) out.push_back(v);
  }
  return out;
}

Response Response::Text(int status, std::string body) {
  return Response{
      status, {{"Content-Type", "text/plain; charset=utf-8"}, {"X-Content-Type-Options", "nosniff"}}, std::move(body)};
}

}  // namespace kube::runtime::http
