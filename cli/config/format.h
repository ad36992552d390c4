// Configuration file formats: the supported extensions and one reader and writer per format.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error/result.h"
#include "cli/value.h"

namespace kelp::cli::config {

// "json", "toml", "yaml", "yml", "properties", "props", "prop", "hcl", "tfvars", "dotenv",
// "env", "ini", in this order (also the order of the file search).
const std::vector<std::string>& SupportedExtensions();
bool IsSupported(std::string_view ext);
// dotenv files name settings by their environment variables.
bool UsesEnvNames(std::string_view ext);

// Parses a file's text into a tree of maps. Flat formats (properties, the section names of
// INI) are split into levels at delimiter. Errors name the line where the parser knows it
// ("line 3: ..."). ext must be supported.
Result<Value::Map> Decode(std::string_view ext, std::string_view text, std::string_view delimiter);

// Writes a tree of maps in the format of ext; flat formats join levels with delimiter, dotenv
// names each key by env_name. ext must be supported.
Result<std::string> Encode(std::string_view ext, const Value::Map& tree, std::string_view delimiter,
                           const std::function<std::string(std::string_view)>& envName);

}  // namespace kelp::cli::config
