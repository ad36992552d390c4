// Speed and memory of the typed API model on a realistic pod (bench/api_pod.json), printed as
// ratios against baselines measured in the same run:
//   decode / Boost.JSON parse alone     goal <= 2
//   encode / decode                     goal <= 2
//   deep copy / decode, equality / decode   well under 1
//   heap bytes held by a decoded pod / JSON size   goal <= 2
//   protobuf decode / JSON decode, protobuf encode / JSON encode, protobuf size / JSON size
//   a watch event of the pod: protobuf frame / JSON line decoded through a DOM
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <boost/json.hpp>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <new>
#include <sstream>
#include <string>

#include "bench/ratio_reporter.h"
#include "kube/api/compare.h"
#include "kube/api/corev1.h"
#include "kube/api/json.h"
#include "kube/api/merge.h"
#include "kube/api/pod_fields.h"
#include "kube/api/protobuf.h"
#include "kube/client/internal/watch_frames.h"

// Heap accounting: every allocation of this program goes through these.
// Counting is switched on only for the memory measurement, so the timings pay nothing for it.
namespace {
std::atomic<bool> gCounting{false};
std::atomic<long long> gLiveBytes{0};
}  // namespace

void* operator new(std::size_t n) {
  void* p = std::malloc(n == 0 ? 1 : n);
  if (!p) throw std::bad_alloc();
  if (gCounting.load(std::memory_order_relaxed)) {
    gLiveBytes.fetch_add(static_cast<long long>(malloc_usable_size(p)), std::memory_order_relaxed);
  }
  return p;
}
void operator delete(void* p) noexcept {
  if (!p) return;
  if (gCounting.load(std::memory_order_relaxed)) {
    gLiveBytes.fetch_sub(static_cast<long long>(malloc_usable_size(p)), std::memory_order_relaxed);
  }
  std::free(p);
}
void operator delete(void* p, std::size_t) noexcept { operator delete(p); }

namespace {

using kube::api::corev1::Pod;

const std::string& podJSON() {
  static const std::string text = [] {
    std::ifstream in(KELP_BENCH_POD);
    std::stringstream ss;
    ss << in.rdbuf();
    std::string s = ss.str();
    while (!s.empty() && s.back() == '\n') s.pop_back();
    return s;
  }();
  return text;
}

const Pod& decodedPod() {
  static const Pod pod = [] {
    auto p = kube::api::Decode<Pod>(podJSON());
    if (!p) {
      std::fprintf(stderr, "decode failed: %s\n", p.error().message().c_str());
      std::abort();
    }
    return *p;
  }();
  return pod;
}

void BM_BoostParse(benchmark::State& state) {
  const std::string& text = podJSON();
  for (auto _ : state) {
    unsigned char buffer[16384];
    boost::json::monotonic_resource mr(buffer, sizeof buffer);
    auto v = boost::json::parse(text, &mr);
    benchmark::DoNotOptimize(v);
  }
  state.SetBytesProcessed(static_cast<long long>(state.iterations() * text.size()));
}
BENCHMARK(BM_BoostParse);

void BM_Decode(benchmark::State& state) {
  const std::string& text = podJSON();
  for (auto _ : state) {
    auto pod = kube::api::Decode<Pod>(text);
    benchmark::DoNotOptimize(pod);
  }
  state.SetBytesProcessed(static_cast<long long>(state.iterations() * text.size()));
}
BENCHMARK(BM_Decode);

void BM_Encode(benchmark::State& state) {
  const Pod& pod = decodedPod();
  for (auto _ : state) {
    auto text = kube::api::Encode(pod);
    benchmark::DoNotOptimize(text);
  }
}
BENCHMARK(BM_Encode);

// The parsed form a write sends, built over the field tables, against writing the text and
// parsing it back.
void BM_EncodeValue(benchmark::State& state) {
  const Pod& pod = decodedPod();
  for (auto _ : state) {
    auto value = kube::api::EncodeValue(pod);
    benchmark::DoNotOptimize(value);
  }
}
BENCHMARK(BM_EncodeValue);

void BM_EncodeThenParse(benchmark::State& state) {
  const Pod& pod = decodedPod();
  for (auto _ : state) {
    auto value = boost::json::parse(kube::api::Encode(pod));
    benchmark::DoNotOptimize(value);
  }
}
BENCHMARK(BM_EncodeThenParse);

const std::string& podProto() {
  static const std::string bytes = kube::api::EncodeProtoObject(decodedPod());
  return bytes;
}

void BM_ProtoDecode(benchmark::State& state) {
  const std::string& bytes = podProto();
  for (auto _ : state) {
    auto pod = kube::api::DecodeProtoObject<Pod>(bytes);
    benchmark::DoNotOptimize(pod);
  }
  state.SetBytesProcessed(static_cast<long long>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_ProtoDecode);

// The cache's read: its own encoding, whose managed field sets are not parsed again.
void BM_ProtoDecodeOwn(benchmark::State& state) {
  const std::string& bytes = podProto();
  for (auto _ : state) {
    auto pod = kube::api::DecodeProtoObject<Pod>(bytes, /*trusted=*/true);
    benchmark::DoNotOptimize(pod);
  }
}
BENCHMARK(BM_ProtoDecodeOwn);

void BM_ProtoEncode(benchmark::State& state) {
  const Pod& pod = decodedPod();
  for (auto _ : state) {
    auto bytes = kube::api::EncodeProtoObject(pod);
    benchmark::DoNotOptimize(bytes);
  }
}
BENCHMARK(BM_ProtoEncode);

void BM_DeepCopy(benchmark::State& state) {
  const Pod& pod = decodedPod();
  for (auto _ : state) {
    Pod copy = pod;
    benchmark::DoNotOptimize(copy);
  }
}
BENCHMARK(BM_DeepCopy);

void BM_Equal(benchmark::State& state) {
  const Pod& pod = decodedPod();
  const Pod other = pod;
  for (auto _ : state) {
    bool eq = pod == other;
    benchmark::DoNotOptimize(eq);
  }
}
BENCHMARK(BM_Equal);

void BM_Compare(benchmark::State& state) {
  const Pod& pod = decodedPod();
  const Pod other = pod;
  for (auto _ : state) {
    auto diffs = kube::api::Compare(pod, other);
    benchmark::DoNotOptimize(diffs);
  }
}
BENCHMARK(BM_Compare);

void BM_MergeChangeableFields(benchmark::State& state) {
  const Pod& pod = decodedPod();
  const auto options = kube::api::PodMergeOptions();
  const Pod view = kube::api::getPodChangableFields(pod.metadata, pod.spec);
  for (auto _ : state) {
    Pod target = pod;
    auto err = kube::api::Merge(target, view, options);
    benchmark::DoNotOptimize(err);
  }
}
BENCHMARK(BM_MergeChangeableFields);

// A watch event of the pod as the API server streams it: a protobuf frame, read as RestClient
// and the typed watch read it (cut out of the stream, opened, decoded).
void BM_WatchFrameProto(benchmark::State& state) {
  std::string stream;
  kube::client::internal::AppendWatchFrame(stream, "MODIFIED", podProto());
  for (auto _ : state) {
    kube::client::internal::WatchFrameReader frames;
    frames.Feed(stream);
    std::string_view message;
    if (!frames.Next(message)) state.SkipWithError("no frame");
    auto frame = kube::client::internal::DecodeWatchFrame(message);
    auto pod = kube::api::DecodeProtoObject<Pod>(frame->object);
    benchmark::DoNotOptimize(pod);
  }
}
BENCHMARK(BM_WatchFrameProto);

// Baseline: the same event as a JSON line, parsed into a DOM by the stream parser and then
// decoded from the DOM.
void BM_WatchEventJSON(benchmark::State& state) {
  const std::string line = "{\"type\":\"MODIFIED\",\"object\":" + podJSON() + "}\n";
  for (auto _ : state) {
    boost::json::stream_parser parser;
    boost::system::error_code ec;
    parser.write_some(line.data(), line.size(), ec);
    boost::json::value event = parser.release();
    auto pod = kube::api::DecodeValue<Pod>(event.at("object"));
    benchmark::DoNotOptimize(pod);
  }
}
BENCHMARK(BM_WatchEventJSON);

using kelp::bench::RatioReporter;

long long heldBytesOfDecodedPod() {
  const std::string& text = podJSON();
  gCounting = true;
  const long long before = gLiveBytes.load();
  auto pod = kube::api::Decode<Pod>(text);
  const long long held = gLiveBytes.load() - before;
  gCounting = false;
  benchmark::DoNotOptimize(pod);
  return held;
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const double decode = reporter.Time("BM_Decode");
  const auto ratio = [&](const char* name, const char* base) {
    const double b = reporter.Time(base);
    return b > 0 ? reporter.Time(name) / b : 0.0;
  };
  const long long held = heldBytesOfDecodedPod() + static_cast<long long>(sizeof(Pod));
  std::printf("\npod JSON: %zu bytes\n", podJSON().size());
  std::printf("decode / Boost.JSON parse   %.2f  (goal <= 2)\n", ratio("BM_Decode", "BM_BoostParse"));
  std::printf("encode / decode             %.2f  (goal <= 2)\n", ratio("BM_Encode", "BM_Decode"));
  std::printf("parsed form built / encoded and parsed  %.2f  (goal < 1)\n",
              ratio("BM_EncodeValue", "BM_EncodeThenParse"));
  std::printf("deep copy / decode          %.2f  (goal well under 1)\n", ratio("BM_DeepCopy", "BM_Decode"));
  std::printf("equality / decode           %.2f  (goal well under 1)\n", ratio("BM_Equal", "BM_Decode"));
  std::printf("compare / decode            %.2f\n", ratio("BM_Compare", "BM_Decode"));
  std::printf("merge (copy + merge) / decode %.2f\n", ratio("BM_MergeChangeableFields", "BM_Decode"));
  std::printf("protobuf decode / JSON decode        %.2f\n", ratio("BM_ProtoDecode", "BM_Decode"));
  std::printf("protobuf decode (own) / JSON decode  %.2f\n", ratio("BM_ProtoDecodeOwn", "BM_Decode"));
  std::printf("protobuf encode / JSON encode        %.2f\n", ratio("BM_ProtoEncode", "BM_Encode"));
  std::printf("watch event: protobuf frame / JSON line (DOM)  %.2f\n",
              ratio("BM_WatchFrameProto", "BM_WatchEventJSON"));
  std::printf("protobuf size / JSON size            %.2f  (%zu bytes)\n",
              static_cast<double>(podProto().size()) / static_cast<double>(podJSON().size()), podProto().size());
  std::printf("heap held by decoded pod / JSON size  %.2f  (%lld bytes incl. sizeof(Pod) %zu; goal <= 2)\n",
              static_cast<double>(held) / static_cast<double>(podJSON().size()), held, sizeof(Pod));
  (void)decode;
  benchmark::Shutdown();
  return 0;
}
