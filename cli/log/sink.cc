/*
 * Implements the places formatted entries can go: a file descriptor, a caller's function or
 * nowhere. Standard output, standard error and the discarding sink are each created on first use
 * and shared from then on, so callers can recognise them by comparing pointers. A failed system
 * call becomes an error that names the operation and the path.
 */
#include "cli/log/sink.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace kelp::log {

namespace {

// The errno text in lower case, as Unix tools print it inside messages.
std::string errnoText(int err) {
  std::string text = std::strerror(err);
  // Lowers a single leading capital, so "No such file" becomes "no such file", but leaves a text
  // that starts with two capitals, such as an acronym, as it is.
  if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z' && !(text.size() > 1 && text[1] >= 'A' && text[1] <= 'Z')) {
    text[0] = static_cast<char>(text[0] - 'A' + 'a');
  }
  return text;
}

class FdSink final : public Sink {
 public:
  FdSink(int fd, std::string name, bool owned) : fd_(fd), name_(std::move(name)), owned_(owned) {}
  ~FdSink() override {
    // Descriptors 1 and 2 belong to the process, so only sinks from OpenAppend close theirs.
    if (owned_) ::close(fd_);
  }
  FdSink(const FdSink&) = delete;
  FdSink& operator=(const FdSink&) = delete;

  // One write(2) for the whole text; the loop only continues after a signal or a short write
  // (possible on pipes), which regular files opened for appending do not produce.
  kelp::Error Write(std::string_view bytes) override {
    while (!bytes.empty()) {
      ssize_t n = ::write(fd_, bytes.data(), bytes.size());
      if (n < 0) {
        if (errno == EINTR) continue;
        return kelp::Error::New("write " + name_ + ": " + errnoText(errno));
      }
      // After a short write the rest is sent next: if 4 of 10 bytes went out, the loop continues
      // with the last 6.
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
  }

 private:
  const int fd_;
  const std::string name_;
  const bool owned_;
};

class DiscardSink final : public Sink {
 public:
  kelp::Error Write(std::string_view) override { return {}; }
};

class FuncSink final : public Sink {
 public:
  explicit FuncSink(std::function<kelp::Error(std::string_view)> write) : write_(std::move(write)) {}
  // The function must not be empty, since calling an empty std::function throws.
  kelp::Error Write(std::string_view bytes) override { return write_(bytes); }

 private:
  std::function<kelp::Error(std::string_view)> write_;
};

}  // namespace

std::shared_ptr<Sink> SinkFunc(std::function<kelp::Error(std::string_view)> write) {
  return std::make_shared<FuncSink>(std::move(write));
}

std::shared_ptr<Sink> Stdout() {
  static const auto sink = std::make_shared<FdSink>(STDOUT_FILENO, "/dev/stdout", false);
  return sink;
}

std::shared_ptr<Sink> Stderr() {
  static const auto sink = std::make_shared<FdSink>(STDERR_FILENO, "/dev/stderr", false);
  return sink;
}

std::shared_ptr<Sink> Discard() {
  static const auto sink = std::make_shared<DiscardSink>();
  return sink;
}

Result<std::shared_ptr<Sink>> OpenAppend(const std::string& path) {
  int fd;
  do {
    // O_APPEND makes the system move to the end of the file for each write, and O_CLOEXEC keeps
    // the descriptor out of programs started later.
    fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC, 0660);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return kelp::Error::New("open " + path + ": " + errnoText(errno));
  return std::shared_ptr<Sink>(std::make_shared<FdSink>(fd, path, true));
}

// isatty returns 0 for an invalid descriptor too, so that case counts as no terminal.
bool IsTerminal(int fd) noexcept { return ::isatty(fd) == 1; }

}  // namespace kelp::log
