/*
 * Starts a child with its three standard streams tied to pipes, then moves data through one poll
 * loop until both output pipes are closed or the deadline passes. Reading both outputs in the same
 * loop keeps a child that fills one pipe from stalling while the parent waits on the other. The
 * child is reaped after the loop, and its wait status becomes the exit code.
 */
#include "kube/envtest/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

extern char** environ;

namespace kube::envtest {
namespace {

// Keyed by name, so each variable appears once and extra wins: an inherited LANG=C with LANG=de in
// extra yields the single entry LANG=de.
std::vector<std::string> mergedEnvironment(const std::map<std::string, std::string>& extra) {
  std::map<std::string, std::string> merged;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string_view kv(*e);
    // The first '=' splits, so A=b=c gives name A and value b=c.
    auto eq = kv.find('=');
    if (eq == std::string_view::npos) continue;
    merged[std::string(kv.substr(0, eq))] = std::string(kv.substr(eq + 1));
  }
  for (const auto& [k, v] : extra) merged[k] = v;
  std::vector<std::string> out;
  out.reserve(merged.size());

  for (const auto& [k, v] : merged) out.push_back(k + "=" + v);
  return out;
}

struct Pipe {
  int fd[2] = {-1, -1};
  ~Pipe() {
    for (int f : fd)
      if (f >= 0) close(f);
  }
  // The -1 prevents a second close in the destructor and also tells the poll loop that this end is
  // finished.
  void CloseEnd(int i) {
    if (fd[i] >= 0) close(fd[i]);
    fd[i] = -1;
  }
};

}  // namespace

kelp::Result<ProcessResult> RunProcess(const std::vector<std::string>& argv, const ProcessOptions& options) {
  if (argv.empty()) return kelp::Error::New("no command given");
  Pipe in, out, err;
  // Close-on-exec leaves the child just the copies made by dup2. If it inherited the write end of
  // its own input, it would never see end of file there.
  if (pipe2(in.fd, O_CLOEXEC) != 0 || pipe2(out.fd, O_CLOEXEC) != 0 || pipe2(err.fd, O_CLOEXEC) != 0) {
    return kelp::Error::New(std::string("pipe: ") + std::strerror(errno));
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in.fd[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out.fd[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err.fd[1], 2);

  std::vector<char*> args;
  args.reserve(argv.size());

  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  // envp points into these strings, so they must stay alive and unchanged until the spawn returns.
  std::vector<std::string> envStrings = mergedEnvironment(options.env);
  std::vector<char*> envp;
  envp.reserve(envStrings.size());

  for (auto& e : envStrings) envp.push_back(e.data());
  envp.push_back(nullptr);

  pid_t pid = -1;
  int rc = posix_spawnp(&pid, argv[0].c_str(), &actions, nullptr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return kelp::Error::New("unable to start " + argv[0] + ": " + std::strerror(rc));
  // The parent gives up the child's ends: while it held a write end of out or err, reading that
  // pipe would never reach end of file.
  in.CloseEnd(0);
  out.CloseEnd(1);
  err.CloseEnd(1);

  ProcessResult result;
  size_t written = 0;
  if (options.stdinData.empty()) in.CloseEnd(1);
  auto deadline = std::chrono::steady_clock::now() + options.timeout;
  bool timedOut = false;
  while (out.fd[0] >= 0 || err.fd[0] >= 0) {
    std::vector<pollfd> fds;
    if (out.fd[0] >= 0) fds.push_back({out.fd[0], POLLIN, 0});
    if (err.fd[0] >= 0) fds.push_back({err.fd[0], POLLIN, 0});
    if (in.fd[1] >= 0) fds.push_back({in.fd[1], POLLOUT, 0});
    // Rounded down to whole milliseconds, so a remainder below 1 ms already counts as timed out.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      timedOut = true;
      break;
    }
    int n = poll(fds.data(), fds.size(), static_cast<int>(left.count()));
    if (n < 0 && errno == EINTR) continue;
    for (const auto& p : fds) {
      if (p.revents == 0) continue;
      if (p.fd == in.fd[1]) {
        ssize_t w = write(p.fd, options.stdinData.data() + written, options.stdinData.size() - written);
        if (w > 0) written += static_cast<size_t>(w);
        // Closing after the last byte gives the child its end of input; a failed write ends the
        // feeding too, while output is still collected.
        if (w < 0 || written == options.stdinData.size()) in.CloseEnd(1);
        continue;
      }
      char buf[65536];
      ssize_t r = read(p.fd, buf, sizeof buf);
      std::string& sink = p.fd == out.fd[0] ? result.out : result.err;
      if (r > 0) {
        sink.append(buf, static_cast<size_t>(r));
      } else if (r == 0 || errno != EINTR) {
        (p.fd == out.fd[0] ? out : err).CloseEnd(0);
      }
    }
  }
  // The kill comes before waitpid, which would otherwise wait for as long as the child chose to
  // run.
  if (timedOut) kill(pid, SIGKILL);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (timedOut) {
    return kelp::Error::New(argv[0] + " did not finish within " + std::to_string(options.timeout.count()) +
                            " ms; output so far: " + result.out + result.err);
  }
  // A child that exits with 3 gives 3; one ended by SIGKILL (9) gives 128 + 9 = 137.
  result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

}  // namespace kube::envtest
