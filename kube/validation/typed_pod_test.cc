// The typed entry points judge every corpus pod as the JSON entry points do.
#include "kube/validation/typed_pod.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "kube/api/json.h"
#include "kube/validation/pod.h"

namespace kube::validation {
namespace {

namespace json = boost::json;
namespace corev1 = kube::api::corev1;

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

std::vector<std::string> texts(const field::ErrorList& errs) {
  std::vector<std::string> out;
  for (const auto& e : errs) out.push_back(e.Text());
  return out;
}

TEST(TypedPodTest, CorpusGivesTheSameErrorsAsJSON) {
  const char* dir = std::getenv("KELP_SOURCE_DIR");
  std::ifstream in(std::string(dir ? dir : ".") + "/kube/validation/testdata/pods.json");
  std::stringstream ss;
  ss << in.rdbuf();
  json::value doc = json::parse(ss.str());
  for (const auto& c : doc.at("cases").get_array()) {
    json::value pod = doc.at("base");
    mergePatch(pod, c.at("patch"));
    auto typed = kube::api::DecodeValue<corev1::Pod>(pod);
    ASSERT_TRUE(typed) << c.at("name").get_string() << ": " << typed.error().message();
    EXPECT_EQ(texts(ValidateNewPod(*typed)), texts(ValidateNewPod(pod))) << "case: " << c.at("name").get_string();
  }
}

TEST(TypedPodTest, DefaultsAndConversionRoundTrip) {
  auto pod = kube::api::Decode<corev1::Pod>(
      R"({"metadata":{"name":"p","namespace":"ns","annotations":{"pod.beta.kubernetes.io/init-containers":"x"}},
          "spec":{"serviceAccount":"sa","containers":[{"name":"c","image":"nginx:1.0"}]}})");
  ASSERT_TRUE(pod);
  ASSERT_TRUE(ApplyPodDefaults(*pod).ok());
  ASSERT_TRUE(ConvertPodToInternal(*pod).ok());
  json::value v = kube::api::EncodeValue(*pod);
  EXPECT_EQ(v.at("spec").at("restartPolicy"), "Always");
  EXPECT_EQ(v.at("spec").at("serviceAccountName"), "sa");
  EXPECT_EQ(v.at("spec").at("containers").at(0).at("imagePullPolicy"), "IfNotPresent");
  const auto& meta = v.at("metadata").as_object();
  EXPECT_TRUE(!meta.contains("annotations") ||
              !meta.at("annotations").as_object().contains("pod.beta.kubernetes.io/init-containers"));
  EXPECT_TRUE(ValidatePodCreate(*pod).empty());
}

}  // namespace
}  // namespace kube::validation
