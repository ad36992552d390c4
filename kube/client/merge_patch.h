// JSON merge patches (RFC 7386), the body of "application/merge-patch+json" requests.
#pragma once

#include <string>
#include <string_view>

#include <boost/json/value.hpp>

#include "base/error/result.h"

namespace kube::client {

inline constexpr std::string_view kMergePatchContentType = "application/merge-patch+json";

// The smallest merge patch that turns original into modified: members that differ take the
// modified value (objects recursively), members missing from modified become null, arrays and
// scalars are replaced whole. Two equal documents give the empty object. When either document is
// not an object, the patch is modified itself.
boost::json::value CreateMergePatch(const boost::json::value& original, const boost::json::value& modified);

// The same for serialised documents; an error names the document that does not parse.
kelp::Result<std::string> CreateMergePatch(std::string_view original, std::string_view modified);

// Applies a merge patch to target as RFC 7386 defines it.
boost::json::value ApplyMergePatch(const boost::json::value& target, const boost::json::value& patch);

}  // namespace kube::client
