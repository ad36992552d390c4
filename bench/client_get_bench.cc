// Throughput of sequential GETs of one pod through kube::client (the typed Get: request, JSON
// decoding into corev1::Pod) against a bare libcurl loop making the same GETs over one reused
// connection, both on a local kube-apiserver started for the run (kube/envtest). Prints the
// ratio client / bare in GETs per second (goal >= 0.8).
//
// The control-plane harness is part of the test build, so configure with both:
//   cmake -S . -B build/bench-e2e -G Ninja -DCMAKE_BUILD_TYPE=Release
//         -DKELP_BUILD_TESTS=ON -DKELP_BUILD_BENCHMARKS=ON
//   ninja -C build/bench-e2e client_get_bench && build/bench-e2e/bench/client_get_bench
// (the control-plane binaries come from hack/controlplane/build.sh).
#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include "bench/ratio_reporter.h"
#include "kube/api/corev1.h"
#include "kube/api/json.h"
#include "kube/client/config_loader.h"
#include "kube/client/rest_client.h"
#include "kube/client/typed.h"
#include "kube/envtest/control_plane.h"

namespace {

using kube::api::corev1::Pod;

struct Target {
  kube::client::Config config;
  std::string ns;
  std::string name = "bench";
};

Target* gTarget = nullptr;

void BM_ClientGet(benchmark::State& state) {
  auto client = kube::client::RestClient::New(gTarget->config);
  if (!client.ok()) return state.SkipWithError(client.error().message().c_str());
  for (auto _ : state) {
    Pod pod;
    if (auto err = kube::client::Get(**client, gTarget->ns, gTarget->name, pod)) {
      return state.SkipWithError(err.message().c_str());
    }
    benchmark::DoNotOptimize(pod);
  }
  state.SetItemsProcessed(state.iterations());
}

std::size_t appendBody(char* data, std::size_t size, std::size_t n, void* out) {
  static_cast<std::string*>(out)->append(data, size * n);
  return size * n;
}

void BM_BareCurlGet(benchmark::State& state) {
  const auto& tls = gTarget->config.tls;
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
  const std::string url = gTarget->config.host + "/api/v1/namespaces/" + gTarget->ns + "/pods/" + gTarget->name;
  std::string body;
  curl_blob cert{const_cast<char*>(tls.clientCertPem.data()), tls.clientCertPem.size(), CURL_BLOB_COPY};
  curl_blob key{const_cast<char*>(tls.clientKeyPem.data()), tls.clientKeyPem.size(), CURL_BLOB_COPY};
  curl_blob ca{const_cast<char*>(tls.caPem.data()), tls.caPem.size(), CURL_BLOB_COPY};
  curl_slist* headers = curl_slist_append(nullptr, "Accept: application/json");
  CURL* c = curl.get();
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_SSLCERT_BLOB, &cert);
  curl_easy_setopt(c, CURLOPT_SSLCERTTYPE, "PEM");
  curl_easy_setopt(c, CURLOPT_SSLKEY_BLOB, &key);
  curl_easy_setopt(c, CURLOPT_SSLKEYTYPE, "PEM");
  curl_easy_setopt(c, CURLOPT_CAINFO_BLOB, &ca);
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, appendBody);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &body);
  for (auto _ : state) {
    body.clear();
    long code = 0;
    const CURLcode rc = curl_easy_perform(c);
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &code);
    if (rc != CURLE_OK || code != 200) {
      curl_slist_free_all(headers);
      return state.SkipWithError(rc != CURLE_OK ? curl_easy_strerror(rc) : "HTTP status not 200");
    }
    benchmark::DoNotOptimize(body);
  }
  curl_slist_free_all(headers);
  state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_BareCurlGet)->UseRealTime()->MinTime(3);
BENCHMARK(BM_ClientGet)->UseRealTime()->MinTime(3);

kelp::Error prepare(kube::envtest::ControlPlane& cp, Target& target) {
  if (auto err = cp.Start()) return err;
  auto ns = cp.CreateNamespace("bench");
  if (!ns.ok()) return ns.error();
  target.ns = *ns;
  const std::string kubeconfig = cp.kubeconfig();
  auto config = kube::client::LoadConfig({[&](const std::string& name) -> std::optional<std::string> {
    if (name == "KUBECONFIG") return kubeconfig;
    return std::nullopt;
  }});
  if (!config.ok()) return config.error();
  target.config = *config;
  // The client's own rate limit would measure the limiter, not the transport.
  target.config.qps = 1e6;
  target.config.burst = 1000000;
  auto client = kube::client::RestClient::New(target.config);
  if (!client.ok()) return client.error();
  auto pod =
      kube::api::Decode<Pod>(R"({"metadata":{"name":"bench","labels":{"app":"bench"}},"spec":{"containers":[)"
                             R"({"name":"web","image":"registry.example.com/web:1.0","args":["--port=8080"],)"
                             R"("ports":[{"name":"http","containerPort":8080}],"resources":{"limits":{"cpu":"1",)"
                             R"("memory":"512Mi"},"requests":{"cpu":"250m","memory":"256Mi"}}}]}})");
  if (!pod.ok()) return pod.error();
  pod->metadata.namespace_ = target.ns;
  return kube::client::Create(**client, *pod);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  curl_global_init(CURL_GLOBAL_DEFAULT);
  kube::envtest::ControlPlane cp;
  Target target;
  if (auto err = prepare(cp, target)) {
    std::fprintf(stderr, "client_get_bench: %s\n", err.message().c_str());
    cp.Stop();
    return 1;
  }
  gTarget = &target;
  // Wall time: the client waits on the API server.
  kelp::bench::RatioReporter reporter(kelp::bench::RatioReporter::Clock::kReal);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const double bare = reporter.Time("BM_BareCurlGet/min_time:3.000/real_time");
  const double client = reporter.Time("BM_ClientGet/min_time:3.000/real_time");
  if (bare > 0 && client > 0) {
    std::printf("\nGETs per second: client %.0f, bare libcurl %.0f\n", 1e9 / client, 1e9 / bare);
    std::printf("client / bare libcurl throughput   %.2f  (goal >= 0.8)\n", bare / client);
  }
  cp.Stop();
  benchmark::Shutdown();
  curl_global_cleanup();
  return 0;
}
