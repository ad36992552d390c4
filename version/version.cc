#include "version/version.h"

#include "version/build_info.h"

namespace kelp::version {

const std::string_view Version = KELP_BUILD_VERSION;
const std::string_view Builder = KELP_BUILD_BUILDER;
const std::string_view BuilderExtra = KELP_BUILD_BUILDER_EXTRA;
const std::string_view BuildDate = KELP_BUILD_DATE;

std::string_view ToolchainVersion() { return __VERSION__; }

}  // namespace kelp::version
