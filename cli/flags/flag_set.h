// An ordered set of flags, the command-line parser over one or more sets, and the help listing.
#pragma once

#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "base/error/result.h"
#include "cli/flags/flag.h"

namespace kelp::cli {

class FlagSet {
 public:
  // Define a flag; shorthand may be empty. Defining a name or shorthand twice in one set is a
  // programming error that aborts the process.
  Flag& String(std::string name, std::string shorthand, std::string def, std::string usage);
  Flag& Bool(std::string name, std::string shorthand, bool def, std::string usage);
  Flag& Int(std::string name, std::string shorthand, std::int64_t def, std::string usage);
  Flag& Duration(std::string name, std::string shorthand, cli::Duration def, std::string usage);
  Flag& StringList(std::string name, std::string shorthand, const std::vector<std::string>& def, std::string usage);

  Flag* Lookup(std::string_view name) const;
  Flag* LookupShorthand(std::string_view shorthand) const;
  // Flags in definition order.
  std::vector<Flag*> Flags() const;
  bool empty() const { return flags_.empty(); }

  // Typed reads. Errors: "flag accessed but not defined: NAME" and
  // "trying to get KIND value of flag of type OTHER".
  Result<bool> GetBool(std::string_view name) const;
  Result<std::string> GetString(std::string_view name) const;
  Result<std::int64_t> GetInt(std::string_view name) const;
  Result<cli::Duration> GetDuration(std::string_view name) const;
  Result<std::vector<std::string>> GetStringList(std::string_view name) const;

 private:
  Flag& add(std::unique_ptr<Flag> flag);
  std::vector<std::unique_ptr<Flag>> flags_;
};

// Parses args against flags (the first flag of a name wins, so put the nearest set first).
// Flags and positional arguments may be mixed; "--" ends the flags. Returns the positional
// arguments. Errors read like "unknown flag: --x", "unknown shorthand flag: 'x' in -x",
// "flag needs an argument: --config", "invalid argument \"v\" for \"--name\" flag: why".
// Deprecation notices of deprecated flags go to err.
Result<std::vector<std::string>> ParseFlags(const std::vector<std::string>& args, const std::vector<Flag*>& flags,
                                            std::ostream& err);

// The help listing: one line per visible flag sorted by name, "  -c, --config string   text
// (default ...)", with the texts aligned in one column.
std::string FlagUsages(std::vector<Flag*> flags);

}  // namespace kelp::cli
