/*
 * Writes the settings and a description of the root command as text to the command's output
 * stream. The three settings forms share one header and then walk the settings differently: env
 * over a flat sorted key list, YAML through an emitter that asks back for the comment of a path,
 * TOML by recursion over the tree. A setting finds its help text by name alone, so its full key,
 * joined with the key delimiter, must equal the flag's name. The usage form ignores its arguments,
 * so GenConfUsagePreRunE has to check the format first.
 */
#include "cli/generate/config.h"

#include <algorithm>

#include "cli/generate/internal/print.h"
#include "cli/generate/internal/yaml_emitter.h"
#include "cli/generate/wrap.h"
#include "cli/internal/text.h"

namespace kelp::cli::generate {

// Handed to Errorf as a value below, so that Is still finds it in the error that also names the
// argument.
const Error errUnsupportedFormat = Error::New("unsupported format");

namespace {

using internal::Print;

constexpr int kWidth = 78;
constexpr std::string_view kCommentPrefix = "# ";

// The title and long description of the root as comment lines; TOML and env add an empty line.
void header(Command& cmd, bool trailingEmptyLine) {
  const Command& root = cmd.Root();
  std::ostream& out = cmd.OutOrStdout();
  Print(out, wrapAndPfx(root.Name() + " configuration file", kWidth, kCommentPrefix) + "\n\n");
  Print(out, wrapAndPfx(root.longHelp, kWidth, kCommentPrefix) + "\n");
  if (trailingEmptyLine) Print(out, "\n");
}

// The help text of the root's flag named key as comment lines; nothing without such a flag.
std::optional<std::string> flagComment(const Command& cmd, const std::string& key, int width,
                                       const std::string& prefix) {
  const Flag* f = cmd.Root().LookupFlag(key);
  if (!f) return std::nullopt;
  return wrapAndPfx(f->Usage(), width, prefix);
}

// An empty list counts as a string list, because all_of holds for no elements; tomlValue then
// writes []. One element of another type sends the whole list through ToText.
bool isStringList(const Value& v) {
  return v.IsList() && std::all_of(v.AsList().begin(), v.AsList().end(), [](const Value& i) { return i.IsString(); });
}

std::string envValue(const Value& v) {
  if (!isStringList(v)) return v.ToText();
  std::vector<std::string> items;
  for (const Value& i : v.AsList()) items.push_back(i.AsString());
  return cli::internal::Join(items, ", ");
}

std::string tomlValue(const Value& v) {
  if (v.IsInt()) return std::to_string(v.AsInt());
  if (v.IsBool()) return v.AsBool() ? "true" : "false";
  if (isStringList(v)) {
    std::string out = "[";
    for (size_t i = 0; i < v.AsList().size(); ++i) {
      if (i) out += ",";
      out += "\"" + v.AsList()[i].AsString() + "\"";
    }
    return out + "]";
  }
  // Whatever is not an integer, a boolean or a string list becomes a quoted string, floats
  // included: 1.5 is written as "1.5".
  return "\"" + v.ToText() + "\"";
}

Value::Map settingsWithoutConfig(const Settings& settings) {
  Value::Map tree = settings.AllSettings();
  tree.erase("config");
  return tree;
}

}  // namespace

void initGenConf(Command& env) { env.Flags().Bool("only-config", "", false, "Only output the config field"); }

bool isMap(const Value& v) { return v.IsMap(); }

Error genConfEnvCmdRunE(Command& cmd, const std::vector<std::string>&, const Settings& settings) {
  header(cmd, true);
  auto onlyConfig = cmd.Flags().GetBool("only-config");
  if (!onlyConfig.ok()) return onlyConfig.error();
  // The list is set to config rather than filtered from AllKeys, so the line appears whether or
  // not AllKeys holds that key.
  std::vector<std::string> keys = *onlyConfig ? std::vector<std::string>{"config"} : settings.AllKeys();
  std::sort(keys.begin(), keys.end());
  std::ostream& out = cmd.OutOrStdout();
  for (size_t i = 0; i < keys.size(); ++i) {
    const std::string& k = keys[i];
    if (auto c = flagComment(cmd, k, kWidth, std::string(kCommentPrefix))) Print(out, *c + "\n");
    Print(out, cli::internal::ToUpper(settings.EnvName(k)) + "=" + envValue(settings.Get(k)) + "\n");
    // The empty line only separates entries: with three keys it follows the first and the second.
    if (i + 1 < keys.size()) Print(out, "\n");
  }
  return {};
}

Error genConfYamlCmdRunE(Command& cmd, const std::vector<std::string>&, const Settings& settings) {
  header(cmd, false);
  Value::Map tree = settingsWithoutConfig(settings);
  // Keyed by the full flag name, since the emitter asks with the full path: labels inside
  // sequentialdeletion inside rebuild is looked up as rebuild-sequentialdeletion-labels when the
  // delimiter is a dash.
  std::map<std::string, std::string> comments;
  for (const Flag* f : cmd.Root().PersistentFlags().Flags()) {
    if (f->Name() == "config") continue;
    comments[f->Name()] = wrapAndPfx(f->Usage(), kWidth, kCommentPrefix);
  }
  std::string text =
      internal::EmitYaml(tree, settings.KeyDelimiter(), [&](const std::string& path) -> std::optional<std::string> {
        auto it = comments.find(path);
        if (it == comments.end()) return std::nullopt;
        return it->second;
      });
  std::ostream& out = cmd.OutOrStdout();
  size_t start = 0;
  // The body moves start past the line feed before the loop searches again. Text after the last
  // line feed is not printed, so the emitted text has to end with one.
  for (size_t nl = text.find('\n'); nl != std::string::npos; nl = text.find('\n', start)) {
    std::string_view line(text.data() + start, nl - start);
    if (cli::internal::TrimSpace(line).empty()) line = {};
    Print(out, std::string(line) + "\n");
    start = nl + 1;
  }
  return {};
}

Error TomlOut(Command& cmd, const Value::Map& table, const std::string& prefix, int depth,
              const std::string& delimiter) {
  const std::string indent(static_cast<size_t>(2 * depth), ' ');
  std::ostream& out = cmd.OutOrStdout();
  // Nested tables wait here because in TOML a key after a table header belongs to that table. The
  // pointers refer into table, which must stay unchanged until the second loop is done.
  std::vector<std::pair<std::string, const Value*>> next;
  for (const auto& [k, v] : table) {  // std::map: ascending byte order
    if (isMap(v)) {
      next.emplace_back(k, &v);
      continue;
    }
    // At depth 2 the width passed is 78 - 4 = 74, which makes up for the four blanks in the
    // prefix.
    if (auto c = flagComment(cmd, prefix + k, kWidth - 2 * depth, indent + "# ")) {
      Print(out, *c + "\n");
    }
    Print(out, indent + k + " = " + tomlValue(v) + "\n\n");
  }
  for (const auto& [k, v] : next) {
    if (!v->IsMap()) return Errorf("can't cast to map {}", v->ToText());
    // The prefix already ends with the delimiter: deep inside extra arrives with "extra-" and
    // gives [extra-deep]. The header keeps this table's indent, the keys below it get two blanks
    // more.
    Print(out, indent + "[" + prefix + k + "]\n\n");
    if (Error e = TomlOut(cmd, v->AsMap(), prefix + k + delimiter, depth + 1, delimiter)) return e;
  }
  return {};
}

Error genConfTomlCmdRunE(Command& cmd, const std::vector<std::string>&, const Settings& settings) {
  header(cmd, true);
  return TomlOut(cmd, settingsWithoutConfig(settings), "", 0, settings.KeyDelimiter());
}

Error GenConfUsagePreRunE(Command& cmd, const std::vector<std::string>& args) {
  const std::string arg = args.empty() ? "" : args.front();
  if (cmd.validArgs.empty() || arg != cmd.validArgs.front()) {
    return Errorf("{} {}", errUnsupportedFormat, arg);
  }
  return {};
}

Error genConfUsageCmdRunE(Command& cmd, const std::vector<std::string>&) {
  const Command& root = cmd.Root();
  auto annotation = [&](const char* key) {
    auto it = root.annotations.find(key);
    return it == root.annotations.end() ? std::string() : it->second;
  };
  std::string primaryText = annotation("primary");
  auto primary = cli::internal::ParseBool(primaryText);
  // Checked before anything is written, so a bad annotation leaves the output empty.
  if (!primary) {
    return Errorf("strconv.ParseBool: parsing {}: invalid syntax", cli::internal::Quote(primaryText));
  }
  std::string json = "{\n";
  json += "  \"long\": " + cli::internal::QuoteJson(root.longHelp) + ",\n";
  json += "  \"name\": " + cli::internal::QuoteJson(root.Name()) + ",\n";
  json += std::string("  \"primary\": ") + (*primary ? "true" : "false") + ",\n";
  json += "  \"short\": " + cli::internal::QuoteJson(root.shortHelp) + ",\n";
  json += "  \"type\": " + cli::internal::QuoteJson(annotation("type")) + ",\n";
  json += "  \"use\": " + cli::internal::QuoteJson(root.use) + "\n";
  json += "}\n";
  std::ostream& out = cmd.OutOrStdout();
  out << json;
  // Flushing brings out failures that buffering would hide until after the check of good().
  out.flush();
  if (!out.good()) return Error::New("unable to write the usage description");
  return {};
}

}  // namespace kelp::cli::generate
