/*
 * Each conversion tests the value's kind in turn and falls through to a zero, false or empty
 * result, so a lookup that found nothing and a value of an unsuitable kind read alike, and no
 * error is reported.
 */
#include "cli/settings/cast.h"

#include <cmath>

#include "cli/duration.h"
#include "cli/internal/text.h"

namespace kelp::cli {

std::string ToString(const Value& v) {
  if (v.IsString()) return v.AsString();
  if (v.IsBool() || v.IsInt() || v.IsDouble() || v.IsDuration()) return v.ToText();
  return "";
}

bool ToBool(const Value& v) {
  if (v.IsBool()) return v.AsBool();
  if (v.IsInt()) return v.AsInt() != 0;
  if (v.IsDouble()) return v.AsDouble() != 0;
  if (v.IsDuration()) return v.AsDuration().count() != 0;
  if (v.IsString()) return internal::ParseBool(v.AsString()).value_or(false);
  return false;
}

std::int64_t ToInt(const Value& v) {
  if (v.IsInt()) return v.AsInt();
  if (v.IsBool()) return v.AsBool() ? 1 : 0;
  if (v.IsDouble()) {
    double d = v.AsDouble();
    // The bound stays below 2^63, about 9.22e18, because casting a double outside the int64 range
    // is undefined behaviour. NaN and the infinities give 0 as well.
    return std::isfinite(d) && std::fabs(d) < 9.2e18 ? static_cast<std::int64_t>(d) : 0;
  }
  if (v.IsDuration()) return v.AsDuration().count();
  if (v.IsString()) {
    // "5.0" reads as 5, "5.5" as nothing.
    std::string s(internal::TrimSpace(v.AsString()));
    // A dot followed by nothing but zeros is cut, so "5." also becomes "5"; "5.5" keeps its dot
    // and ParseInt then refuses it.
    if (size_t dot = s.find('.'); dot != std::string::npos && s.find_first_not_of('0', dot + 1) == std::string::npos) {
      s.erase(dot);
    }
    return internal::ParseInt(s).value_or(0);
  }
  return 0;
}

Duration ToDuration(const Value& v) {
  if (v.IsDuration()) return v.AsDuration();
  if (v.IsInt()) return Duration{v.AsInt()};
  if (v.IsDouble()) {
    double d = v.AsDouble();
    return std::isfinite(d) && std::fabs(d) < 9.2e18 ? Duration{static_cast<std::int64_t>(d)} : Duration{0};
  }
  if (v.IsString()) return DurationFromText(v.AsString());
  return Duration{0};
}

std::vector<std::string> ToStringList(const Value& v) {
  if (v.IsString()) return internal::Fields(v.AsString());
  std::vector<std::string> out;
  if (!v.IsList()) return out;
  for (const auto& item : v.AsList()) out.push_back(item.IsString() ? item.AsString() : item.ToText());
  return out;
}

}  // namespace kelp::cli
