/*
 * Takes one CPU profile by claiming a process-wide flag, pointing gperftools at a temporary file,
 * blocking in the caller's wait and reading the file back. Two local guards clean up on every
 * return path; being destroyed in reverse order, they remove the file before the flag is released.
 */
#include "cli/profiling/internal/cpu_profile.h"

#include <gperftools/profiler.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

namespace kelp::cli::profiling::internal {

const kelp::Error errProfileRunning = kelp::Error::New("a cpu profile is already running");
const kelp::Error errProfileCancelled = kelp::Error::New("cpu profile cancelled");

namespace {

std::atomic<bool> gRunning{false};

// Creates an empty private file for the profiler to write.
kelp::Result<std::string> tempFile() {
  const char* dir = std::getenv("TMPDIR");
  std::string pattern = std::string(dir != nullptr && *dir != '\0' ? dir : "/tmp") + "/kelp-cpu-profile-XXXXXX";
  std::vector<char> path(pattern.begin(), pattern.end());
  path.push_back('\0');
  // mkstemp writes the chosen name over the X's, hence the writable, NUL-terminated copy.
  int fd = ::mkstemp(path.data());
  if (fd < 0) return kelp::Errorf("unable to create profile file {}: {}", pattern, std::strerror(errno));
  ::close(fd);
  return std::string(path.data());
}

}  // namespace

kelp::Result<std::string> CpuProfile(std::chrono::nanoseconds duration,
                                     const std::function<bool(std::chrono::nanoseconds)>& wait) {
  // The exchange tests and claims in one step. Release is declared only after it, so a refused
  // caller does not clear the flag of the running profile.
  if (gRunning.exchange(true)) return errProfileRunning;
  struct Release {
    ~Release() { gRunning.store(false); }
  } release;
  ProfilerState state{};
  ProfilerGetCurrentState(&state);
  if (state.enabled) return errProfileRunning;

  auto file = tempFile();
  if (!file.ok()) return file.error();
  struct Remove {
    std::string path;
    ~Remove() { ::unlink(path.c_str()); }
  } remove{*file};

  if (ProfilerStart(file->c_str()) == 0) {
    return kelp::Errorf("unable to start the cpu profiler on {}", *file);
  }
  bool completed = wait(duration);
  // Stops before looking at the outcome: a cancelled profile must not go on sampling.
  ProfilerStop();  // flushes and closes the file
  if (!completed) return errProfileCancelled;

  std::ifstream in(*file, std::ios::binary);
  std::ostringstream data;
  data << in.rdbuf();
  if (!in) return kelp::Errorf("unable to read profile file {}", *file);
  return std::move(data).str();
}

}  // namespace kelp::cli::profiling::internal
