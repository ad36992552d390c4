#include "cli/framework.h"

int main() {
  auto [settings, root] = kelp::cli::New("service", true, nullptr, "", {}, "");
  (void)settings;
  root.use = "kelp-ctrl";
  root.run = [](kelp::cli::Command&, const std::vector<std::string>&) -> kelp::Error { return {}; };
  kelp::cli::Run();
  return 0;
}
