// Writing generated text piece by piece.
#pragma once

#include <ostream>
#include <string_view>

namespace kelp::cli::generate::internal {

// Writes text to out. A failed write prints "unable to output print" on standard output
// itself, clears the stream's error state and lets generation go on.
void Print(std::ostream& out, std::string_view text);

}  // namespace kelp::cli::generate::internal
