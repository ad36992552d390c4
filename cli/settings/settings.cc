/*
 * Keeps settings in layers and answers a lookup by walking them from the overrides down to the
 * defaults. Get, IsSet and, through Get, the typed getters lower the key and call find, which asks
 * the flags, the environment and the configuration tree in turn; the typed getters then convert
 * the result. Keys are lowered when stored, so lookups can compare exactly. AllKeys gathers the
 * names, AllSettings resolves each through Get into a nested map, and WriteConfigAs encodes that
 * map.
 */
#include "cli/settings/settings.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <set>

#include "cli/config/format.h"
#include "cli/duration.h"
#include "cli/internal/file.h"
#include "cli/internal/text.h"
#include "cli/settings/cast.h"

namespace kelp::cli {
namespace {

using internal::ToLower;

// Builds a new map and swaps it in, lowering nested maps before they are moved. Maps inside lists
// are not visited. Of two keys that differ only in case, the one visited last stays.
void lowerKeys(Value::Map& m) {
  Value::Map out;
  for (auto& [k, v] : m) {
    if (v.IsMap()) lowerKeys(v.AsMap());
    out.insert_or_assign(ToLower(k), std::move(v));
  }
  m = std::move(out);
}

// The value under path in source, trying the longest leading part of path at each level first.
std::optional<Value> search(const Value::Map& source, const std::vector<std::string>& path, size_t from,
                            const std::string& delim) {
  // i is the end of the prefix being tried: for log, file, path and the delimiter "-" the keys are
  // log-file-path, then log-file, then log.
  for (size_t i = path.size(); i > from; --i) {
    std::string prefix;
    for (size_t j = from; j < i; ++j) prefix += (j > from ? delim : "") + path[j];
    auto it = source.find(prefix);
    if (it == source.end()) continue;
    if (i == path.size()) return it->second;
    if (it->second.IsMap()) {
      // The recursion goes on at i, the first part not used yet. A miss below this entry does not
      // end the search; the loop goes on to a shorter prefix.
      if (auto v = search(it->second.AsMap(), path, i, delim)) return v;
    }
  }
  return std::nullopt;
}

void flatten(const Value::Map& m, const std::string& prefix, const std::string& delim, std::set<std::string>& keys) {
  for (const auto& [k, v] : m) {
    std::string key = prefix.empty() ? k : prefix + delim + k;
    // An empty map counts as a leaf, so its key is still listed; a map with entries gives only the
    // keys beneath it.
    if (v.IsMap() && !v.AsMap().empty()) {
      flatten(v.AsMap(), key, delim, keys);
    } else {
      keys.insert(key);
    }
  }
}

Value flagValue(const Flag& f) {
  switch (f.kind()) {
    case FlagKind::kDuration:
      // Duration flags are handed out as text, five minutes as "5m0s", and GetDuration parses that
      // text back.
      return Value(FormatDuration(f.value().AsDuration()));
    default:
      return f.value();
  }
}

std::string extensionOf(const std::string& path) {
  size_t dot = path.rfind('.');
  size_t slash = path.rfind('/');
  // A dot before the last slash belongs to a directory: "conf.d/kelp" has no extension, while
  // "conf.d/.env" gives "env".
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
  return path.substr(dot + 1);
}

}  // namespace

Settings::Settings(Replacer envReplacer, std::string keyDelimiter)
    : envReplacer_(std::move(envReplacer)), keyDelimiter_(std::move(keyDelimiter)) {}

std::string Settings::EnvName(std::string_view key) const {
  // The replacer works on the upper-case key, so a pair whose old text has lower-case letters
  // never matches.
  std::string in = internal::ToUpper(key);
  if (envReplacer_.empty()) return in;
  // One pass, left to right; at each position the first pair whose old text matches wins.
  std::string out;
  for (size_t i = 0; i < in.size();) {
    bool replaced = false;
    for (const auto& [from, to] : envReplacer_) {
      // An empty old text would match at every position without moving i, and the loop would not
      // end.
      if (!from.empty() && in.compare(i, from.size(), from) == 0) {
        out += to;
        i += from.size();
        replaced = true;
        break;
      }
    }
    if (!replaced) out += in[i++];
  }
  return out;
}

Error Settings::BindFlag(std::string_view key, const Flag* flag) {
  if (!flag) return Error::New("flag for \"" + std::string(key) + "\" is nil");
  std::string k = ToLower(key);
  // Binding a key again swaps its flag, which keeps one entry per key.
  for (auto& [name, f] : flags_) {
    if (name == k) {
      f = flag;
      return {};
    }
  }
  flags_.emplace_back(std::move(k), flag);
  return {};
}

void Settings::Set(std::string_view key, Value value) { overrides_.insert_or_assign(ToLower(key), std::move(value)); }

void Settings::SetDefault(std::string_view key, Value value) {
  defaults_.insert_or_assign(ToLower(key), std::move(value));
}

void Settings::SetConfig(Value::Map tree, bool envNames) {
  lowerKeys(tree);
  config_ = std::move(tree);
  configEnvNames_ = envNames;
}

std::optional<Value> Settings::fromEnv(const std::string& key) const {
  if (!automaticEnv_) return std::nullopt;
  const char* v = std::getenv(EnvName(key).c_str());
  if (!v || (!allowEmptyEnv_ && *v == '\0')) return std::nullopt;
  return Value(std::string(v));
}

std::optional<Value> Settings::fromConfig(const std::string& key) const {
  if (auto v = search(config_, internal::Split(key, keyDelimiter_), 0, keyDelimiter_)) return v;
  if (configEnvNames_) {
    // SetConfig lowered the tree's keys, so the variable name is lowered too: with "-" replaced by
    // "_", log-level becomes LOG_LEVEL and is looked up as log_level.
    auto it = config_.find(ToLower(EnvName(key)));
    if (it != config_.end()) return it->second;
  }
  return std::nullopt;
}

std::optional<Value> Settings::find(const std::string& key, bool withDefaults) const {
  if (auto it = overrides_.find(key); it != overrides_.end()) return it->second;
  const Flag* flag = nullptr;
  for (const auto& [name, f] : flags_) {
    if (name == key) flag = f;
  }
  // Only a flag that was given counts here; the default of one that was not is the last resort
  // below, after defaults_. A flag given with its default value therefore still wins over the
  // environment.
  if (flag && flag->Changed()) return flagValue(*flag);
  if (auto v = fromEnv(key)) return v;
  if (auto v = fromConfig(key)) return v;
  if (!withDefaults) return std::nullopt;
  if (auto it = defaults_.find(key); it != defaults_.end()) return it->second;
  if (flag) return flagValue(*flag);
  return std::nullopt;
}

Value Settings::Get(std::string_view key) const { return find(ToLower(key), true).value_or(Value()); }

bool Settings::IsSet(std::string_view key) const { return find(ToLower(key), true).has_value(); }

std::string Settings::GetString(std::string_view key) const { return ToString(Get(key)); }
bool Settings::GetBool(std::string_view key) const { return ToBool(Get(key)); }
std::int64_t Settings::GetInt(std::string_view key) const { return ToInt(Get(key)); }
Duration Settings::GetDuration(std::string_view key) const { return ToDuration(Get(key)); }
std::vector<std::string> Settings::GetStringList(std::string_view key) const { return ToStringList(Get(key)); }

// The environment adds no keys, since a variable is only looked up for a key that is already
// known.
std::vector<std::string> Settings::AllKeys() const {
  std::set<std::string> keys;
  for (const auto& [k, v] : overrides_) keys.insert(k);
  for (const auto& [k, v] : defaults_) keys.insert(k);
  for (const auto& [k, f] : flags_) keys.insert(k);
  std::set<std::string> fromFile;
  flatten(config_, "", keyDelimiter_, fromFile);
  for (const std::string& k : fromFile) {
    // A dotenv file names known settings by their environment variables; those entries are
    // the settings themselves, not keys of their own.
    bool alias = configEnvNames_ && std::any_of(keys.begin(), keys.end(), [&](const std::string& known) {
                   return known != k && ToLower(EnvName(known)) == k;
                 });
    if (!alias) keys.insert(k);
  }
  return {keys.begin(), keys.end()};
}

Value::Map Settings::AllSettings() const {
  Value::Map out;
  for (const std::string& key : AllKeys()) {
    std::vector<std::string> path = internal::Split(key, keyDelimiter_);
    Value::Map* m = &out;
    for (size_t i = 0; i + 1 < path.size(); ++i) {
      Value& next = (*m)[path[i]];
      // The keys come sorted, so log is placed before log-level; a plain value at log then gives
      // way to a map that holds level.
      if (!next.IsMap()) next = Value(Value::Map{});
      m = &next.AsMap();
    }
    Value& leaf = (*m)[path.back()];
    if (leaf.IsMap() && !leaf.AsMap().empty()) continue;  // a deeper key already lives here
    leaf = Get(key);
  }
  return out;
}

Error Settings::ReadConfigFile(const std::string& path) {
  std::string ext = extensionOf(path);
  if (!config::IsSupported(ext)) return Errorf("Unsupported Config Type {}", internal::Quote(ext));
  auto text = internal::ReadFile(path, true);
  if (!text.ok()) return text.error();
  auto tree = config::Decode(ext, *text, keyDelimiter_);
  if (!tree.ok()) return Errorf("While parsing config: {}: {}", path, tree.error());
  SetConfig(std::move(*tree), config::UsesEnvNames(ext));
  return {};
}

Error Settings::WriteConfigAs(const std::string& path, std::string_view ext) const {
  if (!config::IsSupported(ext)) return Errorf("Unsupported Config Type {}", internal::Quote(ext));
  // Encoding comes before the open, so a failure here leaves an existing file as it was.
  auto text = config::Encode(ext, AllSettings(), keyDelimiter_, [this](std::string_view k) { return EnvName(k); });
  if (!text.ok()) return text.error();
  // The file may live in a shared directory such as /tmp: never follow a symbolic link planted
  // there, and never write settings into a file that belongs to someone else.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return Errorf("open {}: {}", path, std::strerror(errno));
  struct stat st {};
  // The checks look at the open descriptor, so they concern the very file that is written even if
  // the path changes meanwhile.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
    ::close(fd);
    return Errorf("open {}: not a regular file of this user", path);
  }
  // Truncating waits for the checks above; O_TRUNC in the open would have emptied the file before
  // they could refuse it.
  if (::ftruncate(fd, 0) != 0) {
    Error e = Errorf("truncate {}: {}", path, std::strerror(errno));
    ::close(fd);
    return e;
  }
  const std::string& data = *text;
  // write may accept only part of the data, so off moves by what was taken; a call interrupted by
  // a signal is repeated from the same place.
  for (size_t off = 0; off < data.size();) {
    ssize_t n = ::write(fd, data.data() + off, data.size() - off);
    if (n < 0) {
      if (errno == EINTR) continue;
      Error e = Errorf("write {}: {}", path, std::strerror(errno));
      ::close(fd);
      return e;
    }
    off += static_cast<size_t>(n);
  }
  if (::fsync(fd) != 0) {
    Error e = Errorf("sync {}: {}", path, std::strerror(errno));
    ::close(fd);
    return e;
  }
  if (::close(fd) != 0) return Errorf("close {}: {}", path, std::strerror(errno));
  return {};
}

}  // namespace kelp::cli
