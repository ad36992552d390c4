// Reading a whole file with the operating system's error texts ("open x: No such file or
// directory", "read x: Is a directory").
#pragma once

#include <string>

#include "base/error/result.h"

namespace kelp::cli::internal {

// follow_links false: a symbolic link as the last path element fails ("too many levels of
// symbolic links") instead of being followed.
Result<std::string> ReadFile(const std::string& path, bool followLinks);

}  // namespace kelp::cli::internal
