// The client against a real kube-apiserver: TLS with the kubeconfig's CA and client
// certificate, discovery, the object operations and their error kinds, watches, and the other
// ways to authenticate (bearer token, exec plugin, in-cluster files).
#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <thread>

#include "kube/api/corev1.h"
#include "kube/api/label_selector.h"
#include "kube/api/status_error.h"
#include "kube/client/config_loader.h"
#include "kube/client/curl_transport.h"
#include "kube/client/internal/test_tempdir.h"
#include "kube/client/merge_patch.h"
#include "kube/client/rest_client.h"
#include "kube/client/rest_mapper.h"
#include "kube/client/typed.h"
#include "kube/envtest/environment.h"

namespace kube::client {
namespace {

namespace json = boost::json;
using envtest::Cluster;

// Written out by hand, so the object tests need no RestMapper lookup; the empty group is the core
// group.
const ResourceInfo kConfigMaps{"", "v1", "configmaps", "ConfigMap", true};
const ResourceInfo kPods{"", "v1", "pods", "Pod", true};

// Builds a lookup over a fixed set of variables that the lambda owns. A name outside the set gives
// nullopt, so the test process's real environment plays no part.
EnvLookup envOf(std::map<std::string, std::string> vars) {
  return [vars = std::move(vars)](const std::string& name) -> std::optional<std::string> {
    auto it = vars.find(name);
    if (it == vars.end()) return std::nullopt;
    return it->second;
  };
}

// Uses EXPECT rather than ASSERT because a fatal assertion can only return from a void function;
// on failure the caller gets an empty Config and the test is already marked as failed.
Config adminConfig() {
  auto cfg = LoadConfig({envOf({{"KUBECONFIG", Cluster().kubeconfig()}})});
  EXPECT_TRUE(cfg.ok()) << cfg.error().message();
  return cfg.ok() ? *cfg : Config{};
}

std::unique_ptr<RestClient> adminClient() {
  auto c = RestClient::New(adminConfig());
  EXPECT_TRUE(c.ok()) << c.error().message();
  return c.ok() ? *std::move(c) : nullptr;
}

// Gives a ConfigMap whose data is k=v, which later steps change and check. The labels object is
// there even when no labels are passed.
json::value configMap(const std::string& ns, const std::string& name,
                      const std::map<std::string, std::string>& labels = {}) {
  json::object l;
  for (auto& [k, v] : labels) l[k] = v;
  return json::object{{"apiVersion", "v1"},
                      {"kind", "ConfigMap"},
                      {"metadata", {{"name", name}, {"namespace", ns}, {"labels", l}}},
                      {"data", {{"k", "v"}}}};
}

// Follows the path through nested objects. A missing step, a step into something other than an
// object, and a final value that is no string all give an empty string, so callers can test for
// absence with empty().
std::string str(const json::value& v, std::initializer_list<std::string_view> path) {
  const json::value* cur = &v;
  for (auto p : path) {
    if (!cur->is_object() || !cur->as_object().contains(p)) return {};
    cur = &cur->as_object().at(p);
  }
  return cur->is_string() ? std::string(cur->as_string()) : std::string();
}

TEST(ClientE2E, KubeconfigTlsAndDiscovery) {
  Config cfg = adminConfig();
  EXPECT_EQ(cfg.host, Cluster().Server());
  EXPECT_FALSE(cfg.tls.insecure);
  EXPECT_FALSE(cfg.tls.clientCertPem.empty());

  // The API server offers HTTP/2 over TLS; the transport takes it.
  CurlTransport transport(CurlTransportOptions::FromConfig(cfg));
  // The client certificate travels with the request and the trust settings with the transport, so
  // this one request serves all the transports below and only the server check differs between
  // them.
  HttpRequest req{.method = "GET",
                  .url = cfg.host + "/version",
                  .timeout = std::chrono::seconds(10),
                  .clientCertPem = cfg.tls.clientCertPem,
                  .clientKeyPem = cfg.tls.clientKeyPem};
  auto version = transport.Do(req);
  ASSERT_TRUE(version.ok()) << version.error().message();
  EXPECT_EQ(version->status, 200);
  EXPECT_EQ(version->httpVersion, 2);

  // Without the cluster's CA the server's certificate is refused.
  CurlTransportOptions noCa = CurlTransportOptions::FromConfig(cfg);
  noCa.caPem.clear();
  auto refused = CurlTransport(noCa).Do(req);
  EXPECT_FALSE(refused.ok());
  // ... unless the kubeconfig explicitly skips verification.
  CurlTransportOptions insecure = noCa;
  // Copied from noCa, so there is still no CA: the success that follows comes from this flag
  // alone.
  insecure.insecure = true;
  auto skipped = CurlTransport(insecure).Do(req);
  ASSERT_TRUE(skipped.ok()) << skipped.error().message();
  EXPECT_EQ(skipped->status, 200);

  // tls-server-name: the certificate is checked for that name, not for the host's.
  CurlTransportOptions named = CurlTransportOptions::FromConfig(cfg);
  // The URL still holds the original host; only the name looked for in the certificate changes.
  named.serverName = "kubernetes.default.svc";
  auto asNamed = CurlTransport(named).Do(req);
  ASSERT_TRUE(asNamed.ok()) << asNamed.error().message();
  EXPECT_EQ(asNamed->status, 200);
  // The CA is still the right one here, so the refusal comes from the name alone.
  named.serverName = "wrong.example";
  EXPECT_FALSE(CurlTransport(named).Do(req).ok());

  auto client = adminClient();
  RestMapper mapper(*client);
  auto gvs = mapper.ServerGroupVersions();
  ASSERT_TRUE(gvs.ok()) << gvs.error().message();
  // Looks for three entries among those the server reports, since it serves many more and their
  // order does not matter here.
  for (std::string want : {"v1", "apps/v1", "coordination.k8s.io/v1"}) {
    EXPECT_NE(std::find(gvs->begin(), gvs->end(), want), gvs->end()) << want;
  }
  auto pods = mapper.Mapping("", "v1", "Pod");
  ASSERT_TRUE(pods.ok()) << pods.error().message();
  EXPECT_EQ(pods->resource, "pods");
  EXPECT_TRUE(pods->namespaced);
  auto namespaces = mapper.Mapping("", "v1", "Namespace");
  ASSERT_TRUE(namespaces.ok());
  // Namespace is the cluster-scoped case; a mapper that left namespaced at its default of true
  // would fail here.
  EXPECT_FALSE(namespaces->namespaced);
  auto lease = mapper.Mapping("coordination.k8s.io", "v1", "Lease");
  ASSERT_TRUE(lease.ok());
  EXPECT_EQ(lease->resource, "leases");
  // Two ways to have no match: a group the server does not serve, and an unknown kind in a group
  // and version that it does.
  EXPECT_TRUE(IsNoMatch(mapper.Mapping("kelp.io", "v1", "Nothing").error()));
  EXPECT_TRUE(IsNoMatch(mapper.Mapping("", "v1", "Nothing").error()));
}

TEST(ClientE2E, ConfigMapOperationsAndErrorKinds) {
  auto ns = Cluster().CreateNamespace("client");
  ASSERT_TRUE(ns.ok()) << ns.error().message();
  auto client = adminClient();

  auto created = client->Create(kConfigMaps, *ns, configMap(*ns, "one", {{"app", "a"}}));
  ASSERT_TRUE(created.ok()) << created.error().message();
  EXPECT_FALSE(str(*created, {"metadata", "uid"}).empty());
  std::string rv = str(*created, {"metadata", "resourceVersion"});
  EXPECT_FALSE(rv.empty());

  // Three refusals, told apart by kind: the name is taken, the name breaks the rules (upper case
  // and underscores are not allowed), and the object does not exist.
  EXPECT_TRUE(IsAlreadyExists(client->Create(kConfigMaps, *ns, configMap(*ns, "one")).error()));
  EXPECT_TRUE(IsInvalid(client->Create(kConfigMaps, *ns, configMap(*ns, "Not_A_Name")).error()));
  EXPECT_TRUE(IsNotFound(client->Get(kConfigMaps, *ns, "missing").error()));

  // An update with the resource version it was read with succeeds once; the stale one conflicts.
  json::value changed = *created;
  // changed keeps the resourceVersion from the create. The first update moves the stored version
  // on, which is what makes the same object stale the second time.
  changed.as_object()["data"] = json::object{{"k", "v2"}};
  auto updated = client->Update(kConfigMaps, *ns, "one", changed);
  ASSERT_TRUE(updated.ok()) << updated.error().message();
  EXPECT_NE(str(*updated, {"metadata", "resourceVersion"}), rv);
  kelp::Error stale = client->Update(kConfigMaps, *ns, "one", changed).error();
  // The error is wrapped first to show that IsConflict finds the cause beneath added text.
  EXPECT_TRUE(IsConflict(kelp::Errorf("unable to update: {}", stale))) << stale.message();

  // A merge patch from the object as read to the changed object.
  json::value modified = *updated;
  modified.as_object()["metadata"].as_object()["labels"].as_object()["tier"] = "b";
  // The two objects differ only in the new label, so the patch amounts to metadata.labels.tier =
  // b. That is why data.k must still be "v2" afterwards.
  json::value patch = CreateMergePatch(*updated, modified);
  auto patched = client->Patch(kConfigMaps, *ns, "one", kMergePatchContentType, json::serialize(patch));
  ASSERT_TRUE(patched.ok()) << patched.error().message();
  EXPECT_EQ(str(*patched, {"metadata", "labels", "tier"}), "b");
  EXPECT_EQ(str(*patched, {"data", "k"}), "v2");

  // Lists by label selector, in pages.
  for (std::string name : {"two", "three", "four"}) {
    ASSERT_TRUE(client->Create(kConfigMaps, *ns, configMap(*ns, name, {{"app", "a"}})).ok());
  }
  ASSERT_TRUE(client->Create(kConfigMaps, *ns, configMap(*ns, "other", {{"app", "z"}})).ok());
  // Selects objects whose app label is a and that have no label named missing. This takes in "one"
  // and the three just created, and leaves out "other", whose app is z.
  auto selector = labels::Parse("app in (a),!missing");
  ASSERT_TRUE(selector.ok());
  ListOptions page;
  page.labelSelector = selector->String();
  page.limit = 3;
  std::vector<std::string> names;
  // Four matches at three per page should take two requests, 3 and then 1. Each answer's continue
  // token goes into the next request, and an empty one ends the loop. The bound of five keeps a
  // token that never runs out from looping forever.
  for (int i = 0; i < 5; ++i) {
    auto list = client->List(kConfigMaps, *ns, page);
    ASSERT_TRUE(list.ok()) << list.error().message();
    for (const auto& item : list->at("items").as_array()) {
      names.push_back(str(item, {"metadata", "name"}));
    }
    page.continue_ = str(*list, {"metadata", "continue"});
    if (page.continue_.empty()) break;
  }
  // Sorted so that the comparison does not depend on the order in which the pages list the
  // objects.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"four", "one", "three", "two"}));

  // Delete one with default options, then the rest of the selection at once.
  ASSERT_TRUE(client->Delete(kConfigMaps, *ns, "one").ok());
  EXPECT_TRUE(IsNotFound(client->Get(kConfigMaps, *ns, "one").error()));
  // Deleting again must report NotFound rather than succeed quietly.
  EXPECT_TRUE(IsNotFound(client->Delete(kConfigMaps, *ns, "one").error()));
  ListOptions sel;
  sel.labelSelector = "app=a";
  // A kelp::Error is true when it holds an error, so EXPECT_FALSE here means success.
  EXPECT_FALSE(client->DeleteAllOf(kConfigMaps, *ns, sel));
  auto left = client->List(kConfigMaps, *ns, sel);
  ASSERT_TRUE(left.ok());
  EXPECT_TRUE(left->at("items").as_array().empty());
  // "other" has app=z, so the collection delete must have spared it.
  EXPECT_TRUE(client->Get(kConfigMaps, *ns, "other").ok());
}

TEST(ClientE2E, WatchSeesChangesAsTheyHappen) {
  auto ns = Cluster().CreateNamespace("watch");
  ASSERT_TRUE(ns.ok());
  auto client = adminClient();
  auto list = client->List(kConfigMaps, *ns);
  ASSERT_TRUE(list.ok());
  ListOptions o;
  // Watching from the list's version closes the gap between the threads: even if the writer
  // creates "w" before the watch is connected, the server still sends that change, because it came
  // after this version.
  o.resourceVersion = str(*list, {"metadata", "resourceVersion"});
  // Ends the watch from the server's side if the DELETED event never comes, so that join below
  // cannot wait forever on a quiet stream.
  o.timeoutSeconds = 30;
  o.allowWatchBookmarks = true;

  std::vector<std::string> seen;
  std::stop_source stop;
  kelp::Error watchErr;
  std::thread watcher([&] {
    watchErr = client->Watch(
        kConfigMaps, *ns, o,
        [&](WatchEvent&& e) {
          // When bookmarks arrive is up to the server, so they are skipped to keep the expected
          // sequence exact.
          if (e.type == kube::api::WatchEventType::kBookmark) return true;
          std::string type(kube::api::WatchEventTypeName(e.type));
          seen.push_back(type + " " + str(e.object, {"metadata", "name"}));
          // Returning false on DELETED ends the watch without an error and lets the thread finish;
          // stop is never requested in this test.
          return e.type != kube::api::WatchEventType::kDeleted;
        },
        stop.get_token());
  });
  // A second client, so that the writes do not share the one the watcher thread is using.
  auto writer = adminClient();
  ASSERT_TRUE(writer->Create(kConfigMaps, *ns, configMap(*ns, "w")).ok());
  ASSERT_TRUE(writer->Patch(kConfigMaps, *ns, "w", kMergePatchContentType, R"({"data":{"k":"changed"}})").ok());
  ASSERT_TRUE(writer->Delete(kConfigMaps, *ns, "w").ok());
  // seen and watchErr are written by the watcher thread without a lock, so they may be read only
  // after the join.
  watcher.join();
  EXPECT_FALSE(watchErr) << watchErr.message();
  EXPECT_EQ(seen, (std::vector<std::string>{"ADDED w", "MODIFIED w", "DELETED w"}));
}

TEST(ClientE2E, PodStatusSubresourceAndRefusedPatch) {
  auto ns = Cluster().CreateNamespace("pod");
  ASSERT_TRUE(ns.ok());
  auto client = adminClient();
  json::value pod = json::parse(R"({"apiVersion":"v1","kind":"Pod","metadata":{"name":"p"},
      "spec":{"containers":[{"name":"c","image":"busybox:1.36"}]}})");
  auto created = client->Create(kPods, *ns, pod);
  ASSERT_TRUE(created.ok()) << created.error().message();

  // Playing the kubelet: the status goes through its subresource, the spec stays.
  json::value withStatus = *created;
  withStatus.as_object()["status"] = json::object{{"phase", "Running"}};
  // This change is meant to be dropped: an update through the status subresource does not store
  // changes to the spec, which the last check of this step confirms.
  withStatus.as_object()["spec"].as_object()["activeDeadlineSeconds"] = 100;
  auto status = client->Update(kPods, *ns, "p", withStatus, "status");
  ASSERT_TRUE(status.ok()) << status.error().message();
  EXPECT_EQ(str(*status, {"status", "phase"}), "Running");
  EXPECT_FALSE(status->at("spec").as_object().contains("activeDeadlineSeconds"));

  // The image may change in place; a container's name may not. Both patches are made from the
  // pod as read, the way the controller makes them (arrays are replaced whole).
  auto read = client->Get(kPods, *ns, "p");
  ASSERT_TRUE(read.ok());
  json::value newImage = *read;
  newImage.at("spec").at("containers").as_array()[0].as_object()["image"] = "busybox:1.37";
  auto image =
      client->Patch(kPods, *ns, "p", kMergePatchContentType, json::serialize(CreateMergePatch(*read, newImage)));
  ASSERT_TRUE(image.ok()) << image.error().message();
  EXPECT_EQ(image->at("spec").at("containers").at(0).at("image"), "busybox:1.37");
  // Starts from the pod as patched, not from read, so that the name is the only difference. Built
  // on read, the replaced containers array would also carry the old image.
  json::value newName = *image;
  newName.at("spec").at("containers").as_array()[0].as_object()["name"] = "d";
  auto refused =
      client->Patch(kPods, *ns, "p", kMergePatchContentType, json::serialize(CreateMergePatch(*image, newName)));
  EXPECT_TRUE(IsInvalid(refused.error())) << refused.error().message();

  DeleteOptions now;
  // With no grace period the server removes the pod at once instead of leaving it terminating, so
  // the Get that follows must find nothing.
  now.gracePeriodSeconds = 0;
  ASSERT_TRUE(client->Delete(kPods, *ns, "p", now).ok());
  EXPECT_TRUE(IsNotFound(client->Get(kPods, *ns, "p").error()));
}

TEST(ClientE2E, TokensExecPluginsAndInClusterFiles) {
  auto ns = Cluster().CreateNamespace("auth");
  ASSERT_TRUE(ns.ok());
  auto token = Cluster().MustKubectl({"-n", *ns, "create", "token", "default"});
  ASSERT_TRUE(token.ok()) << token.error().message();
  // The command's output ends in a newline, which must not reach the Authorization header or the
  // JSON below. The cast is needed because std::isspace is undefined for negative char values.
  while (!token->empty() && std::isspace(static_cast<unsigned char>(token->back()))) {
    token->pop_back();
  }
  Config admin = adminConfig();

  // Proves who the server took the caller for. The account has no right to read this pod, so
  // Forbidden, unlike Unauthorized, means that the credentials were accepted, and the message
  // names the service account they belong to.
  auto expectForbidden = [&](const Config& cfg, const std::string& what) {
    auto client = RestClient::New(cfg);
    ASSERT_TRUE(client.ok());
    kelp::Error err = (*client)->Get(kPods, "kube-system", "x").error();
    EXPECT_TRUE(IsForbidden(err)) << what << ": " << err.message();
    EXPECT_NE(err.message().find("system:serviceaccount:" + *ns + ":default"), std::string::npos)
        << what << ": " << err.message();
  };

  // Starts from a fresh Config and takes over only the host and CA. A copy of admin would bring
  // its client certificate along, and the request could then pass as the administrator's.
  Config bearer;
  bearer.host = admin.host;
  bearer.tls.caPem = admin.tls.caPem;
  bearer.bearerToken = *token;
  expectForbidden(bearer, "bearer token");

  Config bogus = bearer;
  bogus.bearerToken = "not-a-token";
  // A token the server cannot verify fails one step earlier, at authentication, so the kind is
  // Unauthorized and not Forbidden.
  EXPECT_TRUE(IsUnauthorized((*RestClient::New(bogus))->Get(kPods, "default", "x").error()));

  testing::TempDir dir;
  Config exec = bearer;
  // Without the static token the plugin is the only source of credentials, so the check below
  // cannot pass by way of the token.
  exec.bearerToken.clear();
  exec.exec = ExecConfig{};
  exec.exec->apiVersion = "client.authentication.k8s.io/v1beta1";
  // The JSON is printed by a shell script inside single quotes. That works because neither the
  // JSON nor the token, which is base64url text with dots, contains a single quote.
  std::string credential = R"({"apiVersion":"client.authentication.k8s.io/v1beta1","kind":"ExecCredential",)"
                           R"("status":{"token":")" +
                           *token + R"("}})";
  exec.exec->command = dir.Write("plugin.sh", "#!/bin/sh\necho '" + credential + "'\n", true);
  expectForbidden(exec, "exec plugin");

  std::string port = admin.host.substr(admin.host.rfind(':') + 1);
  InClusterPaths paths{dir.Write("token", *token), dir.Write("ca.crt", admin.tls.caPem), dir.Write("namespace", *ns)};
  // Only the two service variables are set and no KUBECONFIG, and paths points the loader at the
  // temporary files in place of the usual mounted ones.
  auto inCluster =
      LoadConfig({envOf({{"KUBERNETES_SERVICE_HOST", "127.0.0.1"}, {"KUBERNETES_SERVICE_PORT", port}}), paths});
  ASSERT_TRUE(inCluster.ok()) << inCluster.error().message();
  EXPECT_EQ(inCluster->namespace_, *ns);
  expectForbidden(*inCluster, "in-cluster");
}

TEST(ClientE2E, TypedPodWithTheModel) {
  using kube::api::corev1::Pod;
  using kube::api::corev1::PodList;
  auto ns = Cluster().CreateNamespace("typed");
  ASSERT_TRUE(ns.ok());
  auto client = adminClient();
  Pod pod;
  pod.metadata.name = "p";
  pod.metadata.namespace_ = *ns;
  pod.metadata.labels["app"] = "typed";
  pod.spec.containers.emplace_back();
  pod.spec.containers[0].name = "c";
  pod.spec.containers[0].image = "busybox:1.36";
  // Create writes the server's answer back into pod, which is how the uid and the defaults checked
  // next get there.
  ASSERT_FALSE(Create(*client, pod));
  EXPECT_FALSE(pod.metadata.uid.empty());
  EXPECT_FALSE(pod.spec.containers[0].terminationMessagePath.empty());  // server defaults

  // Taken after the create, so it already holds the server's defaults and the patch covers only
  // the image.
  Pod before = pod;
  pod.spec.containers[0].image = "busybox:1.37";
  ASSERT_FALSE(MergePatchFrom(*client, pod, before));
  EXPECT_EQ(pod.spec.containers[0].image, "busybox:1.37");
  EXPECT_NE(pod.metadata.resourceVersion, before.metadata.resourceVersion);
  before.metadata.labels["stale"] = "yes";
  // before still has the resourceVersion from ahead of the patch, so a full update with it must
  // conflict. pod is not involved and stays current.
  EXPECT_TRUE(IsConflict(Update(*client, before)));

  pod.status.phase = "Running";
  // Works without another read because the patch above left pod with the latest resourceVersion.
  ASSERT_FALSE(UpdateStatus(*client, pod));
  EXPECT_EQ(pod.status.phase, "Running");

  PodList list;
  ListOptions o;
  o.labelSelector = "app=typed";
  ASSERT_FALSE(List<Pod>(*client, *ns, list, o));
  // The label picks out the one pod made here, and its phase shows that the status update was
  // really stored.
  ASSERT_EQ(list.items.size(), 1u);
  EXPECT_EQ(list.items[0].status.phase, "Running");

  DeleteOptions now;
  now.gracePeriodSeconds = 0;
  ASSERT_FALSE(Delete(*client, pod, now));
  Pod gone;
  EXPECT_TRUE(IsNotFound(Get(*client, *ns, "p", gone)));
}

}  // namespace
}  // namespace kube::client
