// An unchanged UpdatablePod is never rebuilt, a rebuild deletes only the pod it judged, and no
// target pod is made for an UpdatablePod that is going away.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "controllers/testing/rebuild_fixture.h"
#include "kube/api/testing/random_value.h"
#include "kube/api/testing/stored_pod.h"
#include "kube/client/fake/fake_client.h"

namespace kelp::controllers {
namespace {

using kelp::v1::UpdatablePod;
using kube::api::corev1::ContainerPort;
using kube::api::corev1::Pod;
using kube::api::corev1::PodSpec;
using ::testing::HasSubstr;

using RebuildTest = testing::RebuildFixture;

// The pod the API server makes from kelp's spec, owned by kelp like the pod step 1 creates.
Pod storedTargetOf(const UpdatablePod& kelp) {
  Pod pod = kube::api::testing::StoredPod(kelp.spec);
  const Pod owned = testing::PodOf(kelp);
  pod.apiVersion = owned.apiVersion;
  pod.kind = owned.kind;
  pod.metadata = owned.metadata;
  pod.status = owned.status;
  return pod;
}

// Everyday manifests whose lists the API server stores as given, or completes with defaults.
TEST_F(RebuildTest, EverydayManifestsAreNotRebuilt) {
  struct Case {
    const char* name;
    std::function<void(PodSpec&)> edit;
  };
  const std::vector<Case> cases = {
      {"two unnamed ports",
       [](PodSpec& s) {
         s.containers[0].ports = {ContainerPort{.containerPort = 80}, ContainerPort{.containerPort = 443}};
       }},
      {"two tolerations of one key",
       [](PodSpec& s) {
         s.tolerations = {{.key = "gpu", .operator_ = "Exists", .effect = "NoSchedule"},
                          {.key = "gpu", .operator_ = "Exists", .effect = "NoExecute"}};
       }},
      {"two node selector terms without matchFields",
       [](PodSpec& s) {
         auto& required =
             s.affinity.emplace().nodeAffinity.emplace().requiredDuringSchedulingIgnoredDuringExecution.emplace();
         required.nodeSelectorTerms = {{.matchExpressions = {{.key = "zone", .operator_ = "In", .values = {"a"}}}},
                                       {.matchExpressions = {{.key = "disk", .operator_ = "In", .values = {"ssd"}}}}};
       }},
      {"empty args and node selector",
       [](PodSpec& s) {
         s.containers[0].args = kube::api::List<std::string>::Empty();
         s.nodeSelector = kube::api::Map<std::string>::Empty();
       }},
      {"projected token without expiry",
       [](PodSpec& s) {
         kube::api::corev1::Volume v;
         v.name = "token";
         kube::api::corev1::VolumeProjection token;
         token.serviceAccountToken = kube::api::corev1::ServiceAccountTokenProjection{.audience = "vault", .path = "t"};
         v.projected.emplace().sources = {token};
         s.volumes = {v};
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    UpdatablePod kelp = testing::MakeKelp(std::string("web-") + std::to_string(&c - cases.data()));
    c.edit(kelp.spec);
    auto data = start(kelp, storedTargetOf(kelp));
    EXPECT_FALSE(r_.stepUpdateTPodSpec({}, data));
  }
  EXPECT_EQ(client_->Calls("patch"), 0);
  EXPECT_EQ(client_->Calls("delete"), 0);
  EXPECT_EQ(client_->Calls("create"), 0);
}

// Whole reconciles over generated specs: a pod made from the current spec is left alone.
TEST_F(RebuildTest, ReconcileOfAnUnchangedGeneratedSpecSendsNoPatchNorDelete) {
  for (int seed = 1; seed <= 150; ++seed) {
    kube::api::testing::RandomValues gen(seed);
    UpdatablePod kelp = testing::MakeKelp("gen-" + std::to_string(seed));
    gen.Fill(static_cast<PodSpec&>(kelp.spec));
    kube::api::testing::MakeStorable(kelp.spec);
    kelp.spec.nodeName = "node-1";
    kelp.metadata.labels[kelp::v1::NodeNameLabelKey] = "node-1";
    client_->fake.Seed(kelp);
    client_->fake.Seed(storedTargetOf(kelp));

    auto [result, err] = r_.Reconcile({}, {{"team-a", kelp.metadata.name}});
    ASSERT_FALSE(err) << "seed " << seed << ": " << err.message();
    ASSERT_EQ(client_->Calls("patch"), 0) << "seed " << seed;
    ASSERT_EQ(client_->Calls("delete"), 0) << "seed " << seed;
    ASSERT_EQ(client_->Calls("create"), 0) << "seed " << seed;
  }
}

// A value the API server stores otherwise (a negative grace period becomes 1) is no reason to
// rebuild: one dry run finds that out, and is not repeated for the same difference.
TEST_F(RebuildTest, DifferenceTheServerMakesIsNotRebuilt) {
  client_->dryRunPod = [](Pod& p) {
    if (p.spec.terminationGracePeriodSeconds && *p.spec.terminationGracePeriodSeconds < 0) {
      p.spec.terminationGracePeriodSeconds = 1;
    }
  };
  UpdatablePod kelp = testing::MakeKelp("web-1");
  kelp.spec.terminationGracePeriodSeconds = -1;
  Pod pod = testing::PodOf(kelp);
  pod.spec.terminationGracePeriodSeconds = 1;

  for (int i = 0; i < 3; ++i) {
    auto data = i == 0 ? start(kelp, pod) : dataFor(kelp);
    ASSERT_FALSE(r_.stepUpdateTPodSpec({}, data));
    EXPECT_FALSE(data.err);
  }
  EXPECT_EQ(client_->Calls("create"), 1);
  EXPECT_EQ(client_->Calls("delete"), 0);
  EXPECT_THAT(messages(), ::testing::Contains(HasSubstr("how the API server stores the pod")));

  // A real change beside it is rebuilt.
  kelp.spec.containers[0].env[0].value = "b";
  kelp.metadata.generation = 2;
  auto data = dataFor(kelp);
  ASSERT_FALSE(r_.stepUpdateTPodSpec({}, data));
  EXPECT_EQ(client_->Calls("delete"), 1);
  EXPECT_FALSE(storedPod("web-1"));
}

// A new pod the API server refuses keeps the old one and says why.
TEST_F(RebuildTest, RefusedNewTargetKeepsThePod) {
  UpdatablePod kelp = testing::MakeKelp("web-1");
  Pod pod = testing::PodOf(kelp);
  kelp.spec.containers[0].env[0].value = "b";
  auto data = start(kelp, pod);
  client_->fake.Cluster().SetReactor([](const kube::client::fake::FakeClient::Action& a) -> kelp::Error {
    if (a.verb != "create") return {};
    return kube::client::fake::InvalidError(kube::runtime::KindOf<Pod>().resource(), a.name,
                                            "spec.containers[0].restartPolicy: Unsupported value");
  });
  ASSERT_FALSE(r_.stepUpdateTPodSpec({}, data));
  EXPECT_TRUE(data.err.Is(errTargetRefused));
  EXPECT_THAT(data.err.message(), HasSubstr("restartPolicy"));
  EXPECT_EQ(client_->Calls("delete"), 0);
  EXPECT_TRUE(storedPod("web-1"));
}

// A difference that every rebuilt pod brings back (here a webhook that rewrites each new pod,
// but not dry runs) stops deleting pods after a few rebuilds, and says so in the status.
TEST_F(RebuildTest, RebuildsForTheSameDifferenceStop) {
  UpdatablePod kelp = testing::MakeKelp("web-1");
  kelp.spec.containers[0].env[0].value = "b";
  kelp.spec.nodeName = "node-1";  // pinned already: the reconcile below changes nothing else
  kelp.metadata.labels[kelp::v1::NodeNameLabelKey] = "node-1";
  client_->fake.Seed(kelp);
  int deletions = 0;
  for (int pods = 1; pods <= RebuildHistory::kMaxRepeats + 2; ++pods) {
    Pod pod = testing::PodOf(kelp);
    pod.metadata.uid = "pod-" + std::to_string(pods);
    pod.spec.containers[0].env[0].value = "a";  // what the webhook makes of every new pod
    client_->fake.Seed(pod);
    auto data = dataFor(kelp);
    ASSERT_FALSE(r_.stepUpdateTPodSpec({}, data));
    if (storedPod("web-1")) {
      EXPECT_TRUE(data.err.Is(errRebuildStopped)) << "pod " << pods;
      EXPECT_THAT(data.err.message(), HasSubstr("env.slice[0].value: b != a"));
    } else {
      ++deletions;
    }
  }
  EXPECT_EQ(deletions, RebuildHistory::kMaxRepeats);

  // The reconcile reports it without an error, and looks again after the requeue period.
  r_.Requeue = std::chrono::minutes(5);
  auto [result, err] = r_.Reconcile({}, {{"team-a", "web-1"}});
  EXPECT_FALSE(err);
  EXPECT_EQ(result.requeueAfter, std::chrono::minutes(5));
  UpdatablePod stored;
  ASSERT_FALSE(client_->Get({"team-a", "web-1"}, stored));
  EXPECT_THAT(stored.status.kelpreason, HasSubstr("rebuilt 3 times"));

  // A new generation of the UpdatablePod tries again.
  kelp.metadata.generation = 2;
  auto data = dataFor(kelp);
  ASSERT_FALSE(r_.stepUpdateTPodSpec({}, data));
  EXPECT_FALSE(storedPod("web-1"));
}

// A delete from a stale read carries the judged pod's UID and version: the pod that replaced it
// survives, and the reconcile quietly looks again.
TEST_F(RebuildTest, StaleDeleteNeverRemovesTheSuccessor) {
  UpdatablePod kelp = testing::MakeKelp("web-1");
  Pod successor = testing::PodOf(kelp);
  successor.metadata.uid = "pod-successor";
  kelp.spec.containers[0].env[0].value = "b";
  auto data = start(kelp, successor);
  data.tPod->metadata.uid = "pod-judged-earlier";  // what a lagging cache still shows

  kelp::Error err = r_.stepUpdateTPodSpec({}, data);
  EXPECT_TRUE(err.Is(errTargetChanged)) << err.message();
  auto stored = storedPod("web-1");
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->metadata.uid, "pod-successor");
}

// No target pod while the UpdatablePod is being deleted, or once the API server no longer has it.
TEST_F(RebuildTest, NoTargetForAnUpdatablePodGoingAway) {
  UpdatablePod deleting = testing::MakeKelp("deleting");
  deleting.metadata.deletionTimestamp = kube::api::metav1::Time::FromUnix(1765756900);
  deleting.metadata.finalizers = {"example.com/hold"};
  client_->fake.Seed(deleting);

  UpdatablePod gone = testing::MakeKelp("gone");
  client_->fake.Seed(gone);
  auto server = std::make_shared<testing::RecordingClient>();  // the API server lost "gone"
  server->fake.Seed(deleting);
  r_.APIReader = server;

  for (const char* name : {"deleting", "gone"}) {
    auto [result, err] = r_.Reconcile({}, {{"team-a", name}});
    EXPECT_FALSE(err) << name << ": " << err.message();
  }
  EXPECT_EQ(client_->Calls("create"), 0);
  EXPECT_FALSE(storedPod("deleting"));
  EXPECT_FALSE(storedPod("gone"));
}

}  // namespace
}  // namespace kelp::controllers
