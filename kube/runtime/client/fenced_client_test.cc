// Writes through a fenced client go out only while the fence allows; reads always do.
#include "kube/runtime/client/fenced_client.h"

#include <gtest/gtest.h>

#include "kube/api/corev1.h"
#include "kube/client/fake/fake_client.h"

namespace kube::runtime {
namespace {

using api::corev1::ConfigMap;
using api::corev1::ConfigMapList;

TEST(FencedClient, WritesOnlyWhileTheFenceAllows) {
  // Kept as one named error so that the loop below can look for this very cause inside what the
  // writes return.
  const kelp::Error closed = kelp::Error::New("not leading");
  kube::client::fake::FakeClient cluster;
  bool open = true;
  // Captures open by reference, so setting it later closes the fence of the client that exists
  // already.
  auto c = NewFencedClient(NewDirectClient(cluster), [&] { return open ? kelp::Error() : closed; });
  ConfigMap cm;
  cm.metadata.namespace_ = "default";
  cm.metadata.name = "a";
  // Goes through while the fence is open and leaves one stored object for the later writes and
  // reads to aim at.
  ASSERT_FALSE(c->Create(cm));

  open = false;
  // Counted after the allowed Create, so any later growth would come from a write that should have
  // been held back.
  const std::size_t sent = cluster.Actions().size();
  ConfigMap changed = cm;
  changed.data["k"] = "v";
  ConfigMap other = cm;
  other.metadata.name = "b";
  // The writes run while this table is being built, with the fence closed by then.
  const std::vector<std::pair<const char*, kelp::Error>> writes = {
      {"create", c->Create(other)},
      {"update", c->Update(changed)},
      {"update status", c->UpdateStatus(changed)},
      {"patch", c->Patch(changed, MergeFrom(cm))},
      {"delete", c->Delete(cm)},
      {"delete all", c->DeleteAllOf<ConfigMap>({.namespace_ = "default"})},
  };
  for (const auto& [what, err] : writes) {
    EXPECT_TRUE(kelp::Is(err, closed)) << what;
    EXPECT_EQ(err.message(), "write not sent: not leading") << what;
  }
  EXPECT_EQ(cluster.Actions().size(), sent) << "a refused write reached the cluster";
  // Reads are not fenced.
  ConfigMap got;
  EXPECT_FALSE(c->Get({"default", "a"}, got));
  ConfigMapList all;
  EXPECT_FALSE(c->List(all));
  // Still one object: "b" was not created, and neither delete removed "a".
  EXPECT_EQ(all.items.size(), 1u);
}

}  // namespace
}  // namespace kube::runtime
