/*
 * Reads a file into a string with POSIX calls, looping until read reports the end with 0, so the
 * size need not be known beforehand.
 */
#include "cli/internal/file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace kelp::cli::internal {

Result<std::string> ReadFile(const std::string& path, bool followLinks) {
  int flags = O_RDONLY | O_CLOEXEC | (followLinks ? 0 : O_NOFOLLOW);
  int fd = ::open(path.c_str(), flags);
  if (fd < 0) return Errorf("open {}: {}", path, std::strerror(errno));
  std::string text;
  char buf[8192];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // The message is built before close, which may overwrite errno.
      Error e = Errorf("read {}: {}", path, std::strerror(errno));
      ::close(fd);
      return e;
    }
    if (n == 0) break;
    text.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return text;
}

}  // namespace kelp::cli::internal
