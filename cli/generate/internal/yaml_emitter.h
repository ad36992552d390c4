// A small block-style YAML emitter for settings trees with comments above keys.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "cli/value.h"

namespace kelp::cli::generate::internal {

// The comment lines to put above a key, by the key's full path (the keys from the top joined
// by the key delimiter); nothing for a key without comment.
using CommentFor = std::function<std::optional<std::string>(const std::string& path)>;

// Emits tree as a YAML 1.2 document: block style, nested mappings and sequences indented by
// four spaces, keys in the map's order. Every key is preceded by an empty line and then by its
// comment lines, each written at the key's indentation. Scalars are quoted whenever a plain
// scalar would read back as another value or type.
std::string EmitYaml(const Value::Map& tree, std::string_view delimiter, const CommentFor& comment);

// The scalar as YAML writes it: plain when it reads back as the same text, else double-quoted.
std::string YamlString(std::string_view s);

}  // namespace kelp::cli::generate::internal
