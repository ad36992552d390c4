/*
 * Finds the function containing an address by binary search in a sorted table of the program's own
 * symbols, and asks dladdr when that has no match. The table is built from /proc/self/exe on first
 * use and not changed afterwards, so lookups share it without a lock. If the file cannot be read
 * or has an unexpected layout, the table stays empty and dladdr alone answers.
 */
#include "cli/profiling/internal/symbolizer.h"

#include <cxxabi.h>
#include <dlfcn.h>
#include <elf.h>
#include <fcntl.h>
#include <link.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string_view>
#include <vector>

namespace kelp::cli::profiling::internal {
namespace {

struct Entry {
  std::uintptr_t start;
  std::uintptr_t size;
  std::uint32_t name;  // offset into Table::names
};

struct Table {
  std::vector<Entry> entries;  // sorted by start
  std::string names;
};

// Reads exactly n bytes, looping because pread may return fewer. An error or the end of the file
// before that gives false.
bool readAt(int fd, void* buf, std::size_t n, off_t offset) {
  auto* p = static_cast<char*>(buf);
  while (n > 0) {
    ssize_t got = ::pread(fd, p, n, offset);
    if (got <= 0) return false;
    p += got;
    n -= static_cast<std::size_t>(got);
    offset += got;
  }
  return true;
}

// The address the program itself was loaded at (0 unless it is position-independent).
std::uintptr_t programBase() {
  std::uintptr_t base = 0;
  dl_iterate_phdr(
      [](dl_phdr_info* info, std::size_t, void* data) {
        *static_cast<std::uintptr_t*>(data) = info->dlpi_addr;
        return 1;  // the first object is the program
      },
      &base);
  return base;
}

// Reads the function symbols of /proc/self/exe's symbol table (the dynamic one when the program
// is stripped).
Table loadProgram() {
  Table table;
  int fd = ::open("/proc/self/exe", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return table;
  std::unique_ptr<int, void (*)(int*)> closer(&fd, [](int* f) { ::close(*f); });
  Elf64_Ehdr eh;
  // The section headers are read below as an array of Elf64_Shdr, so the class and the entry size
  // must match that struct.
  if (!readAt(fd, &eh, sizeof eh, 0) || std::memcmp(eh.e_ident, ELFMAG, SELFMAG) != 0 ||
      eh.e_ident[EI_CLASS] != ELFCLASS64 || eh.e_shentsize != sizeof(Elf64_Shdr)) {
    return table;
  }
  std::vector<Elf64_Shdr> sections(eh.e_shnum);
  if (!readAt(fd, sections.data(), sections.size() * sizeof(Elf64_Shdr), static_cast<off_t>(eh.e_shoff))) {
    return table;
  }
  const Elf64_Shdr* symtab = nullptr;
  for (const auto& s : sections) {
    if (s.sh_type == SHT_SYMTAB) symtab = &s;
  }
  if (symtab == nullptr) {
    for (const auto& s : sections) {
      if (s.sh_type == SHT_DYNSYM) symtab = &s;
    }
  }
  // sh_link is the index of the symbol table's string table; it comes from the file, so it is
  // checked before use.
  if (symtab == nullptr || symtab->sh_link >= sections.size() || symtab->sh_entsize != sizeof(Elf64_Sym)) {
    return table;
  }
  const Elf64_Shdr& strtab = sections[symtab->sh_link];
  std::vector<Elf64_Sym> syms(symtab->sh_size / sizeof(Elf64_Sym));
  table.names.resize(strtab.sh_size);
  if (!readAt(fd, syms.data(), syms.size() * sizeof(Elf64_Sym), static_cast<off_t>(symtab->sh_offset)) ||
      !readAt(fd, table.names.data(), table.names.size(), static_cast<off_t>(strtab.sh_offset))) {
    // A fresh table, since names has already been resized and may be partly filled.
    return {};
  }
  const std::uintptr_t base = programBase();
  for (const auto& s : syms) {
    // A value of 0 marks functions imported from libraries, which have no address in this file.
    if (ELF64_ST_TYPE(s.st_info) != STT_FUNC || s.st_value == 0 || s.st_name == 0 || s.st_name >= table.names.size()) {
      continue;
    }
    // Symbol values are relative to the load address: with base 0x555555554000, a value of 0x1200
    // becomes 0x555555555200.
    table.entries.push_back({base + s.st_value, s.st_size, s.st_name});
  }
  std::sort(table.entries.begin(), table.entries.end(),
            [](const Entry& a, const Entry& b) { return a.start < b.start; });
  return table;
}

const Table& program() {
  static const Table* table = new Table(loadProgram());  // kept for the process's lifetime
  return *table;
}

std::string demangle(const char* name) {
  int status = 0;
  // The demangler allocates its result with malloc, hence std::free. It rejects C names, which are
  // then returned unchanged.
  std::unique_ptr<char, void (*)(void*)> out(abi::__cxa_demangle(name, nullptr, nullptr, &status), std::free);
  return status == 0 && out ? std::string(out.get()) : std::string(name);
}

}  // namespace

std::optional<Symbol> Symbolize(std::uintptr_t addr) {
  const Table& t = program();
  // Finds the first entry that starts after addr, so the one before it is the only candidate. With
  // functions at 0x1000 (size 0x40) and 0x1100, 0x1010 gives the first with offset 0x10, while
  // 0x1050 lies in the gap and goes on to dladdr.
  auto it = std::upper_bound(t.entries.begin(), t.entries.end(), addr,
                             [](std::uintptr_t a, const Entry& e) { return a < e.start; });
  if (it != t.entries.begin()) {
    const Entry& e = *std::prev(it);
    // A symbol without a size counts as one byte long, so it matches its start address only.
    if (addr < e.start + std::max<std::uintptr_t>(e.size, 1)) {
      return Symbol{demangle(t.names.c_str() + e.name), addr - e.start};
    }
  }
  Dl_info info;
  // NOLINTNEXTLINE(performance-no-int-to-ptr): an address from the profile
  if (dladdr(reinterpret_cast<void*>(addr), &info) != 0 && info.dli_sname != nullptr) {
    return Symbol{demangle(info.dli_sname), addr - reinterpret_cast<std::uintptr_t>(info.dli_saddr)};
  }
  return std::nullopt;
}

std::size_t ProgramSymbolCount() { return program().entries.size(); }

}  // namespace kelp::cli::profiling::internal
