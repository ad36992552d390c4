// Merging a pod spec into the pod the API server made from it changes nothing, for specs
// generated from the fuzzer's input (the unit test runs a fixed set of seeds).
//   ./merge_property_fuzz -max_total_time=600
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "kube/api/compare.h"
#include "kube/api/merge.h"
#include "kube/api/pod_fields.h"
#include "kube/api/testing/random_value.h"
#include "kube/api/testing/stored_pod.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  uint64_t seed = 0;
  std::memcpy(&seed, data, size < sizeof(seed) ? size : sizeof(seed));
  kube::api::testing::RandomValues gen(seed ^ size);
  kube::api::corev1::PodSpec spec;
  gen.Fill(spec);
  kube::api::testing::MakeStorable(spec);
  const kube::api::corev1::Pod stored = kube::api::testing::StoredPod(spec);
  kube::api::corev1::Pod merged = stored;
  if (kube::api::Merge(merged.spec, spec, kube::api::PodMergeOptions())) std::abort();
  if (!kube::api::Compare(merged.spec, stored.spec).empty()) std::abort();
  return 0;
}
