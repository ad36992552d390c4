// CPU profiles through gperftools' sampling profiler, in its binary format (read by pprof and
// google-pprof).
#pragma once

#include <chrono>
#include <functional>
#include <string>

#include "base/error/result.h"

namespace kelp::cli::profiling::internal {

// The error of a second profile while one runs.
extern const kelp::Error errProfileRunning;
// The error of a profile whose wait was cut short.
extern const kelp::Error errProfileCancelled;

// Samples the whole process while wait(duration) blocks, then returns the profile. wait returns
// false when the profile is cancelled. One profile at a time in the process: a second caller
// gets errProfileRunning at once (as does any caller while the profiler was started by other
// means, such as the CPUPROFILE environment variable). The samples go through a temporary file
// in $TMPDIR (or /tmp) that is removed before returning.
kelp::Result<std::string> CpuProfile(std::chrono::nanoseconds duration,
                                     const std::function<bool(std::chrono::nanoseconds)>& wait);

}  // namespace kelp::cli::profiling::internal
