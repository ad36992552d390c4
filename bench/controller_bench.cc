// The UpdatablePod controller against the local control plane: 500 UpdatablePods created at
// once, and the seconds until every target pod exists, as a ratio to the seconds kubectl needs
// to create the same 500 pods straight from one file (measured in the same run); then the
// controller's CPU seconds per reconcile and its resident memory once it is at rest.
//
// The controller runs in this process exactly as kelp-ctrl wires it (manager, reconciler with
// default options), except that the client's rate limit is raised so that the API server, not
// the client's limiter, sets the pace. Needs the control plane harness, so build with tests:
//
//   cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DKELP_BUILD_TESTS=ON
//         -DKELP_BUILD_BENCHMARKS=ON
//   ninja -C build/bench controller_bench && build/bench/bench/controller_bench
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include <fmt/format.h>

#include "api/v1/groupversion_info.h"
#include "base/http/testing/client.h"
#include "cmd/kelp-ctrl/manager_logger.h"
#include "controllers/updatablepod_controller.h"
#include "kube/client/config_loader.h"
#include "kube/envtest/control_plane.h"
#include "kube/runtime/manager/manager.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kObjects = 500;
kube::envtest::ControlPlane* cluster = nullptr;

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// n objects of kind in namespace ns, as one multi-document file.
std::string manifests(const std::string& apiVersion, const std::string& kind, const std::string& ns, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) {
    out += fmt::format(
        "---\napiVersion: {}\nkind: {}\nmetadata:\n  name: obj-{}\n  namespace: {}\n"
        "  labels:\n    app: bench\nspec:\n  containers:\n  - name: main\n"
        "    image: busybox:1.36\n",
        apiVersion, kind, i, ns);
  }
  return out;
}

int countPods(const std::string& ns) {
  auto r = cluster->Kubectl({"get", "pods", "-n", ns, "-o", "name"});
  if (!r.ok() || r->exitCode != 0) return -1;
  int lines = 0;
  for (char c : r->out) lines += c == '\n';
  return lines;
}

double cpuSeconds() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

double rssMiB() {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
  }
  return 0;
}

// The sum of controller_runtime_reconcile_total over its labels, or -1.
double reconciles(int metricsPort) {
  kube::runtime::http::testing::RawConnection c(metricsPort);
  if (!c.connected() || !c.Send("GET /metrics HTTP/1.1\r\nHost: localhost\r\n\r\n")) return -1;
  auto r = c.ReadResponse();
  if (!r) return -1;
  double sum = 0;
  std::istringstream lines(r->body);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("controller_runtime_reconcile_total{", 0) != 0) continue;
    sum += std::stod(line.substr(line.rfind(' ') + 1));
  }
  return sum;
}

struct Controller {
  std::unique_ptr<kube::runtime::Manager> mgr;
  std::jthread run;
};

kelp::Result<Controller> startController() {
  std::string path = cluster->kubeconfig();
  kube::client::LoadOptions load;
  load.env = [path](const std::string& name) -> std::optional<std::string> {
    if (name == "KUBECONFIG") return path;
    return std::nullopt;
  };
  auto config = kube::client::LoadConfig(load);
  if (!config.ok()) return config.error();
  config->qps = 100000;
  config->burst = 100000;
  auto scheme = std::make_shared<kube::api::Scheme>();
  if (auto err = kube::api::AddBuiltinKinds(*scheme)) return err;
  if (auto err = kelp::v1::AddToScheme(*scheme)) return err;
  kelp::log::Standard().SetLevel(kelp::log::Level::kWarn);
  kelp::log::Entry log(kelp::log::Standard());
  auto mgr = kube::runtime::Manager::New(*config, {.scheme = scheme,
                                                   .logger = kelp::cmd::NewManagerLogger(log),
                                                   .metricsBindAddress = "127.0.0.1:0",
                                                   .healthProbeBindAddress = "0"});
  if (!mgr.ok()) return mgr.error();
  auto r = std::make_shared<kelp::controllers::UpdatablePodReconciler>();
  r->Client = std::shared_ptr<kube::runtime::Client>(std::shared_ptr<void>(), &(*mgr)->GetClient());
  r->APIReader = std::shared_ptr<kube::runtime::Client>(std::shared_ptr<void>(), &(*mgr)->GetAPIReader());
  r->Log = log.WithField("controller", "UpdatablePod");
  r->Scheme = scheme;
  r->Requeue = std::chrono::minutes(5);
  if (auto err = kelp::controllers::UpdatablePodReconciler::SetupWithManager(r, **mgr)) return err;
  Controller c{std::move(*mgr), {}};
  c.run = std::jthread([m = c.mgr.get()](std::stop_token stop) { (void)m->Start(stop); });
  return c;
}

void BM_CreateUpdatablePodsAgainstKubectl(benchmark::State& state) {
  const std::string group = kelp::v1::GroupVersion.String();
  for (auto _ : state) {
    // Baseline: kubectl creates the pods itself.
    auto direct = cluster->CreateNamespace("bench-kubectl");
    if (!direct.ok()) return state.SkipWithError(direct.error().message().c_str());
    auto t0 = Clock::now();
    auto created = cluster->MustKubectl({"create", "-f", "-"}, manifests("v1", "Pod", *direct, kObjects));
    const double kubectlSeconds = seconds(Clock::now() - t0);
    if (!created.ok()) return state.SkipWithError(created.error().message().c_str());

    auto ctrl = startController();
    if (!ctrl.ok()) return state.SkipWithError(ctrl.error().message().c_str());
    const int metricsPort = ctrl->mgr->MetricsPort();
    // Warm up: the controller runs once the first UpdatablePod gets its pod.
    auto warm = cluster->CreateNamespace("bench-warm");
    if (!warm.ok() || !cluster->MustKubectl({"create", "-f", "-"}, manifests(group, "UpdatablePod", *warm, 1)).ok()) {
      return state.SkipWithError("unable to create the warm-up UpdatablePod");
    }
    for (auto until = Clock::now() + std::chrono::minutes(1); countPods(*warm) != 1;) {
      if (Clock::now() > until) return state.SkipWithError("the controller created no pod");
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }

    auto ns = cluster->CreateNamespace("bench-kelp");
    if (!ns.ok()) return state.SkipWithError(ns.error().message().c_str());
    const double cpu0 = cpuSeconds(), reconciles0 = reconciles(metricsPort);
    t0 = Clock::now();
    if (!cluster->MustKubectl({"create", "-f", "-"}, manifests(group, "UpdatablePod", *ns, kObjects)).ok()) {
      return state.SkipWithError("unable to create the UpdatablePods");
    }
    const auto deadline = t0 + std::chrono::minutes(5);
    while (countPods(*ns) < kObjects && Clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    const double kelpSeconds = seconds(Clock::now() - t0);
    if (countPods(*ns) < kObjects) return state.SkipWithError("not every target pod appeared");

    // At rest: no reconcile for two seconds (the last ones write labels and status).
    double last = reconciles(metricsPort);
    for (auto quiet = Clock::now(); Clock::now() - quiet < std::chrono::seconds(2);) {
      std::this_thread::sleep_for(std::chrono::milliseconds(250));
      double now = reconciles(metricsPort);
      if (now != last) quiet = Clock::now();
      last = now;
    }
    const double cpu = cpuSeconds() - cpu0, count = last - reconciles0;
    state.SetIterationTime(kelpSeconds);
    state.counters["kubectl_s"] = kubectlSeconds;
    state.counters["kelp_s"] = kelpSeconds;
    state.counters["ratio_to_kubectl"] = kelpSeconds / kubectlSeconds;
    state.counters["reconciles"] = count;
    state.counters["cpu_us_per_reconcile"] = count > 0 ? cpu / count * 1e6 : 0;
    state.counters["rss_MiB_at_rest"] = rssMiB();
    ctrl->run.request_stop();
    ctrl->run.join();
  }
}
BENCHMARK(BM_CreateUpdatablePodsAgainstKubectl)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  kube::envtest::ControlPlane cp;
  if (kelp::Error err = cp.Start()) {
    std::fprintf(stderr, "controller_bench: %s\n", err.message().c_str());
    return 1;
  }
  std::string crd = kube::envtest::SourceDir() + "/config/crd/" KELP_API_GROUP "_updatablepods.yaml";
  if (kelp::Error err = cp.ApplyFile(crd)) {
    std::fprintf(stderr, "controller_bench: %s\n", err.message().c_str());
    return 1;
  }
  cluster = &cp;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  cp.Stop();
  return 0;
}
