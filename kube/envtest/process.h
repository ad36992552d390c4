// Running a child process to completion with captured output, for tests.
#pragma once

#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "base/error/result.h"

namespace kube::envtest {

struct ProcessResult {
  int exitCode = -1;  // the exit status, or 128 + signal number when killed by a signal
  std::string out;
  std::string err;
};

struct ProcessOptions {
  std::string stdinData;                      // written to the child's standard input
  std::map<std::string, std::string> env;     // added to (or replacing in) the environment
  std::chrono::milliseconds timeout{120000};  // the child is killed after this long
};

// Runs argv[0] (searched in PATH) with argv, waits for it and returns its exit code and output.
// Fails only when the process cannot be started or exceeds the timeout (it is then killed).
kelp::Result<ProcessResult> RunProcess(const std::vector<std::string>& argv, const ProcessOptions& options = {});

}  // namespace kube::envtest
