// The UpdatablePod schema against a real API server (no webhook): Kubernetes' own Pod with every
// field set (k8s.io/api test data of the pinned release) wrapped into an UpdatablePod is accepted
// under strict field validation and read back whole, its spec through the main resource and its
// status through the status subresource. A member unknown to the pinned release is refused
// under strict validation and pruned, with a warning, otherwise.
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "api/v1/groupversion_info.h"
#include "kube/envtest/environment.h"

namespace {

namespace json = boost::json;
using kube::envtest::Cluster;

json::value readJSON(const std::string& path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return json::parse(ss.str());
}

// Paths under want whose value got lacks or holds otherwise.
void differences(const json::value& want, const json::value* got, const std::string& path,
                 std::vector<std::string>& out) {
  if (got == nullptr) {
    out.push_back(path + " (missing)");
  } else if (want.is_object() && got->is_object()) {
    for (const auto& m : want.as_object()) {
      differences(m.value(), got->as_object().if_contains(m.key()), path + "." + std::string(m.key()), out);
    }
  } else if (want.is_array() && got->is_array() && want.as_array().size() == got->as_array().size()) {
    for (std::size_t i = 0; i < want.as_array().size(); ++i) {
      differences(want.as_array()[i], &got->as_array()[i], path + "[" + std::to_string(i) + "]", out);
    }
  } else if (want != *got) {
    out.push_back(path + ": want " + json::serialize(want) + ", got " + json::serialize(*got));
  }
}

class SchemaE2E : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_FALSE(Cluster().ApplyFile(KELP_CRD_GENERATED));
    auto ns = Cluster().CreateNamespace("schema");
    ASSERT_TRUE(ns.ok()) << ns.error().message();
    ns_ = *ns;
  }

  static json::object upod(const std::string& name, const json::value& spec) {
    return {{"apiVersion", kelp::v1::GroupVersion.String()},
            {"kind", "UpdatablePod"},
            {"metadata", {{"name", name}, {"namespace", ns_}}},
            {"spec", spec}};
  }

  // The request path of the collection or of one object's subresource, with the field
  // validation asked for (raw requests need no discovery, which may lag behind the new kind).
  static std::string path(const std::string& rest, const std::string& validation) {
    return "/apis/" + kelp::v1::GroupVersion.String() + "/namespaces/" + ns_ + "/updatablepods" + rest +
           "?fieldValidation=" + validation;
  }

  // kubectl with a raw request body. Right after the definition is (re)applied, the API server's
  // resource handler may still answer 404 for a moment; such an answer is tried again.
  static kelp::Result<kube::envtest::ProcessResult> raw(const std::vector<std::string>& args, const std::string& body) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (true) {
      auto out = Cluster().Kubectl(args, body);
      const bool notServedYet = out.ok() && out->exitCode != 0 &&
                                out->err.find("the server could not find the requested resource") != std::string::npos;
      if (!notServedYet || std::chrono::steady_clock::now() > deadline) return out;
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
  }

  static json::value get(const std::string& name) {
    auto out = Cluster().MustKubectl(
        {"get", "--raw", "/apis/" + kelp::v1::GroupVersion.String() + "/namespaces/" + ns_ + "/updatablepods/" + name});
    EXPECT_TRUE(out.ok()) << out.error().message();
    return out.ok() ? json::parse(*out) : json::value();
  }

  static inline std::string ns_;
};

TEST_F(SchemaE2E, KubernetesPodFixtureIsKeptWhole) {
  const json::value pod = readJSON(KUBE_API_POD_FIXTURE);
  auto made = raw({"create", "--raw", path("", "Strict"), "-f", "-"}, json::serialize(upod("fixture", pod.at("spec"))));
  ASSERT_TRUE(made.ok()) << made.error().message();
  ASSERT_EQ(made->exitCode, 0) << made->err;
  EXPECT_EQ(made->err.find("Warning"), std::string::npos) << made->err;

  json::value stored = get("fixture");
  std::vector<std::string> lost;
  differences(pod.at("spec"), stored.as_object().if_contains("spec"), "spec", lost);
  EXPECT_TRUE(lost.empty()) << ::testing::PrintToString(lost);

  // The status, as a kubelet of the pinned release writes it, through the status subresource.
  stored.as_object()["status"] = pod.at("status");
  stored.at("status").as_object()["kelpreason"] = "mirrored";
  auto written = raw({"replace", "--raw", path("/fixture/status", "Strict"), "-f", "-"}, json::serialize(stored));
  ASSERT_TRUE(written.ok()) << written.error().message();
  ASSERT_EQ(written->exitCode, 0) << written->err;
  EXPECT_EQ(written->err.find("Warning"), std::string::npos) << written->err;

  const json::value after = get("fixture");
  lost.clear();
  differences(stored.at("status"), after.as_object().if_contains("status"), "status", lost);
  differences(pod.at("spec"), after.as_object().if_contains("spec"), "spec", lost);
  EXPECT_TRUE(lost.empty()) << ::testing::PrintToString(lost);
}

// A member no release up to the pinned one has: refused under strict validation, pruned with a
// warning under the default.
TEST_F(SchemaE2E, MemberNewerThanTheSchema) {
  const json::value spec = json::parse(R"({"containers": [{"name": "c", "image": "nginx", "futureMember": 1}]})");
  const std::string text = json::serialize(upod("newer", spec));
  auto strict = raw({"create", "--raw", path("", "Strict"), "-f", "-"}, text);
  ASSERT_TRUE(strict.ok()) << strict.error().message();
  EXPECT_NE(strict->exitCode, 0);
  EXPECT_NE(strict->err.find("unknown field \"spec.containers[0].futureMember\""), std::string::npos) << strict->err;

  auto lenient = raw({"create", "--raw", path("", "Warn"), "-f", "-"}, text);
  ASSERT_TRUE(lenient.ok()) << lenient.error().message();
  ASSERT_EQ(lenient->exitCode, 0) << lenient->err;
  EXPECT_NE(lenient->err.find("unknown field \"spec.containers[0].futureMember\""), std::string::npos) << lenient->err;
  const json::value stored = get("newer");
  EXPECT_EQ(stored.at("spec").at("containers").at(0), json::parse(R"({"name": "c", "image": "nginx"})"));
}

}  // namespace
