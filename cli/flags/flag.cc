/*
 * Holds one typed flag value and turns text into it and back. The kind fixed at construction
 * selects the parser in Set and the output in the other methods. The default's text is recorded
 * once, so it can still be judged after Set has replaced the value.
 */
#include "cli/flags/flag.h"

#include "cli/duration.h"
#include "cli/internal/text.h"

namespace kelp::cli {

using internal::Quote;

Flag::Flag(std::string name, std::string shorthand, std::string usage, FlagKind kind, Value def)
    : name_(std::move(name)),
      shorthand_(std::move(shorthand)),
      usage_(std::move(usage)),
      kind_(kind),
      value_(std::move(def)) {
  // ValueText() reads kind_ and value_, so it can run only after the initializers.
  defaultText_ = ValueText();
  if (kind_ == FlagKind::kBool) noOptDefault_ = "true";
}

// Each failure returns before value_ is assigned, so a rejected text leaves both the value and
// changed_ as they were.
Error Flag::Set(std::string_view text) {
  switch (kind_) {
    case FlagKind::kString:
      value_ = Value(std::string(text));
      break;
    case FlagKind::kBool: {
      auto b = internal::ParseBool(text);
      if (!b) return Error::New("strconv.ParseBool: parsing " + Quote(text) + ": invalid syntax");
      value_ = Value(*b);
      break;
    }
    case FlagKind::kInt: {
      auto i = internal::ParseInt(text);
      if (!i) {
        // Signs and digits alone mean the number was too large, as with 99999999999999999999;
        // "12x" is a syntax error.
        bool digits = text.find_first_not_of("+-0123456789") == std::string_view::npos &&
                      text.find_first_of("0123456789") != std::string_view::npos;
        return Error::New("strconv.ParseInt: parsing " + Quote(text) +
                          (digits ? ": value out of range" : ": invalid syntax"));
      }
      value_ = Value(static_cast<std::int64_t>(*i));
      break;
    }
    case FlagKind::kDuration: {
      auto d = ParseDuration(text);
      if (!d.ok()) return d.error();
      value_ = Value(*d);
      break;
    }
    case FlagKind::kStringList: {
      std::string err;
      auto items = internal::ReadCsv(text, &err);
      if (!items) return Error::New(err);
      // The first Set drops the default list and later ones append. With default [a], "b,c" and
      // then "d" give [b,c,d]. This relies on changed_ being set only after the switch.
      Value::List list = changed_ ? value_.AsList() : Value::List{};
      for (auto& s : *items) list.emplace_back(std::move(s));
      value_ = Value(std::move(list));
      break;
    }
  }
  changed_ = true;
  return {};
}

std::string Flag::ValueText() const {
  if (kind_ == FlagKind::kStringList) {
    std::vector<std::string> items;
    for (const auto& v : value_.AsList()) items.push_back(v.AsString());
    std::string out = "[";
    out += internal::WriteCsv(items);
    out += ']';
    return out;
  }
  return value_.ToText();
}

std::string Flag::TypeName() const {
  switch (kind_) {
    case FlagKind::kString:
      return "string";
    case FlagKind::kBool:
      return "";
    case FlagKind::kInt:
      return "int";
    case FlagKind::kDuration:
      return "duration";
    case FlagKind::kStringList:
      return "strings";
  }
  return "";
}

// Compares the recorded text, so the literals here have to match what ValueText() yields for each
// kind's zero value.
bool Flag::DefaultIsZero() const {
  switch (kind_) {
    case FlagKind::kString:
      return defaultText_.empty();
    case FlagKind::kBool:
      return defaultText_ == "false";
    case FlagKind::kInt:
      return defaultText_ == "0";
    case FlagKind::kDuration:
      return defaultText_ == "0s";
    case FlagKind::kStringList:
      return defaultText_ == "[]";
  }
  return false;
}

}  // namespace kelp::cli
