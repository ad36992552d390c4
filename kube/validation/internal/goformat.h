// Renderings of values the way Kubernetes' field errors print them (Go's fmt verbs %q and
// %#v), so that the texts match those of the API server byte for byte.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kube::validation::internal {

// A double-quoted string with Go escapes: \" \\ \a \b \f \n \r \t \v, \xNN for bytes that
// are not valid UTF-8 and for other control characters, \uNNNN and \UNNNNNNNN for
// non-printable runes; printable runes are kept as they are.
std::string GoQuote(std::string_view s);

// A list of strings in Go syntax: []string{"a", "b"}; an absent list is []string(nil).
std::string GoStringSlice(const std::vector<std::string>& values, bool absent = false);

// A floating-point number as Go's %v prints it (shortest form, exponent outside 1e-4..1e21).
std::string GoFloat(double v);

// The runes of s that Go's unicode.IsPrint rejects, with their byte offsets, in the order a
// Go range loop meets them (an invalid UTF-8 byte reads as U+FFFD, which is printable).
struct RuneAt {
  std::size_t offset;
  char32_t rune;
};
std::vector<RuneAt> NonPrintableRunes(std::string_view s);

}  // namespace kube::validation::internal
