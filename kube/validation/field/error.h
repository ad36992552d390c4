// Field errors: what is wrong with which field, with the texts Kubernetes gives them.
//
//   ErrorList errs;
//   errs.push_back(Required(Path::New("spec").Child("containers"), ""));
//   errs[0].Text() == "spec.containers: Required value"
//   AggregateText(errs) == "spec.containers: Required value"
//
// The texts match those of Kubernetes' field.Error: the path, ": ", the type's text, for
// types that show the offending value ": " and the value (strings double-quoted with Go
// escapes), and ": " and the detail when there is one.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error/error.h"
#include "kube/validation/field/path.h"

namespace kube::validation::field {

enum class ErrorType {
  kNotFound,
  kRequired,
  kDuplicate,
  kInvalid,
  kNotSupported,
  kForbidden,
  kTooLong,
  kTooMany,
  kInternal,
  kTypeInvalid,
};

// The machine-readable name: "FieldValueRequired", "InternalError", ...
std::string_view TypeName(ErrorType t);
// The human text: "Required value", "Invalid value", "Unsupported value", ...
std::string_view TypeText(ErrorType t);

// The offending value of a field error, kept in the form it is printed in.
class Value {
 public:
  // No value: prints as null.
  Value() = default;
  Value(std::string_view s) : kind_(Kind::kString), text_(s) {}          // NOLINT(google-explicit-constructor)
  Value(const std::string& s) : kind_(Kind::kString), text_(s) {}        // NOLINT(google-explicit-constructor)
  Value(const char* s) : kind_(Kind::kString), text_(s) {}               // NOLINT(google-explicit-constructor)
  Value(bool b) : kind_(Kind::kPlain), text_(b ? "true" : "false") {}    // NOLINT(google-explicit-constructor)
  Value(int v) : kind_(Kind::kPlain), text_(std::to_string(v)) {}        // NOLINT(google-explicit-constructor)
  Value(long v) : kind_(Kind::kPlain), text_(std::to_string(v)) {}       // NOLINT(google-explicit-constructor)
  Value(long long v) : kind_(Kind::kPlain), text_(std::to_string(v)) {}  // NOLINT(google-explicit-constructor)
  Value(double v);                                                       // NOLINT(google-explicit-constructor)

  // A value already rendered (for example a list in Go syntax); printed as given.
  static Value Raw(std::string text);
  // A list of strings, printed as []string{"a", "b"}.
  static Value Strings(const std::vector<std::string>& values);
  // The null value.
  static Value Null() { return Value(); }

  // The text as it appears in an error message.
  std::string Render() const;

  friend bool operator==(const Value&, const Value&) = default;

 private:
  enum class Kind { kNull, kString, kPlain };
  Kind kind_ = Kind::kNull;
  std::string text_;
};

struct Error {
  ErrorType type = ErrorType::kInvalid;
  std::string field;
  Value badValue;
  std::string detail;

  // "<field>: <body>", the text Kubernetes' Error() gives.
  std::string Text() const;
  // The text without the field path.
  std::string Body() const;

  friend bool operator==(const Error&, const Error&) = default;
};

using ErrorList = std::vector<Error>;

Error NotFound(const Path& path, Value value);
Error Required(const Path& path, std::string_view detail);
Error Duplicate(const Path& path, Value value);
Error Invalid(const Path& path, Value value, std::string_view detail);
// The detail lists the supported values, each double-quoted: supported values: "a", "b".
Error NotSupported(const Path& path, Value value, const std::vector<std::string>& validValues);
Error Forbidden(const Path& path, std::string_view detail);
// "must have at most <maxLength> bytes"; the value itself is never shown.
Error TooLong(const Path& path, Value value, long long maxLength);
// "must have at most <maxQuantity> items", showing the actual quantity.
Error TooMany(const Path& path, long long actualQuantity, long long maxQuantity);
Error InternalError(const Path& path, std::string_view message);
Error TypeInvalid(const Path& path, Value value, std::string_view detail);

// Appends src to dst.
void Append(ErrorList& dst, ErrorList src);

// The text of the list as one error: empty for no errors, the error's text for one, and for
// more "[" + the texts joined by ", " + "]". Errors whose text equals an earlier one's are
// left out; when only one distinct text remains it is given without brackets.
std::string AggregateText(const ErrorList& list);

// The list as an error value carrying AggregateText(list); the empty error for no errors.
kelp::Error ToAggregate(const ErrorList& list);

}  // namespace kube::validation::field
