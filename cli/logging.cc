// The logging flags and the logging set-up steps of the persistent pre-run hook. Until the
// process logger is wired in, fatal entries are written plainly to standard error.
#include <cstdlib>
#include <iostream>

#include "cli/internal/framework.h"
#include "cli/internal/text.h"

namespace kelp::cli::internal {
namespace {

std::string field(const std::string& v) {
  bool bare = !v.empty() && v.find_first_not_of(
                                "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789"
                                "-._/@^+") == std::string::npos;
  return bare ? v : Quote(v);
}

}  // namespace

void initLog() {
  Command& root = *state().root;
  root.PersistentFlags().String(key({"log", "level"}), "", "warning",
                                "Define minimum log level, one of: panic, fatal, error, warning, "
                                "info, debug, trace.");
  root.PersistentFlags().String(key({"log", "target"}), "", "stderr",
                                "Define log output target, one of: stdout, stderr, file.");
  root.PersistentFlags().String(key({"log", "format"}), "", "pretty",
                                "Define log format, one of: json, keyvalue, pretty.");
  root.PersistentFlags().String(key({"log", "file", "path"}), "", "",
                                "Path to log file. Only required if --" + key({"log", "target"}) +
                                    " is set to file.");
}

Error setLoggingBasic() { return {}; }

Error setLoggingHook() { return {}; }

void fatal(std::string_view message, const std::vector<std::pair<std::string, std::string>>& fields) {
  std::string line = "level=fatal msg=" + field(std::string(message));
  for (const auto& [k, v] : fields) line += " " + k + "=" + field(v);
  std::cerr << line << "\n" << std::flush;
  std::exit(1);
}

void debug(std::string_view, const std::vector<std::pair<std::string, std::string>>&) {}

}  // namespace kelp::cli::internal
