#include "kube/envtest/environment.h"

#include <cstdlib>
#include <iostream>
#include <memory>

namespace kube::envtest {
namespace {
ControlPlane* current = nullptr;
}  // namespace

void Environment::SetUp() {
  static ControlPlane plane;
  current = &plane;
  if (kelp::Error err = plane.Start(options_)) {
    plane.Stop();
    // Without a control plane no e2e test can run: stop here with the reason.
    std::cerr << "envtest: " << err.message() << std::endl;
    std::exit(1);
  }
  std::cerr << "envtest: kube-apiserver serving at " << plane.Server() << std::endl;
}

void Environment::TearDown() {
  if (current != nullptr) current->Stop();
}

ControlPlane& Cluster() { return *current; }

}  // namespace kube::envtest
