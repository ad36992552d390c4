// Text encodings shared by the formatters. They append to a buffer and never fail.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace kelp::log::internal {

// True when a key=value value must be quoted: it holds a character other than ASCII letters,
// digits and - . _ / @ ^ +. The empty text is written bare.
bool NeedsQuoting(std::string_view text) noexcept;

// Appends text in double quotes with Go-style backslash escapes: \" \\ \a \b \f \n \r \t \v,
// \xNN for other control bytes, DEL and bytes that are not valid UTF-8, \uNNNN for C1 controls
// and invisible format characters (line/paragraph separators, zero-width and bidi controls,
// byte order mark). Other printable characters, including non-ASCII ones, are kept.
void AppendQuoted(std::string& out, std::string_view text);

// Appends text as a JSON string: quotes, \" \\ \b \f \n \r \t, \u00XX for other control
// characters, \u2028 and \u2029 escaped, invalid UTF-8 replaced by \ufffd; HTML characters
// (< > &) are kept as they are.
void AppendJsonString(std::string& out, std::string_view text);

// Appends a floating-point number in the shortest form that reads back exactly.
//   Text form: exponent form (1e+06, 1.5e-05) when the decimal exponent is below -4 or at
//     least 6, plain form otherwise; NaN, +Inf, -Inf.
//   JSON form: plain form unless |v| < 1e-6 or |v| >= 1e21 (then 1e+21, 1e-7).
//     Non-finite values become the strings "NaN", "+Inf", "-Inf" so the entry stays valid.
void AppendFloatText(std::string& out, double v);
void AppendFloatJson(std::string& out, double v);

void AppendInt(std::string& out, std::int64_t v);
void AppendUint(std::string& out, std::uint64_t v);

// Appends a duration as hours, minutes and seconds: "1h2m3.5s", "1.5s", "150ms", "2µs",
// "7ns", "0s".
void AppendDuration(std::string& out, std::int64_t nanoseconds);

// The conventional lower-case description of a signal ("interrupt", "terminated",
// "user defined signal 2"), or "signal N" for numbers without one.
void AppendSignalDescription(std::string& out, int number);

// Number of code points in UTF-8 text (each invalid byte counts as one).
std::size_t CodePoints(std::string_view text) noexcept;

// Decodes one UTF-8 sequence at text[i]. Returns the code point and sets len to the number of
// bytes used; an invalid sequence yields -1 with len 1.
std::int32_t DecodeRune(std::string_view text, std::size_t i, std::size_t& len) noexcept;

}  // namespace kelp::log::internal
