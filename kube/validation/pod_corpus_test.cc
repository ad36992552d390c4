// Runs every pod of testdata/pods.json through defaults, conversion and the creation rules
// and compares the field error texts with the expected ones.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "kube/validation/pod.h"

namespace kube::validation {
namespace {

namespace json = boost::json;

// RFC 7386 merge patch.
void mergePatch(json::value& target, const json::value& patch) {
  if (!patch.is_object()) {
    target = patch;
    return;
  }
  if (!target.is_object()) target = json::object();
  for (const auto& kv : patch.get_object()) {
    if (kv.value().is_null()) {
      target.get_object().erase(kv.key());
    } else {
      mergePatch(target.get_object()[kv.key()], kv.value());
    }
  }
}

std::string expand(std::string text, const json::object& messages) {
  for (const auto& kv : messages) {
    std::string key = "${" + std::string(kv.key()) + "}";
    for (auto pos = text.find(key); pos != std::string::npos; pos = text.find(key)) {
      text.replace(pos, key.size(), std::string(kv.value().get_string()));
    }
  }
  return text;
}

json::value loadCorpus() {
  const char* dir = std::getenv("KELP_SOURCE_DIR");
  std::string path = std::string(dir ? dir : ".") + "/kube/validation/testdata/pods.json";
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return json::parse(ss.str());
}

TEST(PodCorpusTest, EveryCaseGivesItsErrors) {
  json::value doc = loadCorpus();
  const auto& messages = doc.at("messages").get_object();
  const auto& cases = doc.at("cases").get_array();
  ASSERT_GT(cases.size(), 100u);
  for (const auto& c : cases) {
    json::value pod = doc.at("base");
    mergePatch(pod, c.at("patch"));
    std::vector<std::string> want;
    for (const auto& e : c.at("errors").get_array()) want.push_back(expand(std::string(e.get_string()), messages));
    std::vector<std::string> got;
    for (const auto& e : ValidateNewPod(pod)) got.push_back(e.Text());
    EXPECT_EQ(got, want) << "case: " << c.at("name").get_string() << "\npod: " << json::serialize(pod);
  }
}

}  // namespace
}  // namespace kube::validation
