// The root command's framework parts: --version, --config, the configuration initialiser and
// the persistent pre-run hook every command runs.
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include "cli/config/format.h"
#include "cli/internal/framework.h"
#include "cli/internal/text.h"
#include "cli/signals/signals.h"
#include "version/version.h"

namespace kelp::cli::internal {
namespace {

// A variable that is set but empty counts as set: the result is then "" and not def.
std::string getenvOr(const char* name, const std::string& def = "") {
  const char* v = std::getenv(name);
  return v ? std::string(v) : def;
}

// Expands $NAME and ${NAME} from the environment; unknown names expand to nothing.
std::string expandEnv(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    // A '$' at the very end has no name after it and is copied like any other character.
    if (s[i] != '$' || i + 1 >= s.size()) {
      out += s[i];
      continue;
    }
    size_t start = i + 1;
    std::string name;
    if (s[start] == '{') {
      size_t end = s.find('}', start);
      if (end == std::string_view::npos) {
        // Without a closing brace the rest of the text is copied unchanged, "${" included.
        out += s.substr(i);
        break;
      }
      // In "${HOME}/x" start is 1 and end is 6, so the name is the 4 characters from index 2. i
      // moves to the brace and the loop's ++i steps past it.
      name = s.substr(start + 1, end - start - 1);
      i = end;
    } else {
      size_t end = start;
      while (end < s.size() && (std::isalnum(static_cast<unsigned char>(s[end])) || s[end] == '_')) ++end;
      if (end == start) {
        // No name character follows, as in "$/": the '$' stays and the next round handles the
        // character after it.
        out += '$';
        continue;
      }
      name = s.substr(start, end - start);
      // The loop's ++i then lands on end, the first character after the name.
      i = end - 1;
    }
    // The value goes straight to the output, so a '$' inside it is not expanded again here.
    out += getenvOr(name.c_str());
  }
  return out;
}

// $HOME (alone or before a "/") becomes the home directory, other references are expanded,
// and the result is made absolute and cleaned.
std::string absPathify(std::string path) {
  // Cuts off the 5 characters of "$HOME". "$HOMEDIR/x" does not match and is left to expandEnv as
  // a different name.
  if (path == "$HOME" || path.rfind("$HOME/", 0) == 0) path = getenvOr("HOME") + path.substr(5);
  path = expandEnv(path);
  std::error_code ec;
  std::filesystem::path abs = std::filesystem::absolute(path, ec);
  if (ec) abs = path;
  std::string clean = abs.lexically_normal().string();
  // lexically_normal keeps a trailing slash, so "/etc/kelp/" loses it here; the size check keeps
  // "/" whole.
  if (clean.size() > 1 && clean.back() == '/') clean.pop_back();
  return clean;
}

// Follows symbolic links and accepts whatever exists and is not a directory, so a pipe or a device
// passes too.
bool isRegularFile(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

// The configuration file of the search, or the "not found" error.
Result<std::string> searchConfig(const std::string& base, const std::string& commonName) {
  std::vector<std::string> dirs;
  for (std::string dir : {"$HOME/.local/" + commonName, "/etc/" + commonName}) {
    dir = absPathify(dir);
    if (std::find(dirs.begin(), dirs.end(), dir) == dirs.end()) dirs.push_back(dir);
  }
  // The first match wins: every extension is tried in the home directory before /etc is looked at.
  for (const auto& dir : dirs) {
    for (const auto& ext : config::SupportedExtensions()) {
      std::string candidate = dir + "/" + base + "." + ext;
      if (isRegularFile(candidate)) return candidate;
    }
  }
  return Error::New("Config File " + Quote(base) + " Not Found in " + Quote("[" + Join(dirs, " ") + "]"));
}

}  // namespace

// Needs state().root and state().settings to be set already, since both are dereferenced here.
void initRoot() {
  Command& root = *state().root;
  Flag& version = root.Flags().Bool("version", "v", false, "Print version information");
  version.shorthandHidden = true;
  root.PersistentFlags().String("config", "c", "",
                                "Load configuration from this file. The path may be absolute or relative. Supported "
                                "extensions: " +
                                    Join(config::SupportedExtensions(), ", "));
  root.OnInitialize(onCommandInit);
  state().settings->AutomaticEnv(true);
  root.args = NoArgs();
  root.silenceErrors = true;
  root.disableAutoGenTag = true;
  root.version = std::string(version::Version);
  root.persistentPreRun = PersistentPreRunE;
}

void onCommandInit() {
  State& s = state();
  Command& root = *s.root;
  // The common name picks the directories searchConfig looks in; the root command's name is the
  // default.
  if (root.annotations["commonname"].empty()) root.annotations["commonname"] = root.Name();
  std::string explicitPath;
  if (const Flag* f = root.PersistentFlags().Lookup("config")) explicitPath = f->value().AsString();
  // The --config flag wins over the CONFIG environment variable.
  if (explicitPath.empty()) explicitPath = getenvOr("CONFIG");

  Error err;
  if (!explicitPath.empty()) {
    err = s.settings->ReadConfigFile(explicitPath);
  } else {
    auto found = searchConfig(root.Name(), root.annotations["commonname"]);
    err = found.ok() ? s.settings->ReadConfigFile(*found) : found.error();
  }
  if (err) {
    // A file that was asked for must load, or the program ends. After a search, a missing file and
    // a failed read are both only logged at debug level, and start-up goes on.
    if (!explicitPath.empty()) Fatal("unable to read config", {{"error", err.message()}});
    Debug("no config file loaded", {{"error", err.message()}});
  }
  // Holds only what the flag or CONFIG asked for: after a search it is empty, even when a file was
  // found and loaded.
  s.settings->Set("config", explicitPath);
}

// Compares addresses, not names, and puts the mark on the root command, whichever command matched.
void markIsNonoperational(const Command& cmd) {
  const auto& utility = state().utilityCommands;
  if (std::find(utility.begin(), utility.end(), &cmd) != utility.end()) {
    state().root->annotations["nonoperational"] = "true";
  }
}

Error PersistentPreRunE(Command& cmd, const std::vector<std::string>&) {
  cmd.silenceUsage = true;
  if (Error e = setLoggingBasic()) return e;
  // Walks up to the root, so a subcommand of a utility command counts as one too.
  for (const Command* c = &cmd; c; c = c->Parent()) markIsNonoperational(*c);
  if (IsOperational(cmd)) {
    if (Error e = setLoggingHook()) return e;
    handleSignals(cmd);
  } else {
    signals::UnblockSignals();  // utility commands keep the default signal actions
  }
  TraceSettings();
  return {};
}

}  // namespace kelp::cli::internal
