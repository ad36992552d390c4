// Test fixture for the reconciler against the test cluster: the UpdatablePod definition
// installed, a fresh namespace, and an UpdatablePod reconciler registered with a manager the way
// the program registers it (the manager's client, a long regular requeue so that only events
// drive it, a recording logger). Tests adjust reconciler_ between Prepare() and Start(); the
// manager is stopped, and its clean end checked, at tear-down.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "api/v1/groupversion_info.h"
#include "api/v1/updatablepod_types.h"
#include "controllers/testing/recording_logger.h"
#include "controllers/updatablepod_controller.h"
#include "kube/api/scheme.h"
#include "kube/envtest/environment.h"
#include "kube/envtest/helpers.h"
#include "kube/runtime/manager/manager.h"

namespace kelp::controllers::testing {

class ManagerFixture : public ::testing::Test {
 protected:
  // Call with ASSERT_NO_FATAL_FAILURE.
  void prepare(const std::string& namespacePrefix) {
    auto& cluster = kube::envtest::Cluster();
    auto applied = cluster.MustKubectl({"apply", "--server-side", "-k", kube::envtest::SourceDir() + "/config/crd"});
    ASSERT_TRUE(applied.ok()) << applied.error().message();
    ASSERT_FALSE(cluster.WaitForCRD("updatablepods." + kelp::v1::GroupVersion.group));
    auto ns = cluster.CreateNamespace(namespacePrefix);
    ASSERT_TRUE(ns.ok()) << ns.error().message();
    ns_ = *ns;

    scheme_ = std::make_shared<kube::api::Scheme>();
    ASSERT_FALSE(kube::api::AddBuiltinKinds(*scheme_));
    ASSERT_FALSE(kelp::v1::AddToScheme(*scheme_));
    auto mgr = kube::runtime::Manager::New(
        kube::envtest::ClusterConfig(), {.scheme = scheme_, .metricsBindAddress = "0", .healthProbeBindAddress = "0"});
    ASSERT_TRUE(mgr.ok()) << mgr.error().message();
    mgr_ = std::move(*mgr);
    reconciler_ = std::make_shared<UpdatablePodReconciler>();
    // The manager outlives the reconciler's use of its client (the run thread is joined first).
    reconciler_->Client = std::shared_ptr<kube::runtime::Client>(std::shared_ptr<void>(), &mgr_->GetClient());
    reconciler_->Scheme = scheme_;
    reconciler_->Requeue = std::chrono::minutes(5);
    reconciler_->Log = log_.Entry();
  }

  // Registers the reconciler and runs the manager on a thread of its own.
  void start() {
    ASSERT_FALSE(UpdatablePodReconciler::SetupWithManager(reconciler_, *mgr_));
    run_ = std::jthread([this](std::stop_token stop) { result_ = mgr_->Start(stop); });
  }

  void TearDown() override {
    if (!run_.joinable()) return;
    run_.request_stop();
    run_.join();
    EXPECT_FALSE(result_) << result_.message();
  }

  // Reads straight from the API server.
  kube::runtime::Client& reader() { return mgr_->GetAPIReader(); }

  std::string ns_;
  std::shared_ptr<kube::api::Scheme> scheme_;
  std::unique_ptr<kube::runtime::Manager> mgr_;
  RecordingLogger log_;
  std::shared_ptr<UpdatablePodReconciler> reconciler_;

 private:
  kelp::Error result_;
  std::jthread run_;  // last: stopped and joined before the rest goes
};

}  // namespace kelp::controllers::testing
