// The PrometheusRule in config/prometheus and the alert table of docs/operations.md say the same:
// every metric the table alerts on has a rule, and every rule reads a metric of the table.
#include <gtest/gtest.h>
#include <yaml-cpp/yaml.h>

#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>

namespace {

std::string readFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The metric names of the table rows whose "alert when" column is not "—".
std::set<std::string> documentedAlerts() {
  std::set<std::string> metrics;
  std::istringstream doc(readFile(std::string(KELP_SOURCE_DIR) + "/docs/operations.md"));
  const std::regex row(R"(^\| `([a-z_]+)[^`]*` \| ([^|]+) \|)");
  std::string line;
  bool inTable = false;
  while (std::getline(doc, line)) {
    if (line.starts_with("## Metrics worth alerting on"))
      inTable = true;
    else if (line.starts_with("## "))
      inTable = false;
    std::smatch m;
    if (inTable && std::regex_search(line, m, row) && m[2].str().find("—") == std::string::npos) {
      metrics.insert(m[1].str());
    }
  }
  return metrics;
}

TEST(Alerts, RulesMatchTheDocumentedAlerts) {
  const std::set<std::string> documented = documentedAlerts();
  ASSERT_GE(documented.size(), 5u);
  YAML::Node rules = YAML::LoadFile(std::string(KELP_SOURCE_DIR) + "/config/prometheus/rules.yaml");
  std::set<std::string> covered;
  for (const auto& group : rules["spec"]["groups"]) {
    for (const auto& rule : group["rules"]) {
      const std::string expr = rule["expr"].as<std::string>();
      bool known = false;
      for (const auto& metric : documented) {
        if (expr.find(metric) != std::string::npos) {
          covered.insert(metric);
          known = true;
        }
      }
      EXPECT_TRUE(known) << rule["alert"].as<std::string>() << " reads no documented metric: " << expr;
      EXPECT_TRUE(rule["for"]) << rule["alert"].as<std::string>();
    }
  }
  EXPECT_EQ(covered, documented);
}

}  // namespace
