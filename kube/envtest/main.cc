// The entry point of every end-to-end test binary: GoogleTest with one control plane.
#include <gtest/gtest.h>

#include "kube/envtest/environment.h"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::AddGlobalTestEnvironment(new kube::envtest::Environment());
  return RUN_ALL_TESTS();
}
