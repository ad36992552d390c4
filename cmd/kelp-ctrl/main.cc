// The kelp-ctrl program: registers the types it works with, hands the command-line framework
// the root command and runs it.
#include <cstdio>
#include <cstdlib>

#include "api/v1/groupversion_info.h"
#include "cli/framework.h"
#include "cmd/kelp-ctrl/root_cmd.h"
#include "kube/api/scheme.h"

namespace {

// A failed type registration is a broken build, not an operating condition: end at once,
// before logging is set up.
void must(const kelp::Error& err) {
  if (!err) return;
  std::fprintf(stderr, "panic: %s\n", err.message().c_str());
  std::abort();
}

}  // namespace

int main() {
  auto scheme = std::make_shared<kube::api::Scheme>();
  kelp::log::Entry setupLog(kelp::log::Standard());
  auto [settings, root] = kelp::cli::New("service", true, nullptr, "", {}, "");
  (void)settings;
  must(kube::api::AddBuiltinKinds(*scheme));
  must(kelp::v1::AddToScheme(*scheme));
  kelp::cmd::SetupRootCommand(root, {.scheme = scheme, .log = setupLog});
  kelp::cli::Run();
  return 0;
}
