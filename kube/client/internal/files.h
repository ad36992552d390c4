// Small file and encoding helpers of the configuration loaders.
#pragma once

#include <string>
#include <string_view>

#include "base/error/result.h"

namespace kube::client::internal {

// The whole file; an error names the path and the system's reason.
kelp::Result<std::string> ReadFile(const std::string& path);

// Standard base64 (padding optional, white space ignored); an error for anything else.
kelp::Result<std::string> DecodeBase64(std::string_view in);
// Standard base64 with padding.
std::string EncodeBase64(std::string_view in);

// path when absolute or empty, else dir/path.
std::string ResolvePath(const std::string& dir, const std::string& path);

// The directory part of a path ("." for a bare file name).
std::string DirOf(const std::string& path);

}  // namespace kube::client::internal
