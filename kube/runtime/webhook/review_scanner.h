// Reads the envelope of an admission review without building its document: the review's
// apiVersion and kind, the request's identifying strings, and the JSON text of its object and
// old object, which the handler decodes straight into typed values. A review is mostly its
// object, so this saves parsing it twice.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/error/error.h"

namespace kube::runtime::webhook::internal {

struct ReviewEnvelope {
  bool isObject = false;         // the review is a JSON object
  std::string apiVersion, kind;  // strings, or "" when absent or not strings
  bool hasRequest = false;       // request is present and a JSON object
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

// The quick reading, for a handler that decodes the objects itself while counting their values:
// the texts it decodes are not parsed twice.
//
// Reads the JSON object that starts text (the request's object, or its old object when old is
// set), which may go on after it; returns the number of bytes it takes, 0 when it cannot be read.
using ObjectReader = std::function<std::size_t(bool old, std::string_view text)>;

// ReadEnvelope reads the envelope of body as ScanReview does, without checking the JSON first;
// false when it finds body malformed. On malformed text that it does not notice, the result is
// some reading of it, and the texts in it still view into body. With read, each member object or
// oldObject of the request whose value is a JSON object is read by it instead of walked over.
bool ReadEnvelope(std::string_view body, ReviewEnvelope& out, const ObjectReader* read = nullptr);

// Checks body as ScanReview does (nesting up to maxDepth, at most maxValues values), but with each
// text of leave (views into body from ReadEnvelope, in the order they appear in body) read as
// null; true when that review passes, with valuesLeft set to the number of values the texts of
// leave may hold together. When each of those texts is then found to be one JSON value, nested no deeper
// than maxDepth allows where it stands, and together they hold no more than valuesLeft values, body passes
// ScanReview and ReadEnvelope's reading is ScanReview's.
bool CheckReviewAround(std::string_view body, std::size_t maxDepth, std::size_t maxValues,
                       std::span<const std::string_view> leave, std::size_t& valuesLeft);

}  // namespace kube::runtime::webhook::internal
