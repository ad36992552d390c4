// Heap profiles from tcmalloc's allocation sampling, in gperftools' text heap-profile format
// (read by pprof and google-pprof).
//
// tcmalloc samples allocations only when the process starts with TCMALLOC_SAMPLE_PARAMETER set
// (for example 524288, one sample per 512 KiB allocated on average); without it the profile is
// empty apart from tcmalloc's own "%warn" lines saying so.
#pragma once

#include <string>

#include "base/error/result.h"

namespace kelp::cli::profiling::internal {

// The error when the process does not run on tcmalloc (for example under AddressSanitizer).
extern const kelp::Error errNoTcmalloc;

// True when the process's allocator is tcmalloc.
bool HaveTcmalloc();

// tcmalloc's current heap sample, or errNoTcmalloc.
kelp::Result<std::string> HeapProfile();

}  // namespace kelp::cli::profiling::internal
