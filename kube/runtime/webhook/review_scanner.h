// Reads the envelope of an admission review without building its document: the review's
// apiVersion and kind, the request's identifying strings, and the JSON text of its object and
// old object, which the handler decodes straight into typed values. A review is mostly its
// object, so this saves parsing it twice.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "utils/error/error.h"

namespace kube::runtime::webhook::internal {

struct ReviewEnvelope {
  bool isObject = false;       // the review is a JSON object
  std::string apiVersion, kind;  // strings, or "" when absent or not strings
  bool hasRequest = false;     // request is present and a JSON object
  std::string uid, operation, name, namespace_;
  std::string_view object, oldObject;  // JSON texts within the body; "" when absent or null
};

// Checks that body is one JSON document (nesting up to maxDepth, at most maxValues values:
// objects, arrays, strings, numbers, booleans and nulls) and reads its envelope; the error is
// the JSON parser's, or says that the review has too many values. The count stops the parse as
// soon as it is exceeded, so a review built to be expensive costs no more than maxValues values.
// Texts in the result view into body.
kelp::Error ScanReview(std::string_view body, std::size_t maxDepth, ReviewEnvelope& out,
                       std::size_t maxValues = std::size_t(-1));

}  // namespace kube::runtime::webhook::internal
