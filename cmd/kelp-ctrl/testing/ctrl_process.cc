/*
 * Runs a program under test as a child process and lets the test watch it through files. Start
 * makes a scratch directory, forks and execs; from then on the two sides share only the files in
 * that directory and the process id. The reading methods load those files afresh on each call, so
 * they work while the child runs and after it has ended. Running, Wait and the destructor all
 * collect the exit through reap, which stores it in status_; once that is set, no more signals are
 * sent and no more waits are made.
 */
#include "cmd/kelp-ctrl/testing/ctrl_process.h"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/json/parse.hpp>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

namespace kelp::cmd::testing {

namespace fs = std::filesystem;

namespace {

// A file that does not exist yet gives an empty string, so output can be polled before the child
// has created its log.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The result borrows the buffers of texts, so texts must outlive it and stay unchanged. The
// closing nullptr is the end marker execve needs.
std::vector<char*> pointers(std::vector<std::string>& texts) {
  std::vector<char*> out;
  out.reserve(texts.size());

  for (auto& t : texts) out.push_back(t.data());
  out.push_back(nullptr);
  return out;
}

}  // namespace

kelp::Result<std::unique_ptr<CtrlProcess>> CtrlProcess::Start(const std::string& binary,
                                                              const std::vector<std::string>& args,
                                                              const Options& options) {
  // From here the object owns what is created: an early error return runs the destructor, which
  // removes the directory and, with pid_ still -1, signals nobody.
  std::unique_ptr<CtrlProcess> p(new CtrlProcess());
  std::string tmpl = (fs::temp_directory_path() / "kelp-ctrl-process-XXXXXX").string();
  if (::mkdtemp(tmpl.data()) == nullptr) {
    return kelp::Error::New("unable to create a scratch directory: " + std::string(std::strerror(errno)));
  }
  p->dir_ = tmpl;
  p->log_ = p->dir_ / "kelp-ctrl.log";
  std::error_code ec;
  fs::create_directories(p->dir_ / "home", ec);
  fs::create_directories(p->dir_ / "tmp", ec);
  if (ec) return kelp::Error::New("unable to prepare " + p->dir_.string() + ": " + ec.message());

  // Everything the child needs is prepared here: between fork and exec only system calls.
  std::vector<std::string> argv{binary};
  if (options.logToFile) {
    argv.insert(argv.end(), {"--log-target", "file", "--log-file-path", p->log_.string(), "--log-format", "json",
                             "--log-level", "trace"});
  }
  argv.insert(argv.end(), args.begin(), args.end());
  std::map<std::string, std::string> env = {
      {"HOME", (p->dir_ / "home").string()}, {"TMPDIR", (p->dir_ / "tmp").string()}, {"PATH", "/usr/bin:/bin"}};
  for (const auto& [k, v] : options.env) env[k] = v;
  std::vector<std::string> envs;
  envs.reserve(env.size());

  for (const auto& [k, v] : env) envs.push_back(k + "=" + v);
  std::vector<char*> argp = pointers(argv), envp = pointers(envs);
  const std::string out = (p->dir_ / "stdout").string(), err = (p->dir_ / "stderr").string();
  const std::string dir = p->dir_.string();
  // Taken before the fork so that the child can compare it with its own parent.
  const pid_t parent = ::getpid();

  pid_t pid = ::fork();
  if (pid < 0) return kelp::Error::New("fork: " + std::string(std::strerror(errno)));
  if (pid == 0) {
    // Dies with the test process, whatever ends it.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // If the parent died before prctl took effect, no death signal would come; the child then has
    // another parent and leaves by itself.
    if (::getppid() != parent) ::_exit(125);
    // A blocked signal mask survives exec, so without this a signal blocked in the test would stay
    // blocked in the program.
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int in = ::open("/dev/null", O_RDONLY);
    // Start has already succeeded in the parent by now, so failures in the child appear as exit
    // statuses from Wait: 126 for this setup, 127 when execve fails.
    if (o < 0 || e < 0 || in < 0 || ::chdir(dir.c_str()) != 0) ::_exit(126);
    ::dup2(in, 0);
    ::dup2(o, 1);
    ::dup2(e, 2);
    ::execve(argp[0], argp.data(), envp.data());
    ::_exit(127);
  }
  p->pid_ = pid;
  return p;
}

CtrlProcess::~CtrlProcess() {
  // After reaping, the kernel may give the same pid to another process, so only an unreaped child
  // is killed.
  if (pid_ > 0 && !status_) {
    ::kill(pid_, SIGKILL);
    reap(true);
  }
  std::error_code ec;
  // Setting the variable, even to an empty value, keeps the directory for inspection.
  if (!dir_.empty() && std::getenv("KELP_KEEP_CTRL_OUTPUT") == nullptr) fs::remove_all(dir_, ec);
}

bool CtrlProcess::reap(bool block) {
  if (status_) return true;
  int status = 0;
  pid_t r;
  do {
    r = ::waitpid(pid_, &status, block ? 0 : WNOHANG);
  } while (r < 0 && errno == EINTR);
  // With WNOHANG, waitpid returns 0 while the child still runs.
  if (r != pid_) return false;
  // Exit code 3 is stored as 3; death by SIGKILL (9) is stored as 128 + 9 = 137.
  status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return true;
}

bool CtrlProcess::Running() { return !reap(false); }

bool CtrlProcess::WaitForOutput(std::string_view text, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    // Read after checking for the end, so that the last words of the process are seen.
    const bool ended = !Running();
    if (Output().find(text) != std::string::npos) return true;
    // The deadline is tested after the search, so even a zero timeout looks at the output once.
    if (ended || std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

void CtrlProcess::Signal(int sig) {
  if (!status_) ::kill(pid_, sig);
}

int CtrlProcess::Wait(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!reap(false) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // If the child ends just before this kill, it is still an unreaped zombie, so the signal changes
  // nothing and its real status is returned.
  if (!status_) {
    ::kill(pid_, SIGKILL);
    reap(true);
  }
  return *status_;
}

std::string CtrlProcess::Stdout() const { return slurp(dir_ / "stdout"); }
std::string CtrlProcess::Stderr() const { return slurp(dir_ / "stderr"); }
std::string CtrlProcess::Log() const { return slurp(log_); }
std::string CtrlProcess::Output() const { return Log() + Stderr() + Stdout(); }

std::vector<boost::json::object> CtrlProcess::LogEntries() const {
  std::vector<boost::json::object> entries;
  std::istringstream lines(Log());
  for (std::string line; std::getline(lines, line);) {
    boost::system::error_code ec;
    boost::json::value v = boost::json::parse(line, ec);
    // Lines that do not parse are skipped, such as a last line the child is still writing; a later
    // call reads it whole.
    if (!ec && v.is_object()) entries.push_back(std::move(v.as_object()));
  }
  return entries;
}

std::optional<boost::json::object> CtrlProcess::FindEntry(std::string_view msg) const {
  for (auto& e : LogEntries()) {
    if (const auto* m = e.if_contains("msg"); m && m->is_string() && m->as_string() == msg) {
      return e;
    }
  }
  return std::nullopt;
}

}  // namespace kelp::cmd::testing
