/*
 * Routes each configuration format to its codec by file extension and holds the helpers the codecs
 * share. Decode and Encode pick a reader or writer through parallel chains of comparisons, so a
 * new extension has to be added to both and to the list of supported ones. Nested trees and flat
 * formats meet in Flatten and FlatText, which turn a tree into joined keys and plain texts, while
 * SetPath builds levels from a split key. Parse errors get their line prefix from LineError.
 */
#include "cli/config/format.h"

#include <algorithm>

#include "cli/config/internal/codecs.h"
#include "cli/internal/text.h"

namespace kelp::cli::config {

// The list is built on the first call and lives until the program ends, so callers may keep the
// reference.
const std::vector<std::string>& SupportedExtensions() {
  static const std::vector<std::string> kExtensions = {"json", "toml", "yaml",   "yml",    "properties", "props",
                                                       "prop", "hcl",  "tfvars", "dotenv", "env",        "ini"};
  return kExtensions;
}

bool IsSupported(std::string_view ext) {
  const auto& all = SupportedExtensions();
  return std::find(all.begin(), all.end(), ext) != all.end();
}

bool UsesEnvNames(std::string_view ext) { return ext == "dotenv" || ext == "env"; }

Result<Value::Map> Decode(std::string_view ext, std::string_view text, std::string_view delim) {
  using namespace internal;
  if (ext == "json") return DecodeJson(text);
  if (ext == "toml") return DecodeToml(text);
  if (ext == "yaml" || ext == "yml") return DecodeYaml(text);
  if (ext == "properties" || ext == "props" || ext == "prop") return DecodeProperties(text, delim);
  if (ext == "hcl" || ext == "tfvars") return DecodeHcl(text);
  if (ext == "dotenv" || ext == "env") return DecodeDotenv(text);
  if (ext == "ini") return DecodeIni(text, delim);
  return Error::New("Unsupported Config Type " + cli::internal::Quote(ext));
}

Result<std::string> Encode(std::string_view ext, const Value::Map& tree, std::string_view delim,
                           const std::function<std::string(std::string_view)>& envName) {
  using namespace internal;
  if (ext == "json") return EncodeJson(tree);
  if (ext == "toml") return EncodeToml(tree);
  if (ext == "yaml" || ext == "yml") return EncodeYaml(tree);
  if (ext == "properties" || ext == "props" || ext == "prop") return EncodeProperties(tree, delim);
  if (ext == "hcl" || ext == "tfvars") return EncodeHcl(tree);
  if (ext == "dotenv" || ext == "env") return EncodeDotenv(tree, delim, envName);
  if (ext == "ini") return EncodeIni(tree, delim);
  return Error::New("Unsupported Config Type " + cli::internal::Quote(ext));
}

namespace internal {

namespace {
// Walks the tree depth first, joining keys with delim: {log: {level: debug}} with "-" gives
// log-level. An empty map is emitted as an entry of its own, or its key would vanish. The pointers
// refer into m, so the tree must outlive the result and stay unchanged.
void flattenInto(const Value::Map& m, const std::string& prefix, std::string_view delim,
                 std::vector<std::pair<std::string, const Value*>>& out) {
  for (const auto& [k, v] : m) {
    std::string key = prefix.empty() ? k : prefix + std::string(delim) + k;
    if (v.IsMap() && !v.AsMap().empty()) {
      flattenInto(v.AsMap(), key, delim, out);
    } else {
      out.emplace_back(std::move(key), &v);
    }
  }
}
}  // namespace

std::vector<std::pair<std::string, const Value*>> Flatten(const Value::Map& tree, std::string_view delim) {
  std::vector<std::pair<std::string, const Value*>> out;
  flattenInto(tree, "", delim, out);
  // The walk alone doesn't give sorted joined keys: the child z of log may come out before a
  // top-level log-a.
  std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  return out;
}

// Creates missing levels on the way to the last element; path must not be empty because of
// path.back().
void SetPath(Value::Map& tree, const std::vector<std::string>& path, Value value) {
  Value::Map* m = &tree;
  for (size_t i = 0; i + 1 < path.size(); ++i) {
    Value& next = (*m)[path[i]];
    // A plain value in the way is replaced by a map: setting {a, b} where a is 1 discards the 1.
    if (!next.IsMap()) next = Value(Value::Map{});
    m = &next.AsMap();
  }
  (*m)[path.back()] = std::move(value);
}

// A list becomes its items joined by spaces, so [a, b] gives "a b"; null and maps give an empty
// text.
std::string FlatText(const Value& v) {
  if (v.IsNull()) return "";
  if (v.IsMap()) return "";
  if (!v.IsList()) return v.ToText();
  std::vector<std::string> items;
  for (const auto& item : v.AsList()) items.push_back(item.ToText());
  return cli::internal::Join(items, " ");
}

Error LineError(size_t line, std::string_view message) {
  return Error::New("line " + std::to_string(line) + ": " + std::string(message));
}

}  // namespace internal
}  // namespace kelp::cli::config
