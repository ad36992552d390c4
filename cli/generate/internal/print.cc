/*
 * Writes and flushes text at once, so that a failure buffering would hide shows in this call.
 */
#include "cli/generate/internal/print.h"

#include <iostream>

namespace kelp::cli::generate::internal {

void Print(std::ostream& out, std::string_view text) {
  out << text;
  out.flush();
  if (!out.good()) {
    out.clear();
    std::cout << "unable to output print\n";
    std::cout.flush();
  }
}

}  // namespace kelp::cli::generate::internal
