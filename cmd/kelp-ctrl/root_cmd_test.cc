#include "cmd/kelp-ctrl/root_cmd.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kelp::cmd {
namespace {

// The help listing sorts flags by name; the declaration order shows in the settings and the
// generated configuration files, so it is fixed too.
TEST(RootCommandTest, DeclaresTheControllerFlagsInOrder) {
  cli::Command root;
  SetupRootCommand(root, {});
  std::vector<std::string> names, shorthands, defaults;
  for (const cli::Flag* f : root.PersistentFlags().Flags()) {
    names.push_back(f->Name());
    shorthands.push_back(f->Shorthand());
    defaults.push_back(f->DefaultText());
  }
  EXPECT_EQ(names,
            (std::vector<std::string>{"kubeconfig", "requeue", "leaderelection-enabled", "webhooks-enabled",
                                      "validation-enabled", "webhooks-address", "metrics-address", "health-address",
                                      "webhooks-cert-dir", "rebuild-annotations", "rebuild-labels",
                                      "rebuild-sequentialdeletion-labels", "rebuild-sequentialdeletion-requeue"}));
  EXPECT_EQ(shorthands, (std::vector<std::string>{"k", "", "", "", "", "", "", "", "", "", "", "", ""}));
  EXPECT_EQ(defaults, (std::vector<std::string>{"", "5m0s", "false", "true", "true", ":9443", ":8080", ":8081", "",
                                                "[]", "[]", "[]", "5s"}));
  EXPECT_EQ(root.Name(), "kelp-ctrl");
  EXPECT_TRUE(root.Runnable());
}

}  // namespace
}  // namespace kelp::cmd
