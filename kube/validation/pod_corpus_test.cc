// Runs every pod of testdata/pods.json through defaults, conversion and the creation rules
// and compares the field error texts with the expected ones.
#include <gtest/gtest.h>

#include <string>

#include "kube/validation/internal/corpus.h"
#include "kube/validation/pod.h"

namespace kube::validation {
namespace {

namespace json = boost::json;

TEST(PodCorpusTest, EveryCaseGivesItsErrors) {
  auto cases = internal::CorpusCases(internal::LoadCorpusDocument());
  ASSERT_GT(cases.size(), 100u);
  for (const auto& c : cases) {
    std::vector<std::string> got;
    for (const auto& e : ValidateNewPod(c.pod)) got.push_back(e.Text());
    EXPECT_EQ(got, c.errors) << "case: " << c.name << "\npod: " << json::serialize(c.pod);
  }
}

}  // namespace
}  // namespace kube::validation
