// The configuration file generators of the hidden "generate config" commands: an environment
// file, a YAML and a TOML file holding the current value of every setting with the help text
// of the flag of the same name as comment, and a JSON description of the root command.
//
// Every generator writes to the command's output stream. A failed write of the environment,
// YAML or TOML form prints "unable to output print" on standard output and generation goes on;
// the JSON form returns the write error.
#pragma once

#include <string>
#include <vector>

#include "base/error/error.h"
#include "cli/command/command.h"
#include "cli/settings/settings.h"

namespace kelp::cli::generate {

// The error of "generate config usage" for a format other than json.
extern const Error errUnsupportedFormat;

// Defines the generators' flags: only-config on the env command.
void initGenConf(Command& env);

// NAME=VALUE lines in ascending key order, each after its flag's help text; with --only-config
// only the config setting.
Error genConfEnvCmdRunE(Command& cmd, const std::vector<std::string>& args, const Settings& settings);
// The settings tree without config as YAML, each key after an empty line and its help text.
Error genConfYamlCmdRunE(Command& cmd, const std::vector<std::string>& args, const Settings& settings);
// The settings tree without config as TOML: plain keys first, then nested tables whose headers
// carry the full key joined with the key delimiter.
Error genConfTomlCmdRunE(Command& cmd, const std::vector<std::string>& args, const Settings& settings);
// Fails with "unsupported format ARG" unless the argument is the command's first valid one.
Error GenConfUsagePreRunE(Command& cmd, const std::vector<std::string>& args);
// The root command's name, type, primary flag, use line and help texts as indented JSON.
Error genConfUsageCmdRunE(Command& cmd, const std::vector<std::string>& args);

// True when v is a map.
bool isMap(const Value& v);
// Writes one TOML table and, after its plain keys, its nested tables (recursively).
Error TomlOut(Command& cmd, const Value::Map& table, const std::string& prefix, int depth,
              const std::string& delimiter);

}  // namespace kelp::cli::generate
