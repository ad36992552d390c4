#pragma once

#include <string_view>

namespace kelp::log::internal {

// The qualified name inside a compiler's function signature, without return type, parameters,
// qualifiers and template argument notes:
//   "void kelp::cli::Run(int) const"           -> "kelp::cli::Run"
//   "int main()"                               -> "main"
//   "void f(T) [with T = int]"                 -> "f"
//   "kelp::cli::New()::<lambda(int)>"          -> "kelp::cli::New()::<lambda(int)>"
// The result is a part of the argument.
std::string_view FunctionName(std::string_view signature) noexcept;

}  // namespace kelp::log::internal
