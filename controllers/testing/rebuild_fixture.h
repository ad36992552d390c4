// Test fixture for the spec update step and the sequential deletion gate: an UpdatablePod
// reconciler on the in-memory client, a recording logger, and an UpdatablePod with the pod
// that the first reconcile would have created from it (plus the defaults the API server fills in).
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "api/v1/groupversion_info.h"
#include "api/v1/updatablepod_types.h"
#include "controllers/testing/recording_logger.h"
#include "controllers/updatablepod_controller.h"
#include "kube/api/scheme.h"
#include "kube/runtime/client/fake/fake_client.h"

namespace kelp::controllers::testing {

using kelp::v1::UpdatablePod;
using kube::api::corev1::Pod;

// The in-memory client that also keeps the body of every patch it is sent.
class RecordingClient final : public kube::runtime::Client {
 public:
  kube::runtime::fake::FakeClient fake;
  std::vector<std::string> patches;

  kelp::Error Get(const kube::runtime::ObjectKey& key, kube::runtime::ObjectRef obj) override {
    return fake.Get(key, obj);
  }
  kelp::Error List(kube::runtime::ListRef list, const kube::runtime::ClientListOptions& options = {}) override {
    return fake.List(list, options);
  }
  // What the test's API server makes of a pod it is asked to create in a dry run (the store
  // keeps pods as they are given).
  std::function<void(Pod&)> dryRunPod;

  kelp::Error Create(kube::runtime::ObjectRef obj, const kube::runtime::WriteOptions& options = {}) override {
    kelp::Error err = fake.Create(obj, options);
    if (!err && options.dryRun && dryRunPod && &obj.kind() == &kube::runtime::KindOf<Pod>()) {
      dryRunPod(*static_cast<Pod*>(obj.ptr()));
    }
    return err;
  }
  kelp::Error Update(kube::runtime::ObjectRef obj, const kube::runtime::WriteOptions& options = {}) override {
    return fake.Update(obj, options);
  }
  kelp::Error UpdateStatus(kube::runtime::ObjectRef obj, const kube::runtime::WriteOptions& options = {}) override {
    return fake.UpdateStatus(obj, options);
  }
  kelp::Error Patch(kube::runtime::ObjectRef obj, const kube::runtime::Patch& patch,
                    const kube::runtime::WriteOptions& options = {}) override {
    patches.push_back(patch.Data(obj));
    return fake.Patch(obj, patch, options);
  }
  kelp::Error Delete(kube::runtime::ObjectRef obj, const kube::runtime::DeleteOptions& options = {}) override {
    return fake.Delete(obj, options);
  }
  kelp::Error DeleteAllOf(const kube::runtime::KindOps& kind, const kube::runtime::ClientListOptions& options,
                          const kube::runtime::DeleteOptions& deleteOptions = {}) override {
    return fake.DeleteAllOf(kind, options, deleteOptions);
  }
  using Client::DeleteAllOf;

  // The calls of one verb ("patch", "delete", "list") made so far.
  int Calls(std::string_view verb) {
    int n = 0;
    for (const auto& a : fake.Cluster().Actions()) n += a.verb == verb ? 1 : 0;
    return n;
  }
};

inline UpdatablePod MakeKelp(std::string name, const std::string& group = "") {
  UpdatablePod obj;
  obj.apiVersion = kelp::v1::GroupVersion.String();
  obj.kind = "UpdatablePod";
  obj.metadata.name = std::move(name);
  obj.metadata.namespace_ = "team-a";
  obj.metadata.uid = "uid-" + obj.metadata.name;
  obj.metadata.creationTimestamp = kube::api::metav1::Time::FromUnix(1765756800);
  obj.metadata.labels = {{"app", "web"}, {"tier", "front"}};
  if (!group.empty()) obj.metadata.labels["group"] = group;
  obj.metadata.annotations = {{"note", "x"}};
  kube::api::corev1::Container c;
  c.name = "app";
  c.image = "nginx:1";
  c.env = {{.name = "MODE", .value = "a"}};
  obj.spec.containers = {c};
  return obj;
}

// The pod as the first reconcile creates it from kelp, after the API server's defaults, running
// and ready.
inline Pod PodOf(const UpdatablePod& kelp) {
  Pod pod;
  pod.apiVersion = "v1";
  pod.kind = "Pod";
  pod.metadata.name = kelp.metadata.name;
  pod.metadata.namespace_ = kelp.metadata.namespace_;
  pod.metadata.uid = "pod-" + kelp.metadata.uid;
  pod.metadata.creationTimestamp = kube::api::metav1::Time::FromUnix(1765756800);
  pod.metadata.labels = kelp.metadata.labels;
  pod.metadata.annotations = kelp.metadata.annotations;
  pod.metadata.ownerReferences = {{.apiVersion = kelp.apiVersion,
                                   .kind = "UpdatablePod",
                                   .name = kelp.metadata.name,
                                   .uid = kelp.metadata.uid,
                                   .controller = true,
                                   .blockOwnerDeletion = true}};
  pod.spec = kelp.spec;
  pod.spec.restartPolicy = "Always";
  pod.spec.dnsPolicy = "ClusterFirst";
  pod.spec.schedulerName = "default-scheduler";
  pod.spec.terminationGracePeriodSeconds = 30;
  pod.spec.enableServiceLinks = true;
  pod.spec.nodeName = "node-1";
  for (auto& c : pod.spec.containers) {
    c.terminationMessagePath = "/dev/termination-log";
    c.terminationMessagePolicy = "File";
    c.imagePullPolicy = "IfNotPresent";
  }
  pod.status.phase = "Running";
  pod.status.conditions = {{.type = "Ready", .status = "True"}, {.type = "ContainersReady", .status = "True"}};
  return pod;
}

class RebuildFixture : public ::testing::Test {
 protected:
  RebuildFixture() {
    auto scheme = std::make_shared<kube::api::Scheme>();
    EXPECT_FALSE(kube::api::AddBuiltinKinds(*scheme));
    EXPECT_FALSE(kelp::v1::AddToScheme(*scheme));
    r_.Client = client_;
    r_.Scheme = scheme;
    r_.Log = log_.Entry().WithField("controller", "UpdatablePod");
  }

  // Stores both objects, and the step data of a reconcile of kelp that found pod.
  updatablePodStepData start(const UpdatablePod& kelp, const Pod& pod) {
    client_->fake.Seed(kelp);
    client_->fake.Seed(pod);
    return dataFor(kelp);
  }

  // The step data of a reconcile of kelp whose target pod is in the store.
  updatablePodStepData dataFor(const UpdatablePod& kelp) {
    updatablePodStepData data;
    data.log = r_.Log.WithField("UpdatablePod", kelp.metadata.namespace_ + "/" + kelp.metadata.name);
    data.kelp = kelp;
    data.kelpBefore = kelp;
    Pod pod;
    EXPECT_FALSE(client_->Get({kelp.metadata.namespace_, kelp.metadata.name}, pod));
    data.tPod = pod;
    return data;
  }

  // The stored pod, or nullopt once it is deleted.
  std::optional<Pod> storedPod(const std::string& name) {
    Pod pod;
    if (client_->Get({"team-a", name}, pod)) return std::nullopt;
    return pod;
  }

  // "level message" of every entry logged so far.
  std::vector<std::string> messages() const { return log_.Messages(); }
  // The first entry with this message; fails the test when there is none.
  LoggedEntry entry(std::string_view msg) const {
    for (const auto& e : log_.Entries()) {
      if (e.message == msg) return e;
    }
    ADD_FAILURE() << "no log entry " << msg;
    return {};
  }

  RecordingLogger log_;
  std::shared_ptr<RecordingClient> client_ = std::make_shared<RecordingClient>();
  UpdatablePodReconciler r_;
};

}  // namespace kelp::controllers::testing
