// The GoogleTest environment of an end-to-end test binary: one control plane for the binary,
// started before the first test and stopped at exit, also when tests fail.
#pragma once

#include <gtest/gtest.h>

#include "kube/envtest/control_plane.h"

namespace kube::envtest {

class Environment : public ::testing::Environment {
 public:
  void SetUp() override;
  void TearDown() override;
};

// The control plane of this test binary; valid while the tests run.
ControlPlane& Cluster();

}  // namespace kube::envtest
