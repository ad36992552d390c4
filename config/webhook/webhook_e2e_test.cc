// The UpdatablePod webhook against a real API server: a manager in this process serves it on
// 127.0.0.1 with a test certificate; the generated ValidatingWebhookConfiguration, pointed at it
// by URL with the certificate as CA bundle, makes kube-apiserver ask it about every
// UpdatablePod. The certificate is rotated while the server runs.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <sys/socket.h>
#include <unistd.h>
#include <yaml-cpp/yaml.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <thread>

#include "api/v1/groupversion_info.h"
#include "api/v1/updatablepod_webhook.h"
#include "base/http/testing/certs.h"
#include "base/http/testing/client.h"
#include "kube/client/config_loader.h"
#include "kube/envtest/environment.h"
#include "kube/envtest/helpers.h"
#include "utils/validate/updatablepod_validator.h"

namespace {

namespace fs = std::filesystem;
namespace certs = kube::runtime::http::testing;
using kube::envtest::Cluster;

// Base64 writes 4 characters for each started group of 3 bytes, and EVP_EncodeBlock adds a NUL.
// For 5 bytes the buffer is 4 * ((5 + 2) / 3) + 1 = 9; the call returns 8, and the resize drops
// the NUL.
std::string base64(const std::string& data) {
  std::string out(4 * ((data.size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(data.data()), static_cast<int>(data.size()));
  out.resize(n);
  return out;
}

// The generated configuration, calling url and trusting caPEM, limited to namespace ns.
std::string webhookConfiguration(const std::string& url, const std::string& caPEM, const std::string& ns) {
  YAML::Node doc = YAML::LoadFile(KELP_WEBHOOK_CONFIG_GENERATED);
  doc["metadata"]["name"] = "kelp-e2e";
  for (auto w : doc["webhooks"]) {
    // The path is read before clientConfig is replaced below, since it exists only in the service
    // entry.
    std::string path = w["clientConfig"]["service"]["path"].as<std::string>();
    YAML::Node client;
    client["url"] = url + path;
    client["caBundle"] = base64(caPEM);
    // The whole clientConfig is replaced because Kubernetes allows either a service or a url, not
    // both. The loop variable is a handle to the node, so the change reaches doc although w is a
    // copy.
    w["clientConfig"] = client;
    // Kubernetes puts this label, holding the namespace's name, on every namespace, so other
    // namespaces of the shared cluster are not affected by the test webhook.
    w["namespaceSelector"]["matchLabels"]["kubernetes.io/metadata.name"] = ns;
  }
  YAML::Emitter out;
  out << doc;
  return out.c_str();
}

// containers is inserted as it is on a single line; the JSON lists used here are also valid YAML
// flow sequences, so no indentation is needed.
std::string upod(const std::string& ns, const std::string& name, const std::string& containers) {
  return "apiVersion: " + kelp::v1::GroupVersion.String() + "\nkind: UpdatablePod\nmetadata:\n  name: " + name +
         "\n  namespace: " + ns + "\nspec:\n  containers: " + containers + "\n";
}

const char* const kValid = R"([{"name": "web", "image": "nginx:1.25"}])";
// The capital letter and the underscore both break the RFC 1123 label rule for container names.
const char* const kBadName = R"([{"name": "Bad_Name", "image": "nginx:1.25"}])";

// The program's validator, which a test can turn into one that admits everything.
class SwitchableValidator final : public kelp::v1::UpdatablePodValidator {
 public:
  // Atomic because a test sets it on its own thread while the running manager calls the validator
  // from others.
  std::atomic<bool> admitAll{false};
  kelp::Error Create(const kelp::v1::UpdatablePod& u) const override {
    return admitAll ? kelp::Error() : real_.Create(u);
  }
  kelp::Error Update(const kelp::v1::UpdatablePod& u, const kelp::v1::UpdatablePod& old) const override {
    return admitAll ? kelp::Error() : real_.Update(u, old);
  }
  kelp::Error Delete(const kelp::v1::UpdatablePod& u) const override {
    return admitAll ? kelp::Error() : real_.Delete(u);
  }

 private:
  kelp::validate::UpdatablePodValidator real_;
};

// One manager, one certificate directory and one webhook configuration serve all tests of the
// suite. The tests are order-dependent: the rotation test expects the first certificate at its
// start and leaves the second one in place, so tests that need the first must come before it.
class WebhookE2E : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    auto& cluster = Cluster();
    ASSERT_FALSE(cluster.ApplyFile(KELP_CRD_GENERATED));
    ASSERT_FALSE(cluster.WaitForCRD("updatablepods." + kelp::v1::GroupVersion.group));
    auto ns = cluster.CreateNamespace("webhook");
    ASSERT_TRUE(ns.ok()) << ns.error().message();
    ns_ = *ns;

    // The process id keeps test processes running at the same time from sharing certificate files.
    certDir_ = fs::temp_directory_path() / ("kelp-webhook-e2e-" + std::to_string(::getpid()));
    fs::create_directories(certDir_);
    first_ = certs::MakeSelfSignedCertificate("first");
    second_ = certs::MakeSelfSignedCertificate("second");
    certs::WriteFileAtomically(certDir_ / "tls.crt", first_.certPem);
    certs::WriteFileAtomically(certDir_ / "tls.key", first_.keyPem);

    auto scheme = std::make_shared<kube::api::Scheme>();
    ASSERT_FALSE(kube::api::AddBuiltinKinds(*scheme));
    ASSERT_FALSE(kelp::v1::AddToScheme(*scheme));
    // The port is picked up front because the webhook URL given to the API server must name it.
    port_ = kube::envtest::FreePort();
    auto mgr = kube::runtime::Manager::New(kube::envtest::ClusterConfig(), {.scheme = scheme,
                                                                            .metricsBindAddress = "0",
                                                                            .webhookHost = "127.0.0.1",
                                                                            .webhookPort = port_,
                                                                            .webhookCertDir = certDir_.string()});
    ASSERT_TRUE(mgr.ok()) << mgr.error().message();
    mgr_ = std::move(*mgr);
    validator_ = std::make_shared<SwitchableValidator>();
    ASSERT_FALSE(
        kelp::v1::SetupWebhookWithManager(*mgr_, {.ValidationEnabled = true, .RegisteredValidator = validator_}));
    ASSERT_FALSE(kelp::v1::SetupWebhookWithManager(*mgr_, {.ValidationEnabled = false}))
        << "a second registration leaves the path as it is";
    // The thread writes result_ when Start returns, so result_ may be read only after the join in
    // TearDownTestSuite.
    run_ = new std::jthread([](std::stop_token stop) { result_ = mgr_->Start(stop); });
    // The server must complete a TLS handshake before the configuration sends API requests its
    // way.
    ASSERT_TRUE(kube::envtest::Eventually([] { return certs::TlsGet(port_, first_.certPem, "/").error.empty(); }));

    // Both certificates are trusted, so that the API server keeps calling across the rotation.
    ASSERT_FALSE(cluster.Apply(
        webhookConfiguration("https://127.0.0.1:" + std::to_string(port_), first_.certPem + second_.certPem, ns_)));
    // The API server picks the configuration up a moment later.
    ASSERT_TRUE(kube::envtest::Eventually([] {
      auto r = Cluster().Kubectl({"apply", "-f", "-"}, upod(ns_, "probe", kBadName));
      // While the configuration is not yet active, the bad object is really created. It has to go
      // again, because applying an unchanged object sends no write that the webhook could refuse,
      // and the poll would never see a denial.
      if (r.ok() && r->exitCode == 0) (void)Cluster().Kubectl({"delete", "upod", "probe", "-n", ns_, "--wait=false"});
      return r.ok() && r->err.find("denied the request") != std::string::npos;
    }));
  }

  static void TearDownTestSuite() {
    (void)Cluster().Kubectl({"delete", "validatingwebhookconfiguration", "kelp-e2e", "--ignore-not-found"});
    // Teardown also runs when the setup failed early, in which case no thread was started.
    if (run_ != nullptr) {
      run_->request_stop();
      run_->join();
      EXPECT_FALSE(result_) << result_.message();
      delete run_;
    }
    // The manager may go only after the join, as the thread runs inside its Start.
    mgr_.reset();
    std::error_code ec;
    fs::remove_all(certDir_, ec);
  }

  // Runs kubectl and returns its exit status and standard error.
  static std::pair<int, std::string> kubectl(const std::vector<std::string>& args, const std::string& in = "") {
    auto r = Cluster().Kubectl(args, in);
    // The code -1 means kubectl gave no result at all. It also counts as non-zero, so tests that
    // expect a refusal check the message too.
    if (!r.ok()) return {-1, r.error().message()};
    return {r->exitCode, r->err};
  }

  // The members are static because the suite setup is static and the lambdas without captures use
  // them.
  static inline std::string ns_;
  static inline fs::path certDir_;
  static inline certs::TestCertificate first_, second_;
  static inline int port_ = 0;
  static inline std::unique_ptr<kube::runtime::Manager> mgr_;
  static inline std::shared_ptr<SwitchableValidator> validator_;
  static inline std::jthread* run_ = nullptr;
  static inline kelp::Error result_;
};

TEST_F(WebhookE2E, RefusesWhatKubernetesWouldNotCreateAsAPodWithItsReason) {
  auto [code, err] = kubectl({"apply", "-f", "-"}, upod(ns_, "bad", kBadName));
  EXPECT_NE(code, 0);
  // The message names the webhook and the field, which tells a verdict of the validator from a
  // schema error or a failed connection.
  EXPECT_NE(err.find("admission webhook \"vupdatablepod." + kelp::v1::GroupVersion.group +
                     "\" denied the request: spec.containers[0].name: Invalid value: \"Bad_Name\": a lowercase "
                     "RFC 1123 label must consist of"),
            std::string::npos)
      << err;

  // An empty list is refused as a missing value, not as an invalid one.
  std::tie(code, err) = kubectl({"apply", "-f", "-"}, upod(ns_, "empty", "[]"));
  EXPECT_NE(code, 0);
  EXPECT_NE(err.find("denied the request: spec.containers: Required value"), std::string::npos) << err;
}

TEST_F(WebhookE2E, AdmitsAValidObjectAndJudgesItsUpdates) {
  auto [code, err] = kubectl({"apply", "-f", "-"}, upod(ns_, "web", kValid));
  ASSERT_EQ(code, 0) << err;
  // A change a running Pod would refuse (its command) passes the creation rules.
  std::tie(code, err) = kubectl({"patch", "upod", "web", "-n", ns_, "--type=merge", "-p",
                                 R"({"spec":{"containers":[{"name":"web","image":"nginx:1.25","command":["sh"]}]}})"});
  EXPECT_EQ(code, 0) << err;
  // The object exists by now, so this patch reaches the validator as an update, and the refusal
  // shows that updates are judged too.
  std::tie(code, err) =
      kubectl({"patch", "upod", "web", "-n", ns_, "--type=merge", "-p", R"({"spec":{"restartPolicy":"Sometimes"}})"});
  EXPECT_NE(code, 0);
  EXPECT_NE(err.find("denied the request: spec.restartPolicy: Unsupported value: \"Sometimes\""), std::string::npos)
      << err;
}

TEST_F(WebhookE2E, WhatTheValidatorAdmitsIsStoredAndDeletesAlwaysAre) {
  // The switch is on for just one apply and is reset before the assertion, so a failure cannot
  // leave it on for later tests. That the empty list is then stored shows that the CRD schema
  // accepts it, and that its refusal elsewhere comes from the validator.
  validator_->admitAll = true;
  auto [code, err] = kubectl({"apply", "-f", "-"}, upod(ns_, "unchecked", "[]"));
  validator_->admitAll = false;
  ASSERT_EQ(code, 0) << err;
  // The real validator is back in charge here, yet an object it would not admit can still be
  // deleted.
  std::tie(code, err) = kubectl({"delete", "upod", "unchecked", "-n", ns_});
  EXPECT_EQ(code, 0) << err;
}

TEST_F(WebhookE2E, ServesARotatedCertificateWithoutARestart) {
  EXPECT_EQ(certs::TlsGet(port_, first_.certPem, "/").peerCommonName, "first");
  // Between the two writes the directory holds the second key beside the first certificate, a pair
  // that does not match. The poll below therefore waits until the complete new pair is served.
  certs::WriteFileAtomically(certDir_ / "tls.key", second_.keyPem);
  certs::WriteFileAtomically(certDir_ / "tls.crt", second_.certPem);
  ASSERT_TRUE(
      kube::envtest::Eventually([] { return certs::TlsGet(port_, second_.certPem, "/").peerCommonName == "second"; }));

  // Trust only the new certificate: the API server's new connections must accept it.
  ASSERT_FALSE(
      Cluster().Apply(webhookConfiguration("https://127.0.0.1:" + std::to_string(port_), second_.certPem, ns_)));
  EXPECT_TRUE(kube::envtest::Eventually([] {
    // A bad object is used because its denial carries the validator's own reason; a failed TLS
    // connection also gives a non-zero code, but not this text.
    auto [code, err] = kubectl({"apply", "-f", "-"}, upod(ns_, "after-rotation", kBadName));
    return code != 0 && err.find("denied the request: spec.containers[0].name") != std::string::npos;
  })) << "the API server does not reach the webhook with the new certificate";
  // The opposite case: a valid object gets through on the new certificate as well.
  auto [code, err] = kubectl({"apply", "-f", "-"}, upod(ns_, "rotated", kValid));
  EXPECT_EQ(code, 0) << err;
}

// This manager is built without the scheme that the suite fills with AddToScheme, and it is never
// started: the error must come from the registration itself.
TEST(WebhookSetupE2E, FailsWhenTheSchemeDoesNotKnowTheKind) {
  auto mgr = kube::runtime::Manager::New(kube::envtest::ClusterConfig(), {.metricsBindAddress = "0"});
  ASSERT_TRUE(mgr.ok()) << mgr.error().message();
  kelp::Error err = kelp::v1::SetupWebhookWithManager(**mgr, {});
  EXPECT_NE(err.message().find("no kind is registered for the type"), std::string::npos) << err.message();
}

}  // namespace
