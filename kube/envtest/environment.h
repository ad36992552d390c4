// The GoogleTest environment of an end-to-end test binary: one control plane for the binary,
// started before the first test and stopped at exit, also when tests fail. A binary that wants
// simulated nodes defines its own main() registering Environment({.nodes = N}).
#pragma once

#include <gtest/gtest.h>

#include <utility>

#include "kube/envtest/control_plane.h"

namespace kube::envtest {

class Environment : public ::testing::Environment {
 public:
  explicit Environment(ControlPlane::Options options = {}) : options_(std::move(options)) {}
  void SetUp() override;
  void TearDown() override;

 private:
  ControlPlane::Options options_;
};

// The control plane of this test binary; valid while the tests run.
ControlPlane& Cluster();

}  // namespace kube::envtest
