// Admission reviews through the UpdatablePod validating handler, as ratios of throughput against
// reading and decoding the same review alone (measured in the same run). The review carries a
// realistic 4 KB pod (bench/api_pod.json) as an UpdatablePod:
//   handler, validation off / decode alone   the protocol's own cost (goal >= 0.7)
//   handler, validation on  / decode alone   with the Pod creation rules (for information)
// and how one object with a huge map costs: decoding and judging an UpdatablePod whose
// annotations and nodeSelector hold n entries in no particular order, as time per entry at
// n = 100k and 200k over the time per entry at 10k (goal: about 1, linear).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "api/v1/groupversion_info.h"
#include "api/v1/updatablepod_webhook.h"
#include "bench/ratio_reporter.h"
#include "kube/api/json.h"
#include "utils/validate/updatablepod_validator.h"

namespace {

namespace webhook = kube::runtime::webhook;
namespace http = kube::runtime::http;
using kelp::v1::UpdatablePod;

const std::string& path() {
  static const std::string p = webhook::ValidatePath(kelp::v1::GroupVersion.group, "v1", "UpdatablePod");
  return p;
}

// A CREATE review of the benchmark pod turned into an UpdatablePod.
const http::Request& request() {
  static const http::Request r = [] {
    std::ifstream in(KELP_BENCH_POD);
    std::stringstream ss;
    ss << in.rdbuf();
    std::string object = ss.str();
    const std::string header = R"({"apiVersion":"v1","kind":"Pod",)";
    object.replace(0, header.size(),
                   R"({"apiVersion":")" + kelp::v1::GroupVersion.String() + R"(","kind":"UpdatablePod",)");
    http::Request req;
    req.method = "POST";
    req.path = path();
    req.headers = {{"Content-Type", "application/json"}};
    req.body =
        R"({"apiVersion":"admission.k8s.io/v1","kind":"AdmissionReview","request":{"uid":"0d6c","kind":{"group":")" +
        kelp::v1::GroupVersion.group +
        R"(","version":"v1","kind":"UpdatablePod"},"operation":"CREATE","name":"web","namespace":"team-a","object":)" +
        object + "}}";
    return req;
  }();
  return r;
}

void BM_DecodeReview(benchmark::State& state) {
  for (auto _ : state) {
    auto review = webhook::ReadAdmissionRequest(request());
    if (!review.ok()) state.SkipWithError(review.error().message().c_str());
    auto obj = kube::api::Decode<UpdatablePod>(review->object);
    benchmark::DoNotOptimize(obj);
  }
  state.SetBytesProcessed(static_cast<long long>(state.iterations() * request().body.size()));
}
BENCHMARK(BM_DecodeReview);

// The webhook's hooks with the program's validator, validation on or off.
kube::runtime::webhook::ValidationHooks<kelp::v1::UpdatablePod> programHooks(bool validation) {
  return kelp::v1::UpdatablePodValidationHooks(
      std::make_shared<const kelp::v1::UpdatablePodAdmission>(kelp::v1::UpdatablePodAdmission{
          .ValidationEnabled = validation,
          .RegisteredValidator = std::make_shared<kelp::validate::UpdatablePodValidator>()}));
}

void runHandler(benchmark::State& state, bool validation) {
  auto handler = webhook::ValidatingHandler<UpdatablePod>(path(), programHooks(validation));
  for (auto _ : state) {
    http::Response r = handler(request());
    benchmark::DoNotOptimize(r);
  }
  state.SetBytesProcessed(static_cast<long long>(state.iterations() * request().body.size()));
}
void BM_HandlerValidationOff(benchmark::State& state) { runHandler(state, false); }
void BM_HandlerValidationOn(benchmark::State& state) { runHandler(state, true); }
BENCHMARK(BM_HandlerValidationOff);
BENCHMARK(BM_HandlerValidationOn);

// An UpdatablePod with n annotations and n node selector entries, keys in scrambled order.
std::string bigMapObject(std::size_t n) {
  auto entries = [n](const char* prefix) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) {
      const std::size_t k = (i * 2654435761u) % 4294967291u;  // scrambled, distinct
      out += (i > 0 ? ",\"" : "\"") + std::string(prefix) + std::to_string(k) + "\":\"v\"";
    }
    return out;
  };
  return R"({"apiVersion":")" + kelp::v1::GroupVersion.String() +
         R"(","kind":"UpdatablePod","metadata":{"name":"big","namespace":"default","annotations":{)" + entries("a") +
         R"(}},"spec":{"containers":[{"name":"c","image":"nginx"}],"nodeSelector":{)" + entries("n") + "}}}";
}

void BM_BigMap(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  const std::string object = bigMapObject(n);
  const auto hooks = programHooks(true);
  for (auto _ : state) {
    auto obj = hooks.decode(object);
    if (!obj.ok()) state.SkipWithError(obj.error().message().c_str());
    kelp::Error verdict = hooks.validateCreate(*obj);
    benchmark::DoNotOptimize(verdict);
  }
  state.SetItemsProcessed(static_cast<long long>(state.iterations() * 2 * n));
}
BENCHMARK(BM_BigMap)->Arg(10000)->Arg(100000)->Arg(200000)->Unit(benchmark::kMillisecond);

using kelp::bench::RatioReporter;

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  http::Response verdict = webhook::ValidatingHandler<UpdatablePod>(path(), programHooks(true))(request());
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // Throughput ratio: the baseline's time per review over the handler's.
  const auto throughput = [&](const char* name) {
    const double t = reporter.Time(name);
    return t > 0 ? reporter.Time("BM_DecodeReview") / t : 0.0;
  };
  std::printf("\nreview: %zu bytes; the handler's answer: %s\n", request().body.size(), verdict.body.c_str());
  std::printf("handler, validation off / decode alone  %.2f  (throughput; goal >= 0.7)\n",
              throughput("BM_HandlerValidationOff"));
  std::printf("handler, validation on / decode alone   %.2f  (throughput)\n", throughput("BM_HandlerValidationOn"));
  // Time per entry at n over the time per entry at 10k.
  const auto perEntry = [&](int n) { return reporter.Time("BM_BigMap/" + std::to_string(n)) / n; };
  if (perEntry(10000) > 0) {
    std::printf("big map, per entry 100k / 10k            %.2f  (goal about 1: linear)\n",
                perEntry(100000) / perEntry(10000));
    std::printf("big map, per entry 200k / 10k            %.2f  (goal about 1: linear)\n",
                perEntry(200000) / perEntry(10000));
  }
  benchmark::Shutdown();
  return 0;
}
