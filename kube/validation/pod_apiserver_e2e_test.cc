// The pod corpus against a real kube-apiserver: every corpus pod is created with a server-side
// dry run, and the server's verdict (allowed, or its field errors) must be the one the corpus
// expects, except for the documented differences between that server and the rules here
// ("apiServerDifferences" in testdata/pods.json: rules that changed since 1.23, defaults the
// server applies before it validates, admission plugins and the server's own configuration).
#include <gtest/gtest.h>

#include <algorithm>
#include <boost/json.hpp>
#include <chrono>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "kube/api/status_error.h"
#include "kube/client/config_loader.h"
#include "kube/client/rest_client.h"
#include "kube/envtest/environment.h"
#include "kube/validation/internal/corpus.h"

namespace kube::validation {
namespace {

namespace json = boost::json;
using envtest::Cluster;

const client::ResourceInfo kPods{"", "v1", "pods", "Pod", true};

std::unique_ptr<client::RestClient> adminClient() {
  std::string path = Cluster().kubeconfig();
  client::LoadOptions load;
  load.env = [path](const std::string& name) -> std::optional<std::string> {
    if (name == "KUBECONFIG") return path;
    if (name == "HOME") return std::string("/nonexistent");
    return std::nullopt;
  };
  auto config = client::LoadConfig(load);
  EXPECT_TRUE(config.ok()) << config.error().message();
  if (!config.ok()) return nullptr;
  // The corpus is sent request after request; the client-side limit would only slow it down.
  config->qps = 1000;
  config->burst = 1000;
  auto c = client::RestClient::New(*config);
  EXPECT_TRUE(c.ok()) << c.error().message();
  return c.ok() ? *std::move(c) : nullptr;
}

// The server's verdict as texts: none when it accepts the pod, "path: detail" per cause of an
// Invalid answer, and "Reason: message" for any other refusal. Sorted, since the server walks
// maps in random order.
std::vector<std::string> verdict(const kelp::Result<json::value>& answer) {
  std::vector<std::string> out;
  if (answer.ok()) return out;
  const client::StatusError* status = client::AsStatusError(answer.error());
  if (status == nullptr) {
    out.push_back("error: " + answer.error().message());
  } else if (status->reason == client::reason::kInvalid && !status->details.causes.empty()) {
    for (const auto& cause : status->details.causes) {
      out.push_back(cause.field.empty() ? cause.message : cause.field + ": " + cause.message);
    }
  } else {
    out.push_back(status->reason + ": " + status->message);
  }
  std::sort(out.begin(), out.end());
  return out;
}

std::string show(const std::vector<std::string>& texts) {
  std::string s;
  for (const auto& t : texts) s += "\n    " + t;
  return texts.empty() ? " (allowed)" : s;
}

struct Difference {
  std::string reason;
  std::vector<std::string> server;
};

// The documented differences; ${NAMESPACE} in a text stands for the namespace ns.
std::map<std::string, Difference> differences(const json::value& doc, const std::string& ns) {
  std::map<std::string, Difference> out;
  json::object messages = doc.at("messages").as_object();
  messages["NAMESPACE"] = ns;
  for (const auto& d : doc.at("apiServerDifferences").as_array()) {
    Difference diff;
    diff.reason = std::string(d.at("reason").as_string());
    for (const auto& t : d.at("server").as_array()) {
      diff.server.push_back(internal::ExpandMessages(std::string(t.as_string()), messages));
    }
    std::sort(diff.server.begin(), diff.server.end());
    out[std::string(d.at("case").as_string())] = std::move(diff);
  }
  return out;
}

TEST(PodApiServerTest, CorpusAgreesWithTheApiServer) {
  json::value doc = internal::LoadCorpusDocument();
  ASSERT_TRUE(doc.is_object());
  auto cases = internal::CorpusCases(doc);
  ASSERT_GT(cases.size(), 100u);
  std::string baseNamespace(doc.at("base").at("metadata").at("namespace").as_string());

  auto ns = Cluster().CreateNamespace("podrules");
  ASSERT_TRUE(ns.ok()) << ns.error().message();
  auto known = differences(doc, *ns);
  // The objects valid corpus pods refer to, so that admission lets them through.
  auto made = Cluster().MustKubectl({"apply", "-f", "-"}, R"(
apiVersion: scheduling.k8s.io/v1
kind: PriorityClass
metadata: {name: high}
value: 1000
---
apiVersion: v1
kind: ServiceAccount
metadata: {name: sa, namespace: )" + *ns + "}\n");
  ASSERT_TRUE(made.ok()) << made.error().message();
  auto client = adminClient();
  ASSERT_NE(client, nullptr);

  auto start = std::chrono::steady_clock::now();
  std::set<std::string> names;
  std::string failures;
  for (const auto& c : cases) {
    names.insert(c.name);
    json::value pod = c.pod;
    // The pods live in the base pod's namespace; the test's own namespace stands in for it.
    auto* meta = pod.as_object().if_contains("metadata");
    if (meta && meta->is_object()) {
      auto* podNs = meta->as_object().if_contains("namespace");
      if (podNs && podNs->is_string() && podNs->as_string() == baseNamespace) *podNs = *ns;
    }
    client::WriteOptions dryRun;
    dryRun.dryRun = true;
    std::vector<std::string> got = verdict(client->Create(kPods, *ns, pod, dryRun));
    std::vector<std::string> want = c.errors;
    std::sort(want.begin(), want.end());
    auto diff = known.find(c.name);
    if (diff != known.end()) {
      EXPECT_NE(want, diff->second.server)
          << "case \"" << c.name << "\" is listed as a difference but the rules here agree";
      want = diff->second.server;
    }
    if (got != want) {
      failures += "\ncase \"" + c.name + "\"\n  pod: " + json::serialize(pod) + "\n  server:" + show(got) +
                  "\n  expected:" + show(want);
    }
  }
  EXPECT_TRUE(failures.empty()) << failures;
  for (const auto& [name, diff] : known) {
    EXPECT_TRUE(names.count(name)) << "difference for an unknown case \"" << name << "\"";
  }
  auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  RecordProperty("pods", static_cast<int>(cases.size()));
  RecordProperty("milliseconds", static_cast<int>(took.count()));
}

}  // namespace
}  // namespace kube::validation
