// Word wrapping for the comment blocks of generated configuration files.
#pragma once

#include <string>
#include <string_view>

namespace kelp::cli::generate {

// Wraps text to lines of at most limit code points. Lines break only at white space (any
// Unicode white space except the no-break space U+00A0); a word that does not fit moves to the
// next line without its leading spaces; a word of limit or more code points is never broken;
// existing line breaks and leading indentation stay. A limit of 0 or less wraps nothing.
std::string WrapText(std::string_view text, int limit);

// Wraps text to width minus the prefix's length and puts prefix in front of every line, an
// empty one included. An empty text gives the prefix alone; no newline is added at the end.
std::string wrapAndPfx(std::string_view text, int width, std::string_view prefix);

}  // namespace kelp::cli::generate
