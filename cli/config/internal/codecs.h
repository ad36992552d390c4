// The per-format readers and writers behind config::Decode and config::Encode.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error/result.h"
#include "cli/value.h"

namespace kelp::cli::config::internal {

Result<Value::Map> DecodeJson(std::string_view text);
std::string EncodeJson(const Value::Map& tree);
Result<Value::Map> DecodeToml(std::string_view text);
Result<std::string> EncodeToml(const Value::Map& tree);
Result<Value::Map> DecodeYaml(std::string_view text);
Result<std::string> EncodeYaml(const Value::Map& tree);
Result<Value::Map> DecodeProperties(std::string_view text, std::string_view delimiter);
std::string EncodeProperties(const Value::Map& tree, std::string_view delimiter);
Result<Value::Map> DecodeDotenv(std::string_view text);
std::string EncodeDotenv(const Value::Map& tree, std::string_view delimiter,
                         const std::function<std::string(std::string_view)>& envName);
Result<Value::Map> DecodeIni(std::string_view text, std::string_view delimiter);
std::string EncodeIni(const Value::Map& tree, std::string_view delimiter);
Result<Value::Map> DecodeHcl(std::string_view text);
std::string EncodeHcl(const Value::Map& tree);

// Leaf keys of tree joined with delimiter, in sorted order (empty maps are leaves).
std::vector<std::pair<std::string, const Value*>> Flatten(const Value::Map& tree, std::string_view delimiter);
// Stores value under path, creating (or replacing non-map values by) maps on the way.
void SetPath(Value::Map& tree, const std::vector<std::string>& path, Value value);
// The text of a scalar in flat formats: a list as its items separated by blanks.
std::string FlatText(const Value& v);
// "line N: message".
Error LineError(size_t line, std::string_view message);

}  // namespace kelp::cli::config::internal
