// The conversions the settings registry applies when a value is read as a given kind.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "cli/value.h"

namespace kelp::cli {

// A text as is; numbers in decimal; true/false; a duration in its canonical form; anything
// else (nothing, lists, maps) reads as the empty text.
std::string ToString(const Value& v);
// A bool as is; a number is true when not zero; a text by ParseBool's words, any other text
// false.
bool ToBool(const Value& v);
// An integer; a floating-point number truncated; a text parsed as an integer, else 0.
std::int64_t ToInt(const Value& v);
// A duration as is; a number counts nanoseconds; a text by DurationFromText.
Duration ToDuration(const Value& v);
// A list gives one text per element; a text is split at white space; anything else is empty.
std::vector<std::string> ToStringList(const Value& v);

}  // namespace kelp::cli
