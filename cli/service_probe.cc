// A service built on the framework whose run function waits for ever, for service_test: the
// type comes from the first argument ("service" or another), the rest is the command line.
#include <unistd.h>

#include <string>
#include <vector>

#include "cli/framework.h"

int main(int argc, char** argv) {
  std::string type = argc > 1 ? argv[1] : "service";
  auto [settings, root] = kelp::cli::New(type, true, nullptr, "", {}, "");
  (void)settings;
  root.use = "kelp-probe";
  root.run = [](kelp::cli::Command&, const std::vector<std::string>&) -> kelp::Error {
    while (true) ::pause();
  };
  kelp::cli::Run(std::vector<std::string>(argv + std::min(argc, 2), argv + argc));
  return 0;
}
