/*
 * Builds list values from strings and turns values into plain text. ToText visits the variant with
 * one overload for each kind, and lists and maps call it again for their elements, so nested
 * values keep the same forms. Texts are not quoted: a list holding "a b" and one holding "a" and
 * "b" both print as [a b].
 */
#include "cli/value.h"

#include <charconv>
#include <cmath>

#include "cli/duration.h"

namespace kelp::cli {

Value Value::Strings(const std::vector<std::string>& items) {
  List l;
  l.reserve(items.size());
  for (const auto& s : items) l.emplace_back(s);
  return Value(std::move(l));
}

std::string FormatFloat(double d) {
  if (std::isnan(d)) return "NaN";
  if (std::isinf(d)) return d > 0 ? "+Inf" : "-Inf";
  char buf[64];
  double a = std::fabs(d);
  std::to_chars_result r;
  // Zero is below 1e-4 too and is excepted so that it prints as 0, not 0e+00. 0.0001 stays fixed,
  // while 0.00001 becomes 1e-05.
  if (a != 0 && (a < 1e-4 || a >= 1e21)) {
    r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
  } else {
    r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::fixed);
  }
  // to_chars writes no terminating null; r.ptr marks the end.
  return std::string(buf, r.ptr);
}

std::string Value::ToText() const {
  struct Visitor {
    std::string operator()(std::monostate) const { return "<nil>"; }
    std::string operator()(bool b) const { return b ? "true" : "false"; }
    std::string operator()(std::int64_t i) const { return std::to_string(i); }
    std::string operator()(double d) const { return FormatFloat(d); }
    std::string operator()(const std::string& s) const { return s; }
    std::string operator()(Duration d) const { return FormatDuration(d); }
    std::string operator()(const List& l) const {
      std::string out = "[";
      for (size_t i = 0; i < l.size(); ++i) {
        if (i) out += ' ';
        out += l[i].ToText();
      }
      return out + "]";
    }
    std::string operator()(const Map& m) const {
      std::string out = "map[";
      bool first = true;
      for (const auto& [k, v] : m) {
        if (!first) out += ' ';
        first = false;
        out += k + ":" + v.ToText();
      }
      return out + "]";
    }
  };
  return std::visit(Visitor{}, data_);
}

}  // namespace kelp::cli
