// The webhook server under load (driven by bench/webhook_load.sh): the project's TLS HTTP server,
// set up as the webhook server sets it up, on 127.0.0.1 at a free port, serving
//   /real   the UpdatablePod validating handler (validation enabled)
//   /fixed  a constant "allowed" review, without reading the request (the baseline)
//   /decode the same handler with hooks that decode and admit everything (to see where time goes)
//
//   webhook_load_server REVIEW_OUT [POD_JSON]
//
// Writes a CREATE review of the pod (default bench/api_pod.json, turned into an UpdatablePod)
// to REVIEW_OUT for the load generator, checks that /real admits it, prints "port <n>" and
// serves until SIGINT or SIGTERM. The certificate is a fresh self-signed one in a temporary
// directory, removed on exit.
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stop_token>
#include <string>
#include <thread>

#include <unistd.h>

#include "api/v1/groupversion_info.h"
#include "api/v1/updatablepod_validation.h"
#include "api/v1/updatablepod_webhook.h"
#include "base/http/server.h"
#include "base/http/testing/certs.h"
#include "utils/validate/updatablepod_validator.h"

namespace {

namespace fs = std::filesystem;
namespace http = kube::runtime::http;
namespace webhook = kube::runtime::webhook;

// A CREATE review (admission.k8s.io/v1) of the pod as an UpdatablePod; empty when unreadable.
std::string makeReview(const std::string& podFile) {
  std::ifstream in(podFile);
  std::stringstream ss;
  ss << in.rdbuf();
  std::string object = ss.str();
  const std::string header = R"({"apiVersion":"v1","kind":"Pod",)";
  if (object.compare(0, header.size(), header) != 0) return {};
  object.replace(0, header.size(),
                 R"({"apiVersion":")" + kelp::v1::GroupVersion.String() + R"(","kind":"UpdatablePod",)");
  return R"({"apiVersion":"admission.k8s.io/v1","kind":"AdmissionReview","request":{"uid":"0d6c","kind":{"group":")" +
         kelp::v1::GroupVersion.group +
         R"(","version":"v1","kind":"UpdatablePod"},"operation":"CREATE","name":"web","namespace":"team-a","object":)" +
         object + "}}";
}

http::Response fixedAllowed(const http::Request&) {
  http::Response r;
  r.headers = {{"Content-Type", "application/json"}};
  r.body =
      R"({"kind":"AdmissionReview","apiVersion":"admission.k8s.io/v1","response":{"uid":"0d6c","allowed":true,"status":{"metadata":{},"code":200}}})";
  return r;
}

}  // namespace

// The webhook's hooks with the program's validator, validation on or off.
kube::runtime::webhook::ValidationHooks<kelp::v1::UpdatablePod> ProgramHooks(bool validation) {
  return kelp::v1::UpdatablePodValidationHooks(
      std::make_shared<const kelp::v1::UpdatablePodAdmission>(kelp::v1::UpdatablePodAdmission{
          .ValidationEnabled = validation,
          .RegisteredValidator = std::make_shared<kelp::validate::UpdatablePodValidator>()}));
}

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: %s REVIEW_OUT [POD_JSON]\n", argv[0]);
    return 2;
  }
  const std::string review = makeReview(argc == 3 ? argv[2] : KELP_BENCH_POD);
  if (review.empty()) {
    std::fprintf(stderr, "the pod file cannot be read or is not a v1 Pod\n");
    return 1;
  }
  std::ofstream(argv[1], std::ios::binary) << review;

  const std::string label = webhook::ValidatePath(kelp::v1::GroupVersion.group, "v1", "UpdatablePod");
  auto real = webhook::ValidatingHandler<kelp::v1::UpdatablePod>(label, ProgramHooks(true));
  http::Request probe{
      .method = "POST", .path = "/real", .headers = {{"Content-Type", "application/json"}}, .body = review};
  const http::Response verdict = real(probe);
  if (verdict.status != 200 || verdict.body.find(R"("allowed":true)") == std::string::npos) {
    std::fprintf(stderr, "the handler does not admit the review: %d %s\n", verdict.status, verdict.body.c_str());
    return 1;
  }

  auto decodeOnly = ProgramHooks(true);
  decodeOnly.validateCreate = [](const kelp::v1::UpdatablePod&) { return kelp::Error(); };

  auto registry = std::make_shared<http::HandlerRegistry>();
  registry->Handle("/real", real, {"POST"});
  registry->Handle("/decode", webhook::ValidatingHandler<kelp::v1::UpdatablePod>(label, decodeOnly), {"POST"});
  registry->Handle("/fixed", fixedAllowed, {"POST"});

  std::string dirTemplate = (fs::temp_directory_path() / "webhook-load-XXXXXX").string();
  if (!mkdtemp(dirTemplate.data())) {
    std::perror("mkdtemp");
    return 1;
  }
  const fs::path certDir = dirTemplate;
  const auto cert = http::testing::MakeSelfSignedCertificate("webhook-load");
  http::testing::WriteFileAtomically(certDir / "tls.crt", cert.certPem);
  http::testing::WriteFileAtomically(certDir / "tls.key", cert.keyPem);

  // Signals are taken by sigwait below, so every thread started from here blocks them.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  http::ServerOptions options;
  options.address = "127.0.0.1:0";
  options.tls = http::TlsOptions{certDir / "tls.crt", certDir / "tls.key"};
  http::HttpServer server(options, registry);
  int rc = 0;
  if (auto err = server.Listen()) {
    std::fprintf(stderr, "%s\n", err.message().c_str());
    rc = 1;
  } else {
    std::stop_source stop;
    kelp::Error served;
    std::thread serving([&] {
      served = server.Start(stop.get_token());
      if (!stop.stop_requested()) kill(getpid(), SIGTERM);  // failed at start: end the wait below
    });
    std::printf("port %d\n", server.Port());
    std::fflush(stdout);
    int sig = 0;
    sigwait(&signals, &sig);
    stop.request_stop();
    serving.join();
    if (served) {
      std::fprintf(stderr, "%s\n", served.message().c_str());
      rc = 1;
    }
  }
  fs::remove_all(certDir);
  return rc;
}
