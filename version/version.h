// Build information of this binary.
#pragma once

#include <string>
#include <string_view>

namespace kelp::version {

// The release version; also the root command's version text.
extern const std::string_view Version;
// The tool that made the build.
extern const std::string_view Builder;
// The build environment: "name: value" items separated by ", ".
extern const std::string_view BuilderExtra;
// The build date in RFC 2822 form.
extern const std::string_view BuildDate;
// A short name of the toolchain that built the program ("gcc", "clang").
extern const std::string_view ToolchainName;

// The bare dotted version of the toolchain that built the program, e.g. "12.2.0", taken from
// the compiler's own version text without the words in front of the number.
std::string_view ToolchainVersion();

// Extracts the first dotted number of a version text ("Debian Clang 14.0.6" -> "14.0.6");
// empty when there is none.
std::string_view DottedVersion(std::string_view text);

// What the build recorded, one item per line, tab-separated: the toolchain, the program, the
// libraries linked with their versions and the build settings (type, compiler, flags).
std::string BuildInfo();

}  // namespace kelp::version
