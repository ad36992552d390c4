// Build information of this binary.
#pragma once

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

// The bare dotted version of the toolchain that built the program, e.g. "12.2.0".
std::string_view ToolchainVersion();

}  // namespace kelp::version
