// The property change detection rests on: merging a pod spec into the pod the API server made
// from it changes nothing, whatever the spec's lists hold (keys repeated, missing or unique,
// empty lists and maps, unset members).
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "kube/api/compare.h"
#include "kube/api/json.h"
#include "kube/api/merge.h"
#include "kube/api/pod_fields.h"
#include "kube/api/testing/random_value.h"
#include "kube/api/testing/stored_pod.h"

namespace kube::api {
namespace {

using corev1::PodSpec;

// KELP_PROPERTY_RUNS raises the number of generated specs for a longer run.
int runs() {
  const char* env = std::getenv("KELP_PROPERTY_RUNS");
  return env != nullptr ? std::atoi(env) : 400;
}

TEST(MergeProperty, SpecMergedIntoItsStoredPodChangesNothing) {
  const MergeOptions options = PodMergeOptions();
  const int n = runs();
  for (int seed = 1; seed <= n; ++seed) {
    testing::RandomValues gen(seed);
    PodSpec spec;
    gen.Fill(spec);
    testing::MakeStorable(spec);
    const corev1::Pod stored = testing::StoredPod(spec);

    corev1::Pod merged = stored;
    ASSERT_FALSE(Merge(merged.spec, spec, options)) << "seed " << seed;
    const auto diff = Compare(merged.spec, stored.spec);
    ASSERT_TRUE(diff.empty()) << "seed " << seed << ": " << diff.front() << "\nspec: " << Encode(spec);

    // The same for the view of the fields changed in place.
    corev1::Pod view = stored;
    ASSERT_FALSE(Merge(view, getPodChangableFields(stored.metadata, spec), options)) << "seed " << seed;
    EXPECT_TRUE(
        Compare(getPodChangableFields(view.metadata, view.spec), getPodChangableFields(stored.metadata, stored.spec))
            .empty())
        << "seed " << seed;
  }
}

// The other half: a change to one generated member of the spec is still seen.
TEST(MergeProperty, ChangedImageOrEnvironmentIsStillAChange) {
  const MergeOptions options = PodMergeOptions();
  for (int seed = 1; seed <= 100; ++seed) {
    testing::RandomValues gen(seed);
    PodSpec spec;
    gen.Fill(spec);
    if (spec.containers.empty()) spec.containers.push_back({.name = "main", .image = "nginx:1"});
    const corev1::Pod stored = testing::StoredPod(spec);

    PodSpec changed = spec;
    changed.containers.back().env.push_back({.name = "ADDED_BY_TEST", .value = "1"});
    corev1::Pod merged = stored;
    ASSERT_FALSE(Merge(merged.spec, changed, options));
    EXPECT_FALSE(Compare(merged.spec, stored.spec).empty()) << "seed " << seed;
  }
}

}  // namespace
}  // namespace kube::api
