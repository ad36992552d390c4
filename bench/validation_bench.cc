// Speed of the Pod creation rules, printed as ratios against decoding the same pod in the
// same run:
//   validateAsPod / decode               the webhook's validator on an UpdatablePod made of
//                                        bench/api_pod.json (and of the rich corpus pod),
//                                        goal <= 1 (validation no slower than decoding)
//   validate (typed pod) / decode        the same rules on a typed Pod (copied, defaulted)
//   validate (JSON pod) / decode         the same rules on a parsed JSON pod
//   validate 100 containers / 1 container, per container   goal ~1 (linear in size)
//
// The pods are read from the source tree: run from its root, or set KELP_SOURCE_DIR.
#include <benchmark/benchmark.h>

#include <boost/json.hpp>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "bench/ratio_reporter.h"
#include "kube/api/corev1.h"
#include "kube/api/json.h"
#include "kube/validation/internal/corpus.h"
#include "kube/validation/pod.h"
#include "kube/validation/typed_pod.h"
#include "utils/validate/updatablepod_validator.h"

namespace {

using kube::api::corev1::Pod;
namespace json = boost::json;

// Times decoding a pod's JSON and running the creation rules on it as a typed Pod, an UpdatablePod
// and a parsed JSON value, then prints the times as ratios. A benchmark's argument selects its
// text through textOf: 0 is the corpus pod, 1 is api_pod.json, 2 and 3 are the corpus pod with 1
// and 100 containers. Texts are built once and kept, and the validating benchmarks decode before
// their loops. main finds results by "name/argument", so its strings must follow the
// registrations. Unusable input aborts through fail, while a missed goal leaves the exit status at
// 0.
[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "%s\n", what.c_str());
  std::abort();
}

std::string sourcePath(const char* relative) {
  const char* dir = std::getenv("KELP_SOURCE_DIR");
  return std::string(dir != nullptr ? dir : ".") + "/" + relative;
}

// The corpus's full-featured valid pod, as text.
const std::string& richPodText() {
  static const std::string text = [] {
    const std::string path = sourcePath("kube/validation/testdata/pods.json");
    auto doc = kube::validation::internal::LoadCorpusDocument(path);
    auto pod = kube::validation::internal::CorpusPod(doc, "valid full-featured pod");
    if (pod.is_null()) fail("no corpus pod in " + path);
    return json::serialize(pod);
  }();
  return text;
}

const std::string& apiPodText() {
  static const std::string text = [] {
    const std::string path = sourcePath("bench/api_pod.json");
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    // A file that cannot be opened adds nothing to the stream, so this one test catches both a
    // missing and an empty file.
    if (ss.str().empty()) fail("cannot read " + path);
    return ss.str();
  }();
  return text;
}

// The rich pod with n copies of its container (distinct names).
std::string podWithContainers(int n) {
  // Parses a fresh tree, so the edits below leave the cached text as it was.
  json::value pod = json::parse(richPodText());
  auto& containers = pod.at("spec").at("containers").as_array();
  // Has to be a copy, not a reference: the clear() that follows destroys the element.
  json::value first = containers.at(0);
  containers.clear();
  for (int i = 0; i < n; ++i) {
    json::value c = first;
    // Container names must be unique within a pod, so the copies become c0, c1 and so on.
    c.at("name") = "c" + std::to_string(i);
    c.at("ports").as_array().at(0).at("name") = "p" + std::to_string(i);
    c.at("ports").as_array().at(0).at("containerPort") = 1000 + i;
    // The probe names its port, so it takes the new port name as well and keeps pointing at its
    // own container's port. The at() calls throw if the corpus container lacks a port or a
    // tcpSocket readiness probe.
    c.at("readinessProbe").at("tcpSocket").at("port") = "p" + std::to_string(i);
    containers.push_back(std::move(c));
  }
  return json::serialize(pod);
}

Pod decode(const std::string& text) {
  auto pod = kube::api::Decode<Pod>(text);
  if (!pod) fail("decode failed: " + pod.error().message());
  return *pod;
}

// The first call builds both container variants, whichever text is asked for, so call it before a
// timed loop. Any value other than 0, 1 or 2 selects the 100 containers.
const std::string& textOf(int which) {
  static const std::string hundred = podWithContainers(100);
  static const std::string one = podWithContainers(1);
  switch (which) {
    case 0:
      return richPodText();
    case 1:
      return apiPodText();
    case 2:
      return one;
    default:
      return hundred;
  }
}

void BM_Decode(benchmark::State& state) {
  const std::string& text = textOf(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    auto pod = kube::api::Decode<Pod>(text);
    benchmark::DoNotOptimize(pod);
  }
}
BENCHMARK(BM_Decode)->Arg(0)->Arg(1);

void BM_ValidateTyped(benchmark::State& state) {
  const Pod pod = decode(textOf(static_cast<int>(state.range(0))));
  // Checked once before timing: a rejected pod would measure the building of errors rather than a
  // clean pass through the rules, so it ends the program.
  if (auto errs = kube::validation::ValidateNewPod(pod); !errs.empty()) fail("invalid pod: " + errs[0].Text());
  for (auto _ : state) {
    auto errs = kube::validation::ValidateNewPod(pod);
    benchmark::DoNotOptimize(errs);
  }
}
// Arguments 2 and 3 exist for the linearity ratio that main prints last.
BENCHMARK(BM_ValidateTyped)->Arg(0)->Arg(1)->Arg(2)->Arg(3);

void BM_ValidateAsPod(benchmark::State& state) {
  // Decoded from the same text that BM_Decode reads for this argument, so the two times compare
  // like with like.
  auto u = kube::api::Decode<kelp::v1::UpdatablePod>(textOf(static_cast<int>(state.range(0))));
  if (!u) fail("decode failed: " + u.error().message());
  if (auto err = kelp::validate::validateAsPod(*u)) fail("invalid pod: " + err.message());
  for (auto _ : state) {
    auto err = kelp::validate::validateAsPod(*u);
    benchmark::DoNotOptimize(err);
  }
}
BENCHMARK(BM_ValidateAsPod)->Arg(0)->Arg(1);

void BM_ValidateJSON(benchmark::State& state) {
  // Parsed outside the loop, so only the rules on the finished tree are timed.
  const json::value pod = json::parse(textOf(static_cast<int>(state.range(0))));
  for (auto _ : state) {
    auto errs = kube::validation::ValidateNewPod(pod);
    benchmark::DoNotOptimize(errs);
  }
}
BENCHMARK(BM_ValidateJSON)->Arg(0)->Arg(1);

using kelp::bench::RatioReporter;

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("\nrich corpus pod: %zu bytes; bench/api_pod.json: %zu bytes\n", richPodText().size(),
              apiPodText().size());
  // Ratio gives 0 when a side did not run, so 0.00 in these lines means a missing result, not free
  // validation.
  std::printf("validateAsPod / decode, api_pod.json        %.2f  (goal <= 1)\n",
              reporter.Ratio("BM_ValidateAsPod/1", "BM_Decode/1"));
  std::printf("validateAsPod / decode, rich corpus pod      %.2f\n",
              reporter.Ratio("BM_ValidateAsPod/0", "BM_Decode/0"));
  std::printf("validate (typed) / decode, api_pod.json      %.2f\n",
              reporter.Ratio("BM_ValidateTyped/1", "BM_Decode/1"));
  std::printf("validate (typed) / decode, rich corpus pod   %.2f\n",
              reporter.Ratio("BM_ValidateTyped/0", "BM_Decode/0"));
  std::printf("validate (JSON) / decode, rich corpus pod    %.2f\n",
              reporter.Ratio("BM_ValidateJSON/0", "BM_Decode/0"));
  std::printf("validate (JSON) / decode, api_pod.json       %.2f\n",
              reporter.Ratio("BM_ValidateJSON/1", "BM_Decode/1"));
  // Dividing by 100 turns the ratio into a cost per container: 2 us for one and 200 us for a
  // hundred print 1.00, whereas quadratic growth would print about 100. Work done once per pod
  // pulls the figure below 1.
  std::printf("validate 100 containers / (100 x 1 container) %.2f  (goal ~1: linear)\n",
              reporter.Ratio("BM_ValidateTyped/3", "BM_ValidateTyped/2") / 100.0);
  benchmark::Shutdown();
  return 0;
}
