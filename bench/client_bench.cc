// Cost of the client's per-object work on the reconcile and watch paths, each next to a
// baseline of plain JSON work measured in the same run: merge patch creation against
// serialising the two documents, watch-stream decoding against parsing the same bytes at once,
// and selector matching against the map lookups it needs.
#include <benchmark/benchmark.h>

#include <fmt/format.h>

#include <boost/json.hpp>
#include <map>
#include <string>

#include "kube/api/label_selector.h"
#include "kube/client/merge_patch.h"

namespace {

namespace json = boost::json;

json::value pod(const std::string& image, int labels) {
  json::object l;
  for (int i = 0; i < labels; ++i) l[fmt::format("label-{}", i)] = fmt::format("value-{}", i);
  json::array containers;
  for (int i = 0; i < 3; ++i) {
    containers.push_back(json::object{{"name", fmt::format("c{}", i)},
                                      {"image", image},
                                      {"env", json::array{json::object{{"name", "A"}, {"value", "1"}}}},
                                      {"resources", {{"limits", {{"cpu", "1"}, {"memory", "1Gi"}}}}}});
  }
  return json::object{{"apiVersion", "v1"},
                      {"kind", "Pod"},
                      {"metadata", {{"name", "web"}, {"namespace", "default"}, {"labels", l}}},
                      {"spec", {{"nodeName", "n1"}, {"containers", containers}}},
                      {"status", {{"phase", "Running"}}}};
}

void BM_CreateMergePatch(benchmark::State& state) {
  json::value a = pod("busybox:1.36", 20);
  json::value b = pod("busybox:1.37", 20);
  for (auto _ : state) benchmark::DoNotOptimize(kube::client::CreateMergePatch(a, b));
}
BENCHMARK(BM_CreateMergePatch);

// Baseline: serialising both documents once.
void BM_SerializeBoth(benchmark::State& state) {
  json::value a = pod("busybox:1.36", 20);
  json::value b = pod("busybox:1.37", 20);
  for (auto _ : state) {
    benchmark::DoNotOptimize(json::serialize(a));
    benchmark::DoNotOptimize(json::serialize(b));
  }
}
BENCHMARK(BM_SerializeBoth);

std::string watchStream(int events) {
  std::string out;
  for (int i = 0; i < events; ++i) {
    out += json::serialize(json::object{{"type", "MODIFIED"}, {"object", pod("busybox", 5)}});
    out += "\n";
  }
  return out;
}

// Watch decoding as RestClient does it: a stream parser fed 1 KiB chunks.
void BM_StreamDecodeEvents(benchmark::State& state) {
  std::string stream = watchStream(100);
  for (auto _ : state) {
    json::stream_parser p;
    size_t events = 0;
    std::string_view rest(stream);
    while (!rest.empty()) {
      std::string_view chunk = rest.substr(0, 1024);
      rest.remove_prefix(chunk.size());
      while (!chunk.empty()) {
        boost::system::error_code ec;
        size_t used = p.write_some(chunk.data(), chunk.size(), ec);
        chunk.remove_prefix(used);
        if (p.done()) {
          benchmark::DoNotOptimize(p.release());
          p.reset();
          ++events;
        }
      }
    }
    benchmark::DoNotOptimize(events);
  }
}
BENCHMARK(BM_StreamDecodeEvents);

// Baseline: parsing each event's line whole.
void BM_ParseLines(benchmark::State& state) {
  std::string stream = watchStream(100);
  for (auto _ : state) {
    size_t start = 0;
    while (start < stream.size()) {
      size_t end = stream.find('\n', start);
      benchmark::DoNotOptimize(json::parse(std::string_view(stream).substr(start, end - start)));
      start = end + 1;
    }
  }
}
BENCHMARK(BM_ParseLines);

void BM_SelectorMatches(benchmark::State& state) {
  auto sel = kube::client::labels::Parse("app=web,tier in (a,b),!canary,zone");
  std::map<std::string, std::string> labels{{"app", "web"}, {"tier", "b"}, {"zone", "z1"}, {"x", "y"}};
  for (auto _ : state) benchmark::DoNotOptimize(sel->Matches(labels));
}
BENCHMARK(BM_SelectorMatches);

// Baseline: the four map lookups the selector needs.
void BM_MapLookups(benchmark::State& state) {
  std::map<std::string, std::string> labels{{"app", "web"}, {"tier", "b"}, {"zone", "z1"}, {"x", "y"}};
  const std::string keys[] = {"app", "tier", "canary", "zone"};
  for (auto _ : state) {
    int found = 0;
    for (const auto& k : keys) found += labels.count(k);
    benchmark::DoNotOptimize(found);
  }
}
BENCHMARK(BM_MapLookups);

}  // namespace

BENCHMARK_MAIN();
