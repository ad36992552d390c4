// Names of code addresses of this process: functions of the program itself from its ELF symbol
// table (so internal functions are found too), functions of shared libraries from their dynamic
// symbols. Names are demangled.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace kelp::cli::profiling::internal {

struct Symbol {
  std::string name;
  std::uintptr_t offset = 0;  // of the address from the start of the function
};

// The function that contains addr, or nullopt. The program's symbol table is read once, on
// first use. Safe from any thread; never call it from a signal handler.
std::optional<Symbol> Symbolize(std::uintptr_t addr);

// How many symbols of the program itself are known (0 when its table cannot be read).
std::size_t ProgramSymbolCount();

}  // namespace kelp::cli::profiling::internal
