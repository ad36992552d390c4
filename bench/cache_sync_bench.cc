// The shared cache against a real API server holding many pods:
//   - initial synchronisation of a Pod informer, as a ratio to `kubectl get pods -A -o json`
//     listing the same pods;
//   - resident memory the cache adds, as a ratio to the JSON bytes of the objects it holds
//     (managedFields left out, since the cache strips them).
//
//   cache_sync_bench [pods=10000]
//
// Starts its own control plane with hack/controlplane/start.sh (the binaries must have been
// built by hack/controlplane/build.sh) and stops it at the end.
#include <malloc.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <boost/json.hpp>

#include "kube/api/corev1.h"
#include "kube/api/json.h"
#include "kube/client/config_loader.h"
#include "kube/client/rest_client.h"
#include "kube/client/typed.h"
#include "kube/runtime/cache/cache.h"
#include "kube/runtime/cache/packing.h"

namespace {

using Clock = std::chrono::steady_clock;

// Wraps s in single quotes for sh. A quote inside closes the string, adds an escaped quote and
// opens it again, so a'b becomes 'a'\''b'. Paths spliced into commands for run() go through here,
// so that spaces and shell characters in them stay literal.
std::string shellQuote(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// Gives the command's exit code, or -1 when it was ended by a signal or could not be launched, so
// callers need only test for non-zero.
int run(const std::string& command) {
  int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Splits each line at its first '=', so a value may itself contain '='. Lines without one are
// skipped, a repeated name keeps its last value, and an unreadable file gives an empty map.
std::map<std::string, std::string> readEnv(const std::string& file) {
  std::map<std::string, std::string> vars;
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);) {
    if (auto eq = line.find('='); eq != std::string::npos) vars[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return vars;
}

long residentBytes() {
  std::ifstream in("/proc/self/statm");
  long pages = 0, resident = 0;
  in >> pages >> resident;
  // The second field of statm counts resident pages, not bytes, hence the page size factor.
  return resident * sysconf(_SC_PAGESIZE);
}

// CPU seconds of this process, user and system.
double cpuSeconds() {
  rusage usage{};
  // RUSAGE_SELF covers all threads of this process but not its children, so kubectl's work is not
  // counted.
  getrusage(RUSAGE_SELF, &usage);
  auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// The shard label cycles through 16 values: pod 35 gets shard 3. ns is inserted without JSON
// escaping, so it must be a plain name.
std::string podJson(const std::string& ns, int i) {
  return R"({"apiVersion":"v1","kind":"Pod","metadata":{"name":"pod-)" + std::to_string(i) + R"(","namespace":")" + ns +
         R"(","labels":{"app":"bench","shard":")" + std::to_string(i % 16) +
         R"("}},"spec":{"containers":[{"name":"main","image":"registry.example/app:1.0","env":[{"name":"MODE","value":"bench"}],)"
         R"("resources":{"requests":{"cpu":"10m","memory":"16Mi"}}}]}})";
}

// Owns the state directory. The stop script is given that directory, so it has to run before the
// directory is deleted. main declares its instance first, so it is destroyed last, on early
// returns too.
struct ControlPlane {
  std::string state;
  ~ControlPlane() {
    if (!state.empty()) run(std::string(KELP_SOURCE_DIR) + "/hack/controlplane/stop.sh " + shellQuote(state));
    std::error_code ec;
    std::filesystem::remove_all(state, ec);
  }
};

}  // namespace

int main(int argc, char** argv) {
  const int pods = argc > 1 ? std::atoi(argv[1]) : 10000;
  ControlPlane cp;
  // mkdtemp replaces the X's in place, which is why the path is kept in a mutable string.
  std::string tmpl = (std::filesystem::temp_directory_path() / "kelp-bench-XXXXXX").string();
  if (mkdtemp(tmpl.data()) == nullptr) return 1;
  // Set before the start script runs, so that a start that fails halfway is still stopped and its
  // directory removed.
  cp.state = tmpl;
  if (run(std::string(KELP_SOURCE_DIR) + "/hack/controlplane/start.sh " + shellQuote(cp.state) + " --owner-pid " +
          std::to_string(getpid()) + " >/dev/null") != 0) {
    std::fprintf(stderr, "unable to start the control plane\n");
    return 1;
  }
  auto env = readEnv(cp.state + "/env");
  const std::string kubeconfig = env["KUBECONFIG"];
  const std::string kubectl = env["KUBE_BIN"] + "/kubectl --kubeconfig=" + shellQuote(kubeconfig);

  kube::client::LoadOptions load;
  // Only KUBECONFIG is answered and every other name reads as unset, so lookups made through this
  // callback do not see the caller's environment.
  load.env = [kubeconfig](const std::string& name) -> std::optional<std::string> {
    if (name == "KUBECONFIG") return kubeconfig;
    return std::nullopt;
  };
  auto config = kube::client::LoadConfig(load);
  if (!config.ok()) {
    std::fprintf(stderr, "unable to load the kubeconfig: %s\n", config.error().message().c_str());
    return 1;
  }
  // The same config builds the cache's client further down, so the raised limit applies to the
  // measured sync as well.
  config->qps = 5000;  // creating the pods is set-up, not what is measured
  config->burst = 5000;
  if (run(kubectl + " create namespace bench >/dev/null") != 0) return 1;

  // --- set-up: the pods, created from four threads -------------------------------------------
  auto setupStart = Clock::now();
  std::atomic<int> next{0}, failed{0};
  std::vector<std::thread> creators;
  for (int t = 0; t < 4; ++t) {
    creators.emplace_back([&] {
      auto client = kube::client::RestClient::New(*config);
      if (!client.ok()) {
        failed += 1;
        return;
      }
      auto info = kube::client::ResourceOf<kube::api::corev1::Pod>();
      // The threads share one counter, and each fetch hands out an index once, so no pod is
      // created twice and a slow thread does not hold up the rest. A thread ends when it draws an
      // index of pods or more.
      for (int i = next++; i < pods; i = next++) {
        if (!(*client)->Create(info, "bench", boost::json::parse(podJson("bench", i))).ok()) failed += 1;
      }
    });
  }
  for (auto& t : creators) t.join();
  if (failed > 0) {
    std::fprintf(stderr, "%d pods could not be created\n", failed.load());
    return 1;
  }
  std::printf("set-up: %d pods created in %.1f s\n", pods,
              std::chrono::duration<double>(Clock::now() - setupStart).count());

  // --- baseline: kubectl listing the same pods as JSON ----------------------------------------
  const std::string listed = cp.state + "/pods.json";
  // Wall time, including kubectl's start-up and writing the file.
  auto kubectlStart = Clock::now();
  if (run(kubectl + " get pods -A -o json >" + shellQuote(listed)) != 0) return 1;
  double kubectlSeconds = std::chrono::duration<double>(Clock::now() - kubectlStart).count();

  std::ifstream in(listed);
  std::stringstream text;
  text << in.rdbuf();
  boost::json::value doc = boost::json::parse(text.str());
  size_t jsonBytes = 0;
  size_t packedBytes = 0;  // what the store keeps: this program's encoding of the same objects
  size_t items = 0;
  for (auto& item : doc.at("items").as_array()) {
    item.as_object()["metadata"].as_object().erase("managedFields");
    std::string text = boost::json::serialize(item);
    jsonBytes += text.size();
    if (auto pod = kube::api::Decode<kube::api::corev1::Pod>(text); pod.ok()) {
      using Packing = kube::runtime::Packing<kube::api::corev1::Pod>;
      // Only the size is added up; the decoded pod is a temporary, so the packed copies do not
      // pile up before the memory baseline.
      packedBytes += Packing::Pack(std::make_shared<const kube::api::corev1::Pod>(*std::move(pod)))->size();
    }
    ++items;
  }
  // Drop the DOM and the text before the baseline is read. If they were freed during the sync
  // instead, the cache's growth would look smaller than it is.
  doc = nullptr;
  text.str({});
  kube::runtime::internal::ReleaseFreedMemory();

  // --- the cache ------------------------------------------------------------------------------
  auto client = kube::client::RestClient::New(*config);
  if (!client.ok()) return 1;
  // The connection, TLS set-up and the client's buffers are not the cache's: warm them up.
  if (!(*client)->List(kube::client::ResourceOf<kube::api::corev1::Pod>(), "bench", {.limit = 1}).ok()) return 1;
  kube::runtime::internal::ReleaseFreedMemory();
  // Taken before the cache is constructed, so its own structures count towards the growth.
  long before = residentBytes();
  kube::runtime::Cache cache(**client, {});
  // A controller's handler: it sees every listed pod once.
  std::atomic<size_t> told{0};
  // Registered before Start, so the handler is in place for the initial list.
  cache.GetInformer<kube::api::corev1::Pod>().AddEventHandler(
      {.onAdd = [&](const kube::api::corev1::Pod&) { told.fetch_add(1, std::memory_order_relaxed); }});
  double cpuStart = cpuSeconds();
  auto syncStart = Clock::now();
  // Declared after cache and told, so its destructor, which requests a stop and joins, runs before
  // either is destroyed, also on the early returns below.
  std::jthread runner([&](std::stop_token stop) { (void)cache.Start(stop); });
  if (cache.AwaitReady(runner.get_stop_token())) return 1;
  double syncSeconds = std::chrono::duration<double>(Clock::now() - syncStart).count();
  double syncCpu = cpuSeconds() - cpuStart;
  kube::runtime::internal::ReleaseFreedMemory();
  // Read before the List below, whose result would otherwise be counted as cache memory.
  long after = residentBytes();
  kube::api::corev1::PodList cached;
  if (cache.List<kube::api::corev1::Pod>(cached, "bench")) return 1;

  std::printf("pods listed by kubectl: %zu, held by the cache: %zu\n", items, cached.items.size());
  std::printf("kubectl get pods -A -o json: %.2f s; cache sync: %.2f s\n", kubectlSeconds, syncSeconds);
  std::printf("cache sync / kubectl list (ratio): %.2f\n", syncSeconds / kubectlSeconds);
  // The max avoids dividing by zero when the cache holds nothing. For example, 0.5 s of CPU over
  // 10000 pods prints 50.0 us per pod.
  std::printf("cache sync CPU: %.2f s, %.1f us per pod; pods told to the handler: %zu\n", syncCpu,
              syncCpu * 1e6 / static_cast<double>(std::max<size_t>(1, cached.items.size())), told.load());
  std::printf("cache resident memory: %.1f MiB for %.1f MiB of JSON\n", (after - before) / 1048576.0,
              jsonBytes / 1048576.0);
  std::printf("packed objects / JSON bytes (ratio): %.2f\n",
              static_cast<double>(packedBytes) / static_cast<double>(jsonBytes));
  // Growth of 30 MiB for 20 MiB of JSON gives 1.50, just within the goal.
  std::printf("cache memory / JSON bytes (ratio, goal <= 1.5): %.2f\n",
              static_cast<double>(after - before) / static_cast<double>(jsonBytes));
  runner.request_stop();
  return 0;
}
