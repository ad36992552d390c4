// Command-line behaviour of the real kelp-ctrl binary: exit status, standard output and
// standard error for the framework's commands, flags and configuration layering. Needs no
// cluster: every case stops before the controller would connect.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

namespace {

namespace fs = std::filesystem;

// What one run left behind. The status is the exit code, or -1 if a signal ended the process.
struct Outcome {
  int status = -1;
  std::string out;
  std::string err;
};

// Reads the whole file unchanged. A file that cannot be opened gives an empty string, not an
// error, so a comparison with expected non-empty text fails for a missing file.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// A scratch HOME and TMPDIR per test, and the binary run with a controlled environment.
class KelpCtrlTest : public ::testing::Test {
 protected:
  KelpCtrlTest() {
    // mkdtemp replaces the X's in place, so the template must be a writable array and not a
    // pointer to a string literal.
    char tmpl[] = "/tmp/kelp-cli-test-XXXXXX";
    dir_ = mkdtemp(tmpl);
    fs::create_directories(dir_ / "home" / ".local" / "kelp-ctrl");
    fs::create_directories(dir_ / "tmp");
  }
  // remove_all deletes symbolic links themselves and does not follow them, so links made by a test
  // are harmless here.
  ~KelpCtrlTest() override { fs::remove_all(dir_); }

  // This directory lies under the HOME that run() passes, and the program searches it when no
  // configuration file is named.
  fs::path userConfig(const std::string& name) { return dir_ / "home/.local/kelp-ctrl" / name; }
  fs::path tmpDir() { return dir_ / "tmp"; }
  // The temporary stream is destroyed at the end of the statement, which flushes and closes the
  // file before a following run() reads it.
  void write(const fs::path& p, const std::string& text) { std::ofstream(p) << text; }

  // Runs the binary to its end and collects its exit code and both outputs. The child gets just
  // the variables in env plus the three defaults below, so nothing set in the shell that started
  // the tests, such as LOG_LEVEL, can change a result.
  Outcome run(std::vector<std::string> args, std::map<std::string, std::string> env = {}) {
    // emplace leaves an existing key alone, so a test may pass its own HOME, TMPDIR or PATH.
    env.emplace("HOME", (dir_ / "home").string());
    env.emplace("TMPDIR", tmpDir().string());
    env.emplace("PATH", "/usr/bin:/bin");
    fs::path out = dir_ / "stdout", err = dir_ / "stderr";
    pid_t pid = fork();
    if (pid == 0) {
      // Output goes to files and not to pipes: the parent reads only after waitpid, and a child
      // that filled a pipe would block forever. O_TRUNC keeps the output of an earlier run in the
      // same test out of this one.
      int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      dup2(o, 1);
      dup2(e, 2);
      // Relative names in the arguments, such as missing.yaml or x.log, now resolve inside the
      // scratch directory.
      if (chdir(dir_.c_str()) != 0) _exit(126);
      std::vector<std::string> envs;
      envs.reserve(env.size());

      for (const auto& [k, v] : env) envs.push_back(k + "=" + v);
      std::vector<char*> argv{const_cast<char*>(KELP_CTRL_BINARY)};
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      std::vector<char*> envp;
      envp.reserve(envs.size());

      // envp points into the strings of envs, so envs must be complete before the first pointer is
      // taken. Growing it afterwards could move the strings and leave the pointers dangling. The
      // same holds for args and argv.
      for (auto& e2 : envs) envp.push_back(e2.data());
      envp.push_back(nullptr);
      execve(KELP_CTRL_BINARY, argv.data(), envp.data());
      // Reached only when execve fails. _exit skips the exit handlers and the buffered output that
      // the child copied from the test process. The tests expect 0 or 1, so 126 and 127 show up as
      // failures.
      _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return Outcome{WIFEXITED(status) ? WEXITSTATUS(status) : -1, slurp(out), slurp(err)};
  }

  fs::path dir_;
};

// rfind with position 0 can match only at the very start, so the rest of the string is not
// searched.
bool startsWith(const std::string& s, const std::string& prefix) { return s.rfind(prefix, 0) == 0; }
bool contains(const std::string& s, const std::string& part) { return s.find(part) != std::string::npos; }

TEST_F(KelpCtrlTest, RootHelpListsVisibleCommandsAndFlags) {
  Outcome o = run({"--help"});
  EXPECT_EQ(o.status, 0);
  // Only the text up to the flags is compared as a whole. The flag lines are checked one by one
  // below, which leaves their order and alignment free.
  EXPECT_TRUE(startsWith(o.out,
                         "kelp-ctrl is a kubernetes controller for the updatablepod CRD, "
                         "which is a clone of the pod definition but allows change to any "
                         "field. It applies the result always to an effective pod "
                         "resource, deleting the previous pod if the field is immutable "
                         "there.\n\nUsage:\n  kelp-ctrl [flags]\n  kelp-ctrl [command]\n\n"
                         "Examples:\nkelp-ctrl --leaderelection-enabled --webhooks-enabled\n\n"
                         "Available Commands:\n"
                         "  completion  Generate a completion script\n"
                         "  config      Manage configuration options\n"
                         "  help        Help about any command\n"
                         "  version     Print version information\n\nFlags:\n"))
      << o.out;
  // The search is case-sensitive, so the "Generate a completion script" line above does not trip
  // it.
  EXPECT_FALSE(contains(o.out, "generate"));
  EXPECT_EQ(o.err, "");

  // Each flag's line: its names and type, then, after the alignment, its help text.
  std::map<std::string, std::string> lines;
  std::istringstream in(o.out);
  for (std::string line; std::getline(in, line);) {
    auto dashes = line.find("--");
    // Flag lines are indented by two blanks and contain "--". This skips headings and also the
    // example line, which has "--leaderelection-enabled" but no indent.
    if (line.rfind("  ", 0) != 0 || dashes == std::string::npos) continue;
    // The first run of three blanks after the dashes separates the names from the help text. The
    // key keeps its leading blanks, so "  -k, --kubeconfig string" starts with two and a flag
    // without a shorthand with six.
    auto text = line.find("   ", dashes);
    if (text == std::string::npos) continue;
    lines[line.substr(0, text)] = line.substr(line.find_first_not_of(' ', text));
  }
  const std::map<std::string, std::string> want = {
      {"  -k, --kubeconfig string", "Path to a kubeconfig. Only required if outside of the mgmt-cluster"},
      {"      --requeue duration", "Period to requeue the resource again after reconciliation (default 5m0s)"},
      {"      --leaderelection-enabled",
       "Enable leader election for controller manager. Enabling this will ensure there is only "
       "one active controller manager."},
      {"      --webhooks-enabled",
       "Enabling web hooks allows this controller to run validation, defaulting and version "
       "conversion. (default true)"},
      {"      --validation-enabled",
       "Enabling validation will validate incoming changes through the webhook. (default true)"},
      {"      --webhooks-address string", "Bind address of the webhook endpoint. (default \":9443\")"},
      {"      --metrics-address string", "Bind address of the metric endpoint. (default \":8080\")"},
      {"      --health-address string", "Bind address of the health endpoint. (default \":8081\")"},
      {"      --webhooks-cert-dir string",
       "Directory that contains the server key and certificate and must be named tls.key and "
       "tls.crt respectively."},
      {"      --rebuild-annotations strings", "Force rebuilding of the pod if one of those annotations have changed."},
      {"      --rebuild-labels strings", "Force rebuilding of the pod if one of those labels have changed."},
      {"      --rebuild-sequentialdeletion-labels strings",
       "Only one pod across all pods within the same namespace and exactly those label values "
       "can be deleted for rebuild at a time. An empty list disables this feature."},
      {"      --rebuild-sequentialdeletion-requeue duration",
       "Period to requeue the resource again after reconciliation if affected to wait on a "
       "member pod (default 5s)"},
      {"      --version", "Print version information"},
      {"      --log-level string",
       "Define minimum log level, one of: panic, fatal, error, warning, info, debug, trace. "
       "(default \"warning\")"},
  };
  // Checks in one direction only: each wanted flag must be present with exactly this text, but
  // further flags in the output are no failure.
  for (const auto& [flag, help] : want) {
    auto it = lines.find(flag);
    // ASSERT and not EXPECT, because the next line dereferences the iterator.
    ASSERT_NE(it, lines.end()) << flag << "\n" << o.out;
    EXPECT_EQ(it->second, help) << flag;
  }
}

TEST_F(KelpCtrlTest, HelpConfigPrintsTheGroupHelp) {
  Outcome o = run({"help", "config"});
  EXPECT_EQ(o.status, 0);
  EXPECT_TRUE(startsWith(o.out,
                         "Manage configuration options\n\nUsage:\n  kelp-ctrl config "
                         "[command]\n\nAliases:\n  config, conf\n\nAvailable Commands:\n"
                         "  show        Display the currently loaded configuration in "
                         "specified format\n\nFlags:\n  -h, --help   help for config\n\n"
                         "Global Flags:\n"))
      << o.out;
  EXPECT_TRUE(contains(o.out, "Use \"kelp-ctrl config [command] --help\" for more information"));
  // config alone and with an unknown word print the same help.
  EXPECT_EQ(run({"config"}).out, o.out);
  // Covers the alias as well: conf must lead to the same group as config.
  EXPECT_EQ(run({"conf", "whatever"}).out, o.out);
}

TEST_F(KelpCtrlTest, BadCommandLinesFailWithUsageAndAFatalEntry) {
  // message is a fragment expected on standard error, written as it appears inside the quoted msg
  // field. There a quote is a backslash and a quote, and a line break is a backslash and an n.
  // usage says whether the usage text comes first.
  struct Case {
    std::vector<std::string> args;
    std::string message;
    bool usage;
  } cases[] = {
      {{"bogus"}, "unknown command \\\"bogus\\\" for \\\"kelp-ctrl\\\"", true},
      {{"confi"}, "Did you mean this?\\n\\tconfig\\n", true},
      {{"config", "show"}, "accepts 1 arg(s), received 0", true},
      {{"config", "show", "a", "b"}, "accepts 1 arg(s), received 2", true},
      {{"--bogus"}, "unknown flag: --bogus", true},
      {{"-x"}, "unknown shorthand flag: 'x' in -x", true},
      {{"--log-level"}, "flag needs an argument: --log-level", true},
      {{"version", "--verbose=maybe"},
       "invalid argument \\\"maybe\\\" for \\\"-v, --verbose\\\" flag: strconv.ParseBool: "
       "parsing \\\"maybe\\\": invalid syntax",
       true},
      {{"completion", "x"}, "unknown command \\\"x\\\" for \\\"kelp-ctrl completion\\\"", false},
      {{"config", "show", "xml"}, "Unsupported Config Type \\\"xml\\\"", false},
  };
  for (const auto& c : cases) {
    Outcome o = run(c.args);
    EXPECT_EQ(o.status, 1) << c.args[0];
    EXPECT_EQ(o.out, "") << c.args[0];
    // Compares both ways: a case with usage false fails if the usage text is printed, just as one
    // with true fails if it is missing.
    EXPECT_EQ(startsWith(o.err, "Usage:\n"), c.usage) << o.err;
    EXPECT_TRUE(contains(o.err, "level=fatal msg=\"")) << o.err;
    EXPECT_TRUE(contains(o.err, c.message)) << o.err;
  }
  // The runs share one TMPDIR, so a file left behind by the rejected xml format would still be
  // there.
  EXPECT_FALSE(fs::exists(tmpDir() / "kelp-ctrl-config.xml"));
}

TEST_F(KelpCtrlTest, VersionOutputs) {
  // Words after version are ignored, whereas config show above counts its arguments.
  Outcome line = run({"version", "extra", "words"});
  EXPECT_EQ(line.status, 0);
  EXPECT_EQ(line.out, "kelp-ctrl version 0.8.7\n");
  for (const char* flag : {"-v", "--version"}) {
    // No initialiser runs for --version, so a missing configuration file does not matter.
    Outcome o = run({flag, "--config", "missing.yaml"});
    EXPECT_EQ(o.status, 0) << flag << o.err;
    EXPECT_EQ(o.out, "kelp-ctrl version 0.8.7\n");
  }
  // After the version command, -v is short for --verbose. Without a command, as in the loop above,
  // it prints the version line.
  Outcome verbose = run({"version", "-v", "-b"});
  EXPECT_EQ(verbose.status, 0);
  std::istringstream lines(verbose.out);
  std::string l;
  std::vector<std::string> got;
  while (std::getline(lines, l)) got.push_back(l);
  // Must stop the test on a mismatch, since the lines below index got[0] to got[3].
  ASSERT_EQ(got.size(), 4u) << verbose.out;
  EXPECT_EQ(got[0], "kelp-ctrl version 0.8.7");
  EXPECT_TRUE(startsWith(got[1], "builder: ")) << got[1];
  EXPECT_TRUE(startsWith(got[2], "build date: ")) << got[2];
  EXPECT_TRUE(contains(got[3], ": ")) << got[3];
  Outcome info = run({"version", "--buildinfo"});
  // The leading line break in the pattern requires the entry to start a line, and tabs separate
  // its fields.
  EXPECT_TRUE(contains(info.out, "\ndep\tyaml-cpp\t")) << info.out;
  EXPECT_TRUE(contains(info.out, "build\tCMAKE_BUILD_TYPE=")) << info.out;
}

TEST_F(KelpCtrlTest, LoggingFollowsTheSettings) {
  // The older name log-formatter wins over log-format. The run stops at the webhook address,
  // before it would look for a cluster.
  Outcome json = run({"--log-format", "keyvalue", "--webhooks-address", "9443"}, {{"LOG_FORMATTER", "json"}});
  EXPECT_EQ(json.status, 1) << json.err;
  // LOG_FORMATTER comes from the environment and --log-format from the command line, so JSON
  // output here means the older name wins even against a flag.
  EXPECT_TRUE(startsWith(json.err, "{\"level\":\"warning\",\"msg\":\"starting kelp-ctrl...\"")) << json.err;
  EXPECT_TRUE(contains(json.err,
                       "{\"level\":\"fatal\",\"msg\":\"unable to split host:port: "
                       "address 9443: missing port in address\""))
      << json.err;
  EXPECT_FALSE(contains(json.err, "stopping kelp-ctrl...")) << json.err;

  Outcome file = run({"--log-target", "file"});
  EXPECT_EQ(file.status, 1);
  EXPECT_TRUE(contains(file.err, "msg=\"log file path required, but was: \"")) << file.err;
  // The command line itself was valid. A setting that is refused later ends with a fatal entry but
  // without the usage text.
  EXPECT_FALSE(startsWith(file.err, "Usage:")) << file.err;

  // Utility commands keep logging on standard error whatever the target says.
  Outcome version = run({"version", "--log-target", "file", "--log-file-path", "x.log"});
  EXPECT_EQ(version.status, 0);
  // The relative path x.log would have been created in dir_, the working directory of the child.
  EXPECT_FALSE(fs::exists(dir_ / "x.log"));
}

TEST_F(KelpCtrlTest, CompletionAloneDoesNothing) {
  // The shortened compl is accepted, while confi above is an unknown command that only earns a
  // suggestion.
  Outcome o = run({"compl"});
  EXPECT_EQ(o.status, 0);
  // Joining the two outputs checks in one comparison that both are empty.
  EXPECT_EQ(o.out + o.err, "");
}

TEST_F(KelpCtrlTest, ConfigShowLayersFlagsEnvironmentFileAndDefaults) {
  // The dash in custom-key separates levels just as nesting does: the expected output shows it as
  // key under custom.
  write(userConfig("kelp-ctrl.yaml"), "log:\n  format: json\n  level: info\ncustom-key: 5\n");
  Outcome o = run({"config", "show", "yaml"}, {{"LOG_TARGET", "stdout"}});
  EXPECT_EQ(o.status, 0) << o.err;
  // Format and level come from the file and target from LOG_TARGET; the other log setting and the
  // remaining groups, apart from custom, show defaults. The comparison is exact, so a new setting
  // or a changed default must be added here.
  EXPECT_EQ(o.out,
            "config: \"\"\ncustom:\n    key: 5\ndebug:\n    address: localhost:10001\n"
            "    autostart: false\nhealth:\n    address: :8081\nkubeconfig: \"\"\n"
            "leaderelection:\n    enabled: false\nlog:\n    file:\n        path: \"\"\n"
            "    format: json\n    level: info\n    target: stdout\nmetrics:\n"
            "    address: :8080\nrebuild:\n    annotations: []\n    labels: []\n"
            "    sequentialdeletion:\n        labels: []\n        requeue: 5s\n"
            "requeue: 5m0s\nvalidation:\n    enabled: true\nwebhooks:\n"
            "    address: :9443\n    cert:\n        dir: \"\"\n    enabled: true\n");
  // config show also writes what it prints to a file in TMPDIR, named after the requested format.
  EXPECT_EQ(slurp(tmpDir() / "kelp-ctrl-config.yaml"), o.out);
  struct stat st {};
  ASSERT_EQ(stat((tmpDir() / "kelp-ctrl-config.yaml").c_str(), &st), 0);
  // The mask keeps the permission bits and drops the file type that st_mode also holds.
  EXPECT_EQ(st.st_mode & 0777, 0644u);

  // The cases add one layer at a time over the file written above, which says info: the
  // environment beats the file, and a flag beats the environment. The last case sets the flag to
  // warning, its own default, and must still beat debug. A flag therefore counts by being given,
  // not by differing from its default.
  struct Case {
    std::vector<std::string> args;
    std::map<std::string, std::string> env;
    const char* want;
  } cases[] = {
      {{}, {}, "    level: info\n"},
      {{}, {{"LOG_LEVEL", "debug"}}, "    level: debug\n"},
      {{"--log-level", "error"}, {{"LOG_LEVEL", "debug"}}, "    level: error\n"},
      {{"--log-level=warning"}, {{"LOG_LEVEL", "debug"}}, "    level: warning\n"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"config", "show", "yaml"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    Outcome r = run(args, c.env);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(contains(r.out, c.want)) << c.want << "\n" << r.out;
  }
  // A present but empty variable counts as set: the empty level is rejected.
  Outcome empty = run({"config", "show", "yaml"}, {{"LOG_LEVEL", ""}});
  EXPECT_EQ(empty.status, 1);
  EXPECT_TRUE(contains(empty.err, "level=fatal msg=\"not a valid log level: \\\"\\\"\"")) << empty.err;
}

TEST_F(KelpCtrlTest, ConfigShowWritesEveryFormat) {
  // info differs from the default level, warning, so finding it in the output shows that the file
  // was read.
  write(userConfig("kelp-ctrl.toml"), "[log]\nlevel = \"info\"\n");
  for (const char* ext :
       {"json", "toml", "yaml", "yml", "properties", "props", "prop", "hcl", "tfvars", "dotenv", "env", "ini"}) {
    Outcome o = run({"config", "show", ext});
    EXPECT_EQ(o.status, 0) << ext << o.err;
    EXPECT_TRUE(contains(o.out, "info")) << ext << "\n" << o.out;
    // Compared before the second run, because that run writes kelp-ctrl-config.json again, which
    // for json is this very file.
    EXPECT_EQ(slurp(tmpDir() / (std::string("kelp-ctrl-config.") + ext)), o.out);
    // What config show wrote is a configuration file the program reads again.
    Outcome again =
        run({"config", "show", "json", "--config", (tmpDir() / (std::string("kelp-ctrl-config.") + ext)).string()});
    EXPECT_EQ(again.status, 0) << ext << again.err;
    EXPECT_TRUE(contains(again.out, "\"level\": \"info\"")) << ext << "\n" << again.out;
  }
}

TEST_F(KelpCtrlTest, ConfigShowDoesNotFollowALinkPlantedInTmp) {
  write(dir_ / "victim", "keep me\n");
  // The link has exactly the name that config show yaml writes to. Writing through it would
  // replace the known text in victim, so the unchanged text and the exit status 1 together show
  // that the program refused.
  fs::create_symlink(dir_ / "victim", tmpDir() / "kelp-ctrl-config.yaml");
  Outcome o = run({"config", "show", "yaml"});
  EXPECT_EQ(o.status, 1);
  EXPECT_TRUE(contains(o.err, "kelp-ctrl-config.yaml")) << o.err;
  EXPECT_EQ(slurp(dir_ / "victim"), "keep me\n");
}

TEST_F(KelpCtrlTest, ConfigurationFileSearchAndExplicitPaths) {
  write(userConfig("kelp-ctrl.yaml"), "log-level: info\n");
  write(userConfig("kelp-ctrl.json"), "{\"log-level\": \"error\"}");
  // Both files exist and set different levels. error is the JSON file's value, so that file is
  // chosen before the YAML one.
  EXPECT_TRUE(contains(run({"config", "show", "env"}).out, "LOG_LEVEL=error\n"));

  // A searched file that does not parse is ignored quietly.
  write(userConfig("kelp-ctrl.json"), "{broken");
  Outcome quiet = run({"config", "show", "env"});
  EXPECT_EQ(quiet.status, 0);
  EXPECT_EQ(quiet.err, "");
  // warning is the default, although the YAML file still says info. The search settles on the JSON
  // file and does not move on to the next candidate when parsing fails.
  EXPECT_TRUE(contains(quiet.out, "LOG_LEVEL=warning\n"));

  write(dir_ / "bad.yaml", "a: 1\nb: [1\n");
  write(dir_ / "other.ini", "[log]\nlevel = trace\n");
  write(dir_ / "app.conf", "x = 1\n");
  // A directory can be opened for reading but not read, so its expected message starts with
  // "read", where the missing file's starts with "open".
  fs::create_directories(dir_ / "adir.yaml");
  fs::create_symlink(dir_ / "other.ini", dir_ / "linked.ini");
  // want is looked for on standard error if status is not 0, and on standard output otherwise.
  // app.conf fails when CONFIG names it but does no harm once -c names other.ini, so the flag
  // hides the variable completely. The broken JSON file from above is still in place, and the
  // trace level, found only in other.ini, shows that a named file is used instead of the search.
  struct Case {
    std::vector<std::string> args;
    std::map<std::string, std::string> env;
    int status;
    std::string want;
  } cases[] = {
      {{"--config", "missing.yaml"}, {}, 1, "error=\"open missing.yaml: No such file or directory\""},
      {{}, {{"CONFIG", "app.conf"}}, 1, "Unsupported Config Type \\\"conf\\\""},
      {{"-c", "bad.yaml"}, {}, 1, "While parsing config: bad.yaml: line 3: "},
      {{"-c", "adir.yaml"}, {}, 1, "error=\"read adir.yaml: Is a directory\""},
      {{"-c", "linked.ini"}, {}, 0, "LOG_LEVEL=trace\n"},
      {{"-c", "other.ini"}, {{"CONFIG", "app.conf"}}, 0, "LOG_LEVEL=trace\nLOG_TARGET=stderr\n"},
      {{}, {{"CONFIG", "other.ini"}}, 0, "CONFIG=other.ini\n"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"config", "show", "env"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    Outcome o = run(args, c.env);
    EXPECT_EQ(o.status, c.status) << o.err;
    EXPECT_TRUE(contains(c.status ? o.err : o.out, c.want)) << c.want << "\n" << o.out << o.err;
    if (c.status) {
      // These failures concern the file and not the command line, so the usage text must not
      // appear.
      EXPECT_FALSE(startsWith(o.err, "Usage:")) << o.err;
      EXPECT_TRUE(contains(o.err, "level=fatal msg=\"unable to read config\"")) << o.err;
    }
  }
}

}  // namespace
