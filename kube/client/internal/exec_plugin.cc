/*
 * Runs a credential plugin as a child process and turns the JSON it prints into a token or a
 * client certificate and key. RunExecPlugin checks the configuration, prepares arguments and
 * environment, spawns the command, reads its standard output to the end and then waits for it to
 * exit. One deadline covers both the reading and the waiting, and a plugin that misses it is
 * killed. Output is parsed by ParseExecCredential only after a successful exit, with ParseRfc3339
 * reading the expiry. Errors from a run carry the command's name in front.
 */
#include "kube/client/internal/exec_plugin.h"
#include "kube/client/internal/files.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/json.hpp>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <vector>

extern char** environ;

namespace kube::client::internal {
namespace {

namespace json = boost::json;

// 1 << 20 is 1048576 bytes. The size is checked after each chunk is appended, so the buffer can
// pass the limit by up to one 4096-byte read before the plugin is stopped.
constexpr size_t kMaxOutput = 1 << 20;

// Builds the JSON that the plugin gets in KUBERNETES_EXEC_INFO. Cluster details go in only when
// the configuration asks for them, and unset ones are left out instead of sent empty.
std::string execInfo(const ExecConfig& exec, const ExecClusterInfo& cluster) {
  json::object spec{{"interactive", false}};
  if (exec.provideClusterInfo) {
    json::object c{{"server", cluster.server}};
    if (!cluster.tlsServerName.empty()) c["tls-server-name"] = cluster.tlsServerName;
    if (cluster.insecure) c["insecure-skip-tls-verify"] = true;
    if (!cluster.caPem.empty()) c["certificate-authority-data"] = EncodeBase64(cluster.caPem);
    spec["cluster"] = std::move(c);
  }
  json::object info{{"kind", "ExecCredential"}, {"apiVersion", exec.apiVersion}, {"spec", spec}};
  return json::serialize(info);
}

// A missing key and a value that isn't a string both give "", so callers treat them alike.
std::string str(const json::object& o, std::string_view key) {
  const json::value* v = o.if_contains(key);
  return v != nullptr && v->is_string() ? std::string(v->get_string()) : std::string();
}

}  // namespace

// Accepts an optional fraction and needs a zone, either Z or a numeric offset. For example,
// 12:00:00+02:00 becomes 10:00:00 UTC. Returns nullopt when the text doesn't have this form.
std::optional<std::chrono::system_clock::time_point> ParseRfc3339(const std::string& text) {
  std::tm tm{};
  int consumed = 0;
  // %n stores how many characters were read and doesn't count as a conversion, so a full match
  // returns 6.
  if (std::sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%n", &tm.tm_year, &tm.tm_mon, &tm.tm_mday, &tm.tm_hour,
                  &tm.tm_min, &tm.tm_sec, &consumed) != 6) {
    return std::nullopt;
  }
  // std::tm counts years from 1900 and months from 0.
  tm.tm_year -= 1900;
  tm.tm_mon -= 1;
  size_t pos = static_cast<size_t>(consumed);
  if (pos < text.size() && text[pos] == '.') {
    ++pos;
    while (pos < text.size() && std::isdigit(static_cast<unsigned char>(text[pos]))) ++pos;
  }
  long offset = 0;
  if (pos < text.size() && (text[pos] == 'Z' || text[pos] == 'z')) {
    ++pos;
  } else if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
    int hh = 0;
    int mm = 0;
    if (std::sscanf(text.c_str() + pos + 1, "%2d:%2d", &hh, &mm) != 2) return std::nullopt;
    // +05:30 gives 19800 seconds. Local time is ahead of UTC then, so the offset is subtracted at
    // the end.
    offset = (hh * 3600L + mm * 60L) * (text[pos] == '-' ? -1 : 1);
    // Sign, two digits, colon, two digits. A shorter form such as +5:30 puts pos past the end, and
    // the length check below rejects it.
    pos += 6;
  } else {
    return std::nullopt;
  }
  if (pos != text.size()) return std::nullopt;
  // timegm reads the fields as UTC; mktime would apply the machine's own time zone.
  time_t t = timegm(&tm);
  return std::chrono::system_clock::from_time_t(t - offset);
}

kelp::Result<ExecCredential> ParseExecCredential(const std::string& output, const std::string& apiVersion) {
  boost::system::error_code ec;
  json::value doc = json::parse(output, ec);
  if (ec || !doc.is_object()) {
    return kelp::Error::New("unable to decode its output as an ExecCredential");
  }
  const json::object& o = doc.get_object();
  if (str(o, "kind") != "ExecCredential") {
    return kelp::Error::New("unable to decode its output as an ExecCredential");
  }
  // The versions must be identical: v1 output is refused when v1beta1 is configured.
  if (str(o, "apiVersion") != apiVersion) {
    return kelp::Errorf("plugin is configured to use API version {}, plugin returned version {}", apiVersion,
                        str(o, "apiVersion"));
  }
  const json::value* status = o.if_contains("status");
  if (status == nullptr || !status->is_object()) {
    return kelp::Error::New("plugin didn't return a status field");
  }
  const json::object& s = status->get_object();
  ExecCredential cred;
  cred.token = str(s, "token");
  cred.clientCertPem = str(s, "clientCertificateData");
  cred.clientKeyPem = str(s, "clientKeyData");
  // The two sides differ exactly when one of the pair is present without the other.
  if (cred.clientCertPem.empty() != cred.clientKeyPem.empty()) {
    return kelp::Error::New("plugin returned only certificate or key, not both");
  }
  if (cred.token.empty() && cred.clientCertPem.empty()) {
    return kelp::Error::New("plugin didn't return a token or cert/key pair");
  }
  // Without a timestamp the expiry stays unset. One that can't be read fails the whole credential,
  // so it is not mistaken for a credential that has no expiry.
  if (std::string exp = str(s, "expirationTimestamp"); !exp.empty()) {
    cred.expiry = ParseRfc3339(exp);
    if (!cred.expiry) return kelp::Errorf("plugin returned a bad expirationTimestamp {}", exp);
  }
  return cred;
}

// Blocks the caller until the plugin has exited or the timeout has passed. Output is drained
// before the exit is awaited, because a plugin that fills the pipe can't finish until someone
// reads it.
kelp::Result<ExecCredential> RunExecPlugin(const ExecConfig& exec, const ExecClusterInfo& cluster,
                                           std::chrono::milliseconds timeout) {
  const std::string& cmd = exec.command;
  auto fail = [&cmd](const kelp::Error& e) { return kelp::Errorf("exec plugin {}: {}", cmd, e); };
  if (exec.apiVersion != "client.authentication.k8s.io/v1" &&
      exec.apiVersion != "client.authentication.k8s.io/v1beta1") {
    return fail(kelp::Errorf("unsupported apiVersion \"{}\"", exec.apiVersion));
  }
  if (exec.interactiveMode == "Always") {
    return fail(kelp::Error::New("interactive mode Always needs a terminal, and there is none"));
  }

  // Arguments and environment are prepared before spawning.
  std::vector<std::string> env;
  // Inherited variables that are set again below are dropped here, so the plugin doesn't see the
  // old value beside the new one.
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    std::string_view kv(*e);
    std::string_view name = kv.substr(0, kv.find('='));
    bool overridden = name == "KUBERNETES_EXEC_INFO";
    for (const auto& [k, v] : exec.env) overridden = overridden || name == k;
    if (!overridden) env.emplace_back(kv);
  }
  for (const auto& [k, v] : exec.env) env.push_back(k + "=" + v);
  env.push_back("KUBERNETES_EXEC_INFO=" + execInfo(exec, cluster));
  std::vector<std::string> args{cmd};
  args.insert(args.end(), exec.args.begin(), exec.args.end());
  // These pointers, and those in envp, refer to the strings in args and env, so neither vector may
  // change until the spawn is done. Both arrays must end in a null pointer.
  std::vector<char*> argv;
  argv.reserve(args.size());

  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<char*> envp;
  envp.reserve(env.size());

  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  int out[2];
  // O_CLOEXEC keeps both pipe ends out of the child. The copy made on descriptor 1 doesn't inherit
  // the flag and stays open.
  if (pipe2(out, O_CLOEXEC) != 0) return fail(kelp::Errorf("pipe: {}", std::strerror(errno)));
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // A plugin that tries to read input gets end of file at once instead of hanging.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  // Its own process group, so that a plugin that must be stopped is stopped with its children.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  // Group 0 means a new group whose id is the child's pid, which is what kill(-pid) relies on.
  posix_spawnattr_setpgroup(&attr, 0);
  pid_t pid = 0;
  // Searches PATH when the command has no slash. The error number is returned, not left in errno.
  int rc = posix_spawnp(&pid, cmd.c_str(), &actions, &attr, argv.data(), envp.data());
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  // The parent must drop its write end, or the read loop would never see end of file.
  close(out[1]);
  if (rc != 0) {
    close(out[0]);
    std::string hint = exec.installHint.empty() ? "" : "\n\n" + exec.installHint;
    if (rc == ENOENT) return fail(kelp::Errorf("executable not found{}", hint));
    return fail(kelp::Errorf("unable to start: {}", std::strerror(rc)));
  }

  std::string output;
  kelp::Error readErr;
  // The steady clock keeps the limit right when the system time is changed.
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      readErr = kelp::Errorf("did not finish within {}ms", timeout.count());
      break;
    }
    pollfd p{out[0], POLLIN, 0};
    int n = poll(&p, 1, static_cast<int>(left.count()));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) continue;  // the deadline check above ends the wait
    char buf[4096];
    ssize_t got = read(out[0], buf, sizeof buf);
    if (got < 0 && errno == EINTR) continue;
    // End of file comes only when every process holding the write end has closed it, including
    // children of the plugin.
    if (got <= 0) break;  // end of output
    output.append(buf, static_cast<size_t>(got));
    if (output.size() > kMaxOutput) {
      readErr = kelp::Errorf("printed more than {} bytes", kMaxOutput);
      break;
    }
  }
  close(out[0]);
  // A plugin that closed its output may still be running: wait for it within the deadline too.
  int status = 0;
  while (!readErr) {
    // WNOHANG with a short sleep keeps the deadline in force, which a blocking waitpid would not.
    pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid || (done < 0 && errno != EINTR)) break;
    if (std::chrono::steady_clock::now() >= deadline) {
      readErr = kelp::Errorf("did not finish within {}ms", timeout.count());
      break;
    }
    usleep(2000);
  }
  if (readErr) {
    // The negative pid signals the whole group. The child hasn't been reaped when readErr is set,
    // so its pid can't have been reused, and the waitpid below then collects it so that no zombie
    // stays behind.
    kill(-pid, SIGKILL);
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }
  if (readErr) return fail(readErr);
  // A nonzero exit fails the run even if a complete credential was printed.
  if (WIFEXITED(status) && WEXITSTATUS(status) != 0) {
    return fail(kelp::Errorf("failed with exit code {}", WEXITSTATUS(status)));
  }
  if (WIFSIGNALED(status)) return fail(kelp::Errorf("killed by signal {}", WTERMSIG(status)));
  auto cred = ParseExecCredential(output, exec.apiVersion);
  if (!cred.ok()) return fail(cred.error());
  return cred;
}

}  // namespace kube::client::internal
