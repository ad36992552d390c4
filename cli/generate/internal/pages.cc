/*
 * Supports page generators with a recursive command walk, filters for commands and flags, and a
 * file writer. WalkDocumented picks children through DocumentedChildren and hands each command to
 * a callback, which can name its file with PagePath and store it with WritePage. Errors travel
 * back as return values, and pages written before a failure stay on disk.
 */
#include "cli/generate/internal/pages.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "cli/generate/doc.h"

namespace kelp::cli::generate::internal {

std::string PagePath(const Command& cmd, const std::string& separator) {
  std::string path = cmd.CommandPath();
  std::string out;
  for (char c : path) {
    if (c == ' ') {
      out += separator;
    } else {
      out += c;
    }
  }
  return out;
}

std::vector<Command*> DocumentedChildren(const Command& cmd) {
  std::vector<Command*> out;
  for (Command* c : cmd.Commands()) {
    if (IsDocumented(*c)) out.push_back(c);
  }
  return out;
}

std::vector<Flag*> VisibleFlags(std::vector<Flag*> flags) {
  std::erase_if(flags, [](const Flag* f) { return f->hidden || !f->deprecated.empty(); });
  // The stable sort keeps flags of equal name in the order they came in.
  std::stable_sort(flags.begin(), flags.end(), [](const Flag* a, const Flag* b) { return a->Name() < b->Name(); });
  return flags;
}

Error WritePage(const std::string& path, const std::string& text) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return Errorf("open {}: {}", path, std::strerror(errno));
  // write may take only part of the text, so the loop resumes at off until everything is written.
  for (size_t off = 0; off < text.size();) {
    ssize_t n = ::write(fd, text.data() + off, text.size() - off);
    if (n < 0) {
      if (errno == EINTR) continue;
      // The message is built before close, which may overwrite errno.
      Error e = Errorf("write {}: {}", path, std::strerror(errno));
      ::close(fd);
      return e;
    }
    off += static_cast<size_t>(n);
  }
  // Some file systems report a failed write only at close, so its result counts too.
  if (::close(fd) != 0) return Errorf("close {}: {}", path, std::strerror(errno));
  return {};
}

Error WalkDocumented(Command& cmd, const std::function<Error(Command&)>& write) {
  for (Command* c : DocumentedChildren(cmd)) {
    if (Error e = WalkDocumented(*c, write)) return e;
  }
  return write(cmd);
}

}  // namespace kelp::cli::generate::internal
