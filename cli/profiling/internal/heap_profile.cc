#include "cli/profiling/internal/heap_profile.h"

#include <dlfcn.h>
#include <gperftools/malloc_extension.h>

namespace kelp::cli::profiling::internal {

const kelp::Error errNoTcmalloc =
    kelp::Error::New("heap profiles need tcmalloc, and this process does not use it as its allocator");

namespace {

// tcmalloc is looked up at run time rather than linked here: the program links it, while test
// binaries built with AddressSanitizer must not.
using InstanceFunc = MallocExtension* (*)();
using PropertyFunc = int (*)(const char*, size_t*);

MallocExtension* findTcmalloc() {
  static MallocExtension* const instance = []() -> MallocExtension* {
    auto property = reinterpret_cast<PropertyFunc>(::dlsym(RTLD_DEFAULT, "MallocExtension_GetNumericProperty"));
    // The mangled name of MallocExtension::instance().
    auto get = reinterpret_cast<InstanceFunc>(::dlsym(RTLD_DEFAULT, "_ZN15MallocExtension8instanceEv"));
    size_t bytes = 0;
    if (property == nullptr || get == nullptr || property("generic.current_allocated_bytes", &bytes) == 0) {
      return nullptr;
    }
    return get();
  }();
  return instance;
}

}  // namespace

bool HaveTcmalloc() { return findTcmalloc() != nullptr; }

// The sanitizer's dynamic type check would need tcmalloc's type information at link time.
__attribute__((no_sanitize("vptr"))) kelp::Result<std::string> HeapProfile() {
  MallocExtension* tcmalloc = findTcmalloc();
  if (tcmalloc == nullptr) return errNoTcmalloc;
  std::string sample;
  tcmalloc->GetHeapSample(&sample);  // a virtual call: no link-time dependency on tcmalloc
  return sample;
}

}  // namespace kelp::cli::profiling::internal
