/*
 * Builds field errors and turns them into text. Each constructor function goes through make, which
 * stores the path in printed form, while the message itself is assembled only when Body or Text is
 * called. AggregateText joins the texts of a list without repeats, and ToAggregate wraps the
 * result in a single error value.
 */
#include "kube/validation/field/error.h"

#include <fmt/format.h>

#include <unordered_set>

#include "kube/validation/internal/goformat.h"

namespace kube::validation::field {

std::string_view TypeName(ErrorType t) {
  switch (t) {
    case ErrorType::kNotFound:
      return "FieldValueNotFound";
    case ErrorType::kRequired:
      return "FieldValueRequired";
    case ErrorType::kDuplicate:
      return "FieldValueDuplicate";
    case ErrorType::kInvalid:
      return "FieldValueInvalid";
    case ErrorType::kNotSupported:
      return "FieldValueNotSupported";
    case ErrorType::kForbidden:
      return "FieldValueForbidden";
    case ErrorType::kTooLong:
      return "FieldValueTooLong";
    case ErrorType::kTooMany:
      return "FieldValueTooMany";
    case ErrorType::kInternal:
      return "InternalError";
    case ErrorType::kTypeInvalid:
      return "FieldValueTypeInvalid";
  }
  // Reached only by a value outside the enumerators. The switch has no default, which lets
  // compilers warn when a new type is not handled.
  return "";
}

std::string_view TypeText(ErrorType t) {
  switch (t) {
    case ErrorType::kNotFound:
      return "Not found";
    case ErrorType::kRequired:
      return "Required value";
    case ErrorType::kDuplicate:
      return "Duplicate value";
    case ErrorType::kInvalid:
      return "Invalid value";
    case ErrorType::kNotSupported:
      return "Unsupported value";
    case ErrorType::kForbidden:
      return "Forbidden";
    case ErrorType::kTooLong:
      return "Too long";
    case ErrorType::kTooMany:
      return "Too many";
    case ErrorType::kInternal:
      return "Internal error";
    // Shares its text with kInvalid; only TypeName tells the two apart.
    case ErrorType::kTypeInvalid:
      return "Invalid value";
  }
  return "";
}

Value::Value(double v) : kind_(Kind::kPlain), text_(internal::GoFloat(v)) {}

Value Value::Raw(std::string text) {
  Value v;
  // The kind must be set along with the text, since a default Value is null and Render would
  // ignore the text.
  v.kind_ = Kind::kPlain;
  v.text_ = std::move(text);
  return v;
}

Value Value::Strings(const std::vector<std::string>& values) { return Raw(internal::GoStringSlice(values)); }

// Quoting and escaping happen here and only for strings; text_ holds the unquoted original, so the
// string 5 prints with quotes and the number 5 without.
std::string Value::Render() const {
  switch (kind_) {
    case Kind::kNull:
      return "null";
    case Kind::kString:
      return internal::GoQuote(text_);
    case Kind::kPlain:
      return text_;
  }
  return text_;
}

std::string Error::Body() const {
  std::string s;
  switch (type) {
    // These types leave the value out of the message, though badValue still holds it and still
    // counts in comparisons.
    case ErrorType::kRequired:
    case ErrorType::kForbidden:
    case ErrorType::kTooLong:
    case ErrorType::kInternal:
      s = std::string(TypeText(type));
      break;
    default:
      // For example, an Invalid error with value 5 and detail "bad" gives "Invalid value: 5", and
      // the detail step extends it to "Invalid value: 5: bad".
      s = fmt::format("{}: {}", TypeText(type), badValue.Render());
  }
  if (!detail.empty()) {
    s += ": ";
    s += detail;
  }
  return s;
}

std::string Error::Text() const { return field + ": " + Body(); }

namespace {
// The path is flattened here, so the error does not depend on the Path afterwards; a null path is
// stored as "<nil>".
Error make(ErrorType t, const Path& p, Value v, std::string_view detail) {
  return Error{t, p.String(), std::move(v), std::string(detail)};
}
}  // namespace

Error NotFound(const Path& path, Value value) { return make(ErrorType::kNotFound, path, std::move(value), ""); }
Error Required(const Path& path, std::string_view detail) {
  return make(ErrorType::kRequired, path, Value(""), detail);
}
Error Duplicate(const Path& path, Value value) { return make(ErrorType::kDuplicate, path, std::move(value), ""); }
Error Invalid(const Path& path, Value value, std::string_view detail) {
  return make(ErrorType::kInvalid, path, std::move(value), detail);
}
Error NotSupported(const Path& path, Value value, const std::vector<std::string>& validValues) {
  std::string detail;
  // With no supported values the detail stays empty, and Body then leaves out the whole suffix.
  if (!validValues.empty()) {
    detail = "supported values: ";
    for (std::size_t i = 0; i < validValues.size(); ++i) {
      if (i > 0) detail += ", ";
      detail += internal::GoQuote(validValues[i]);
    }
  }
  return make(ErrorType::kNotSupported, path, std::move(value), detail);
}
Error Forbidden(const Path& path, std::string_view detail) {
  return make(ErrorType::kForbidden, path, Value(""), detail);
}
Error TooLong(const Path& path, Value value, long long maxLength) {
  return make(ErrorType::kTooLong, path, std::move(value), fmt::format("must have at most {} bytes", maxLength));
}
Error TooMany(const Path& path, long long actualQuantity, long long maxQuantity) {
  // The actual count becomes a plain number, so 5 items against a limit of 3 reads "Too many: 5:
  // must have at most 3 items".
  return make(ErrorType::kTooMany, path, Value(actualQuantity), fmt::format("must have at most {} items", maxQuantity));
}
Error InternalError(const Path& path, std::string_view message) {
  return make(ErrorType::kInternal, path, Value(), message);
}
Error TypeInvalid(const Path& path, Value value, std::string_view detail) {
  return make(ErrorType::kTypeInvalid, path, std::move(value), detail);
}

// src is taken by value, so a caller can move a list in, and passing the same list as both
// arguments works on a separate copy. An empty dst takes over src's storage instead of moving
// element by element.
void Append(ErrorList& dst, ErrorList src) {
  if (dst.empty()) {
    dst = std::move(src);
    return;
  }
  dst.insert(dst.end(), std::make_move_iterator(src.begin()), std::make_move_iterator(src.end()));
}

std::string AggregateText(const ErrorList& list) {
  std::unordered_set<std::string> seen;
  std::string joined;
  for (const Error& e : list) {
    std::string text = e.Text();
    // The set stores a copy, so text is still intact when it is appended below.
    if (!seen.insert(text).second) continue;
    // The current text is already in the set, so a size above 1 means an earlier one has been
    // written and a separator is due.
    if (seen.size() > 1) joined += ", ";
    joined += text;
  }
  // Counts distinct texts, not list entries: two equal errors give one text and no brackets.
  if (seen.size() <= 1) return joined;
  return "[" + joined + "]";
}

kelp::Error ToAggregate(const ErrorList& list) {
  if (list.empty()) return {};
  return kelp::Error::New(AggregateText(list));
}

}  // namespace kube::validation::field
