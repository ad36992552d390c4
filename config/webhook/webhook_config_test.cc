// The committed ValidatingWebhookConfiguration is the one the build makes for the configured API
// group, and it points at the path the program serves.
#include <gtest/gtest.h>
#include <yaml-cpp/yaml.h>

#include <fstream>
#include <set>
#include <sstream>

#include "api/v1/groupversion_info.h"
#include "kube/runtime/webhook/validating_handler.h"

namespace {

std::string readFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

TEST(WebhookConfiguration, CommittedCopyIsUpToDate) {
  const std::string generated = readFile(KELP_WEBHOOK_CONFIG_GENERATED);
  ASSERT_FALSE(generated.empty());
  EXPECT_EQ(readFile(KELP_WEBHOOK_CONFIG_COMMITTED), generated)
      << KELP_WEBHOOK_CONFIG_COMMITTED << " is out of date: run the kelp_webhook_config_update target and commit it";
}

TEST(WebhookConfiguration, SelectsUpdatablePodsAndCallsTheServedPath) {
  const std::string group = kelp::v1::GroupVersion.group;
  const std::string path = kube::runtime::webhook::ValidatePath(group, "v1", "UpdatablePod");
  YAML::Node doc = YAML::LoadFile(KELP_WEBHOOK_CONFIG_GENERATED);
  EXPECT_EQ(doc["kind"].as<std::string>(), "ValidatingWebhookConfiguration");
  std::set<std::string> operations;
  ASSERT_EQ(doc["webhooks"].size(), 1u);
  for (const auto& w : doc["webhooks"]) {
    const std::string name = w["name"].as<std::string>();
    EXPECT_TRUE(name.ends_with("." + group)) << name;
    EXPECT_EQ(w["clientConfig"]["service"]["path"].as<std::string>(), path) << name;
    for (const auto& rule : w["rules"]) {
      EXPECT_EQ(rule["apiGroups"].size(), 1u) << name;
      EXPECT_EQ(rule["apiGroups"][0].as<std::string>(), group) << name;
      EXPECT_EQ(rule["resources"][0].as<std::string>(), "updatablepods") << name;
      for (const auto& op : rule["operations"]) operations.insert(op.as<std::string>());
    }
  }
  // Deletes are always admitted, so they are not sent to the webhook.
  EXPECT_EQ(operations, (std::set<std::string>{"CREATE", "UPDATE"}));
}

}  // namespace
