// Small text helpers shared by the parser, the settings registry and the file formats.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelp::cli::internal {

// The text in double quotes with backslash escapes for quotes, backslashes and control
// characters, as a "%q" format shows it.
std::string Quote(std::string_view s);

// The text as a JSON string the way Go's encoder writes it: <, > and & escaped for HTML, and
// U+2028 and U+2029, which end lines in JavaScript.
std::string QuoteJson(std::string_view s);

// "1", "t", "T", "TRUE", "true", "True" and "0", "f", "F", "FALSE", "false", "False".
std::optional<bool> ParseBool(std::string_view s);

// A signed 64-bit integer in decimal, or hexadecimal, octal or binary after 0x, 0o, 0b or a
// leading 0 (as Go reads base 0); nullopt when s is not one or out of range.
std::optional<long long> ParseInt(std::string_view s);

std::string ToLower(std::string_view s);
std::string ToUpper(std::string_view s);
std::vector<std::string> Split(std::string_view s, std::string_view sep);
// Splits at runs of white space, dropping empty fields.
std::vector<std::string> Fields(std::string_view s);
std::string Join(const std::vector<std::string>& items, std::string_view sep);
std::string_view TrimSpace(std::string_view s);

// One CSV record: fields separated by commas, double quotes around a field allow commas and
// doubled quotes inside it. An error text when the record is malformed.
std::optional<std::vector<std::string>> ReadCsv(std::string_view s, std::string* error);
std::string WriteCsv(const std::vector<std::string>& fields);

// Edit distance counting insertions, deletions and substitutions.
int Levenshtein(std::string_view a, std::string_view b);

}  // namespace kelp::cli::internal
