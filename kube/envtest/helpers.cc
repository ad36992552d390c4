#include "kube/envtest/helpers.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "kube/client/config_loader.h"
#include "kube/envtest/environment.h"

namespace kube::envtest {

kube::client::Config ClusterConfig() {
  std::string path = Cluster().kubeconfig();
  kube::client::LoadOptions load;
  load.env = [path](const std::string& name) -> std::optional<std::string> {
    if (name == "KUBECONFIG") return path;
    if (name == "HOME") return std::string("/nonexistent");
    return std::nullopt;
  };
  auto config = kube::client::LoadConfig(load);
  EXPECT_TRUE(config.ok()) << config.error().message();
  return config.ok() ? *config : kube::client::Config{};
}

}  // namespace kube::envtest
