// The settings registry: one value per key from, highest first, the override layer, a bound
// flag given on the command line, the key's environment variable, the configuration file and
// the bound flag's default.
//
// Keys are compared without regard to case. The key delimiter splits a key into levels for the
// configuration file: "log-file-path" is found as the entry log-file-path, as log > file > path
// or as log-file > path, the longest leading part that exists at a level taken first. The
// environment variable of a key is the key in upper case with the replacer applied
// ("log-level" -> LOG_LEVEL); with automatic lookup on, a present variable counts as set, also
// when it is empty (when empty values are allowed).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error/error.h"
#include "cli/flags/flag.h"
#include "cli/value.h"

namespace kelp::cli {

class Settings {
 public:
  // Pairs of (old, new) texts applied left to right in one pass to environment names.
  using Replacer = std::vector<std::pair<std::string, std::string>>;

  Settings(Replacer envReplacer, std::string keyDelimiter);

  const std::string& KeyDelimiter() const { return keyDelimiter_; }
  // The environment variable name of key.
  std::string EnvName(std::string_view key) const;
  void AutomaticEnv(bool allowEmpty) {
    automaticEnv_ = true;
    allowEmptyEnv_ = allowEmpty;
  }

  // Binds key to a flag that outlives the registry. A null flag is an error.
  Error BindFlag(std::string_view key, const Flag* flag);
  // The override layer.
  void Set(std::string_view key, Value value);
  void SetDefault(std::string_view key, Value value);
  // Replaces the configuration-file layer with a tree of maps (keys compared lower-case).
  // env_names: the tree holds environment-style names too (a dotenv file).
  void SetConfig(Value::Map tree, bool envNames = false);

  // Reads a configuration file whose format follows from its extension. Errors:
  // "Unsupported Config Type %q", the operating system's text, "While parsing config: ...".
  // On error the file layer is left unchanged.
  Error ReadConfigFile(const std::string& path);
  // Writes AllSettings() in the format ext names to path (created or truncated, mode 0644,
  // flushed to disk). Errors: "Unsupported Config Type %q" before the file is touched, or the
  // operating system's text.
  Error WriteConfigAs(const std::string& path, std::string_view ext) const;

  // The value of key from the first layer that has one; nothing when none has.
  Value Get(std::string_view key) const;
  bool IsSet(std::string_view key) const;
  std::string GetString(std::string_view key) const;
  bool GetBool(std::string_view key) const;
  std::int64_t GetInt(std::string_view key) const;
  Duration GetDuration(std::string_view key) const;
  std::vector<std::string> GetStringList(std::string_view key) const;

  // Every key known from any layer, lower case, sorted.
  std::vector<std::string> AllKeys() const;
  // Every key with its current value, nested at the key delimiter.
  Value::Map AllSettings() const;

 private:
  std::optional<Value> find(const std::string& key, bool withDefaults) const;
  std::optional<Value> fromConfig(const std::string& key) const;
  std::optional<Value> fromEnv(const std::string& key) const;

  Replacer envReplacer_;
  std::string keyDelimiter_;
  bool automaticEnv_ = false;
  bool allowEmptyEnv_ = false;
  std::vector<std::pair<std::string, const Flag*>> flags_;
  Value::Map overrides_;
  Value::Map defaults_;
  Value::Map config_;
  bool configEnvNames_ = false;
};

}  // namespace kelp::cli
