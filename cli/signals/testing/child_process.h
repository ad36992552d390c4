// A child process for tests that send it signals: its standard output and error are read
// line by line through one pipe, its standard input is writable.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

extern char** environ;

namespace kelp::cli::signals::testing {

using namespace std::chrono_literals;

class ChildProcess {
 public:
  // Starts path with args (argv[0] is path).
  ChildProcess(const std::string& path, const std::vector<std::string>& args) {
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, out[1], 2);
    std::vector<char*> argv = {const_cast<char*>(path.c_str())};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, path.c_str(), &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    in_ = in[1];
    out_ = out[0];
  }
  ~ChildProcess() {
    if (pid_ > 0 && !reaped_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    ::close(in_);
    ::close(out_);
  }

  bool Started() const { return pid_ > 0; }
  void Kill(int sig) { ::kill(pid_, sig); }
  void Send(const std::string& text) { (void)!::write(in_, text.data(), text.size()); }

  // Waits until count lines contain text.
  bool AwaitContaining(const std::string& text, int count = 1, std::chrono::seconds timeout = 20s) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (CountContaining(text) < count) {
      if (!readSome(deadline)) return false;
    }
    return true;
  }
  int CountContaining(const std::string& text) const {
    return static_cast<int>(
        std::count_if(lines_.begin(), lines_.end(), [&](const auto& l) { return l.find(text) != std::string::npos; }));
  }
  // Everything printed so far.
  std::string Output() const {
    std::string all;
    for (const auto& l : lines_) all += l + "\n";
    return all;
  }

  // Waits until line has been printed count times.
  bool Await(const std::string& line, int count = 1) {
    auto deadline = std::chrono::steady_clock::now() + 20s;
    while (Count(line) < count) {
      if (!readSome(deadline)) return false;
    }
    return true;
  }
  int Count(const std::string& line) const { return static_cast<int>(std::count(lines_.begin(), lines_.end(), line)); }
  // Reads the rest of the output and reaps the child; its wait status.
  int Wait() {
    auto deadline = std::chrono::steady_clock::now() + 20s;
    while (readSome(deadline)) {
    }
    int status = 0;
    ::waitpid(pid_, &status, 0);
    reaped_ = true;
    return status;
  }
  const std::vector<std::string>& Lines() const { return lines_; }

 private:
  // Reads what is there into lines_; false at end of output or after the deadline.
  bool readSome(std::chrono::steady_clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{out_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
    char buf[4096];
    ssize_t n = ::read(out_, buf, sizeof buf);
    if (n <= 0) return false;
    partial_.append(buf, static_cast<std::size_t>(n));
    for (auto nl = partial_.find('\n'); nl != std::string::npos; nl = partial_.find('\n')) {
      lines_.push_back(partial_.substr(0, nl));
      partial_.erase(0, nl + 1);
    }
    return true;
  }

  pid_t pid_ = -1;
  bool reaped_ = false;
  int in_ = -1;
  int out_ = -1;
  std::string partial_;
  std::vector<std::string> lines_;
};

}  // namespace kelp::cli::signals::testing
