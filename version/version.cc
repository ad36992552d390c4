/*
 * Exposes the values the build passes in as macros and assembles them into a text report. The
 * constants are views of those macros, the toolchain number is cut out of the compiler's version
 * string, and BuildInfo combines both with the dependency list.
 */
#include "version/version.h"

#include "version/build_info.h"

namespace kelp::version {

const std::string_view Version = KELP_BUILD_VERSION;
const std::string_view Builder = KELP_BUILD_BUILDER;
const std::string_view BuilderExtra = KELP_BUILD_BUILDER_EXTRA;
const std::string_view BuildDate = KELP_BUILD_DATE;
const std::string_view ToolchainName = KELP_TOOLCHAIN_NAME;

// The result is a view into text and lives no longer than it. For "Debian Clang 14.0.6 (x)", start
// is 13 and end is 19, giving "14.0.6"; trailing dots are stripped, so "14. beta" gives "14".
std::string_view DottedVersion(std::string_view text) {
  size_t start = text.find_first_of("0123456789");
  if (start == std::string_view::npos) return {};
  size_t end = text.find_first_not_of("0123456789.", start);
  std::string_view v = text.substr(start, end == std::string_view::npos ? end : end - start);
  while (!v.empty() && v.back() == '.') v.remove_suffix(1);
  return v;
}

std::string_view ToolchainVersion() {
  // Computed once, on first use; the view stays valid because __VERSION__ is a string literal.
  static const std::string_view v = DottedVersion(__VERSION__);
  return v;
}

std::string BuildInfo() {
  std::string out;
  out += "toolchain\t" + std::string(ToolchainName) + " " + std::string(ToolchainVersion()) + "\n";
  out += "path\tkelp-ctrl\n";
  out += "mod\tkelp-ctrl\t" + std::string(Version) + "\n";
  std::string_view deps = KELP_BUILD_DEPS;
  // Takes one dependency per newline-separated line; the last may lack its newline, as substr then
  // takes the rest and deps becomes empty.
  while (!deps.empty()) {
    size_t nl = deps.find('\n');
    out += "dep\t" + std::string(deps.substr(0, nl)) + "\n";
    deps = nl == std::string_view::npos ? std::string_view{} : deps.substr(nl + 1);
  }
  out += "build\tCMAKE_BUILD_TYPE=" KELP_BUILD_TYPE "\n";
  out += "build\tCXX=" KELP_BUILD_COMPILER "\n";
  out += "build\tCXXFLAGS=" KELP_BUILD_CXX_FLAGS_ALL "\n";
  out += "build\tCXX_STANDARD=c++" KELP_BUILD_CXX_STANDARD "\n";
  out += "build\tSYSTEM=" KELP_BUILD_SYSTEM "\n";
  return out;
}

}  // namespace kelp::version
