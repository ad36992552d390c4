// Small helpers shared by the end-to-end tests.
#pragma once

#include <chrono>
#include <thread>

#include "kube/client/rest_config.h"

namespace kube::envtest {

// The API client configuration for the test binary's control plane (admin credentials), loaded
// from its kubeconfig the way the program loads one. Fails the current test when it cannot.
kube::client::Config ClusterConfig();

// A loopback port nobody listens on right now.
int FreePort();

// Polls cond until it holds or limit passes; returns whether it held.
template <typename F>
bool Eventually(F cond, std::chrono::steady_clock::duration limit = std::chrono::seconds(30),
                std::chrono::steady_clock::duration interval = std::chrono::milliseconds(100)) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (cond()) return true;
    std::this_thread::sleep_for(interval);
  }
  return cond();
}

}  // namespace kube::envtest
