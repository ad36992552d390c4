// The typed model against a real kube-apiserver: a rich pod (with fields of the current API)
// read back through the typed client and written again must equal what the server sent, and a
// typed update must leave every field of the stored pod in place.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "kube/api/compare.h"
#include "kube/api/corev1.h"
#include "kube/api/json.h"
#include "kube/api/protobuf.h"
#include "kube/api/status_error.h"
#include "kube/client/config_loader.h"
#include "kube/client/rest_client.h"
#include "kube/client/typed.h"
#include "kube/envtest/environment.h"

namespace kube::api {
namespace {

namespace json = boost::json;
using envtest::Cluster;

// Names the resource for the untyped client calls. The typed helpers used below (client::Get,
// Update, List) take no such argument and go by the object type instead.
const client::ResourceInfo kPods{"", "v1", "pods", "Pod", true};

// Many pod fields, among them those added after 1.23 (sidecar restartPolicy, resizePolicy,
// grpc probes, sleep handlers, schedulingGates, matchLabelKeys, ...).
constexpr std::string_view kRichPod = R"({
  "apiVersion": "v1", "kind": "Pod",
  "metadata": {"name": "rich", "labels": {"app": "rich", "tier": "web"},
               "annotations": {"note": "<b>&amp; escaped</b>", "multi": "a\nb"}},
  "spec": {
    "initContainers": [{"name": "sidecar", "image": "registry.example.com/proxy:1",
                        "restartPolicy": "Always"}],
    "containers": [{
      "name": "web", "image": "registry.example.com/web:1.4.2",
      "command": ["/bin/web"], "args": ["--port=8080", "--log-level=info"],
      "workingDir": "/srv",
      "ports": [{"name": "http", "containerPort": 8080, "protocol": "TCP"},
                {"name": "metrics", "containerPort": 9090}],
      "env": [{"name": "MODE", "value": "production"},
              {"name": "POD_NAME", "valueFrom": {"fieldRef": {"fieldPath": "metadata.name"}}},
              {"name": "CPU", "valueFrom": {"resourceFieldRef": {"containerName": "web",
                                            "resource": "limits.cpu", "divisor": "1m"}}},
              {"name": "CFG", "valueFrom": {"configMapKeyRef": {"name": "cfg", "key": "k",
                                            "optional": true}}}],
      "envFrom": [{"prefix": "X_", "secretRef": {"name": "s", "optional": true}}],
      "resources": {"limits": {"cpu": "1500m", "memory": "1.5Gi"},
                    "requests": {"cpu": "0.25", "memory": "256Mi"}},
      "resizePolicy": [{"resourceName": "cpu", "restartPolicy": "NotRequired"}],
      "volumeMounts": [{"name": "config", "mountPath": "/etc/web", "readOnly": true},
                       {"name": "cache", "mountPath": "/cache", "subPath": "web"}],
      "livenessProbe": {"httpGet": {"path": "/healthz", "port": "http",
                                    "httpHeaders": [{"name": "X-Probe", "value": "1"}]},
                        "initialDelaySeconds": 5, "periodSeconds": 10},
      "readinessProbe": {"grpc": {"port": 9090}, "timeoutSeconds": 2},
      "startupProbe": {"exec": {"command": ["true"]}, "failureThreshold": 30},
      "lifecycle": {"preStop": {"sleep": {"seconds": 5}},
                    "postStart": {"tcpSocket": {"port": 8080}}},
      "securityContext": {"capabilities": {"drop": ["ALL"], "add": ["NET_BIND_SERVICE"]},
                          "runAsNonRoot": true, "readOnlyRootFilesystem": true,
                          "allowPrivilegeEscalation": false,
                          "seccompProfile": {"type": "RuntimeDefault"}},
      "stdin": false, "tty": false
    }],
    "volumes": [
      {"name": "config", "configMap": {"name": "cfg", "items": [{"key": "a", "path": "a.yaml",
                                                                 "mode": 420}],
                                       "defaultMode": 292, "optional": true}},
      {"name": "cache", "emptyDir": {"medium": "Memory", "sizeLimit": "256Mi"}},
      {"name": "secret", "secret": {"secretName": "s", "optional": true}},
      {"name": "info", "downwardAPI": {"items": [{"path": "labels",
                                                  "fieldRef": {"fieldPath": "metadata.labels"}}]}},
      {"name": "host", "hostPath": {"path": "/var/log", "type": "Directory"}}
    ],
    "restartPolicy": "Always", "terminationGracePeriodSeconds": 45,
    "activeDeadlineSeconds": 86400, "dnsPolicy": "None",
    "dnsConfig": {"nameservers": ["10.0.0.10"], "searches": ["svc.cluster.local"],
                  "options": [{"name": "ndots", "value": "2"}, {"name": "edns0"}]},
    "nodeSelector": {"kubernetes.io/os": "linux"},
    "hostAliases": [{"ip": "10.1.2.3", "hostnames": ["db.local", "cache.local"]}],
    "securityContext": {"runAsUser": 1000, "fsGroup": 2000, "supplementalGroups": [3000],
                        "sysctls": [{"name": "net.ipv4.ip_local_port_range", "value": "1024 65000"}]},
    "imagePullSecrets": [{"name": "registry"}],
    "affinity": {
      "nodeAffinity": {"requiredDuringSchedulingIgnoredDuringExecution": {"nodeSelectorTerms": [
        {"matchExpressions": [{"key": "zone", "operator": "In", "values": ["a", "b"]}]}]}},
      "podAntiAffinity": {"preferredDuringSchedulingIgnoredDuringExecution": [{"weight": 100,
        "podAffinityTerm": {"labelSelector": {"matchLabels": {"app": "rich"}},
                            "topologyKey": "kubernetes.io/hostname"}}]}},
    "tolerations": [{"key": "node.kubernetes.io/not-ready", "operator": "Exists",
                     "effect": "NoExecute", "tolerationSeconds": 300}],
    "topologySpreadConstraints": [{"maxSkew": 1, "topologyKey": "zone",
                                   "whenUnsatisfiable": "ScheduleAnyway",
                                   "labelSelector": {"matchLabels": {"app": "rich"}},
                                   "matchLabelKeys": ["pod-template-hash"]}],
    "readinessGates": [{"conditionType": "example.com/ready"}],
    "os": {"name": "linux"},
    "schedulingGates": [{"name": "example.com/quota"}],
    "enableServiceLinks": false, "shareProcessNamespace": true, "hostname": "rich",
    "subdomain": "web", "setHostnameAsFQDN": false
  }
})";

// Builds a client for the test cluster from the kubeconfig that the environment reports. It
// returns null after recording a failure, so each test has to check the pointer before using it.
std::unique_ptr<client::RestClient> adminClient() {
  const std::string kubeconfig = Cluster().kubeconfig();
  // Stands in for the lookup of environment variables: only KUBECONFIG has an answer, so whatever
  // else the loader asks for here is unset, regardless of the shell that runs the test.
  auto cfg = client::LoadConfig({[&](const std::string& name) -> std::optional<std::string> {
    if (name == "KUBECONFIG") return kubeconfig;
    return std::nullopt;
  }});
  // EXPECT with an explicit return, because the ASSERT macros return void and cannot be used in a
  // function that returns a value.
  EXPECT_TRUE(cfg.ok()) << cfg.error().message();
  if (!cfg.ok()) return nullptr;
  auto c = client::RestClient::New(*cfg);
  EXPECT_TRUE(c.ok()) << c.error().message();
  return c.ok() ? *std::move(c) : nullptr;
}

// Creates the pod, reads it once as plain JSON and once through the typed model, and requires both
// to hold the same members. The reference is the server's answer and not kRichPod, since the
// server fills in defaults and rewrites quantities, for instance "0.25" as "250m".
TEST(PodRoundTrip, TypedReadWritesBackWhatTheServerSent) {
  auto ns = Cluster().CreateNamespace("roundtrip");
  ASSERT_TRUE(ns.ok()) << ns.error().message();
  auto c = adminClient();
  ASSERT_TRUE(c);
  json::value pod = json::parse(kRichPod);
  // kRichPod carries no namespace, so it is added for each run. operator[] inserts the missing
  // key, where at would throw.
  pod.at("metadata").as_object()["namespace"] = *ns;
  auto created = c->Create(kPods, *ns, pod);
  ASSERT_TRUE(created.ok()) << created.error().message();

  // This read and the typed one below are separate requests and are compared whole, so the test
  // relies on nothing changing the pod between them.
  auto raw = c->Get(kPods, *ns, "rich");
  ASSERT_TRUE(raw.ok()) << raw.error().message();
  const std::string rawText = json::serialize(*raw);

  // Through the typed client (decoding the parsed answer) and from the text.
  corev1::Pod typed;
  // The typed helpers return an error value that is false on success, hence ASSERT_FALSE here and
  // for Update and List.
  ASSERT_FALSE(client::Get(*c, *ns, "rich", typed));
  // Compares parsed values, not text, so the order of members does not matter, while a member that
  // is missing, added or written differently still fails. Quantities have to come out in the
  // server's canonical spelling for this to hold.
  EXPECT_EQ(json::parse(Encode(typed)), *raw) << "server: " << rawText << "\ntyped: " << Encode(typed);
  // Decoding from text is a second way into the model, next to the parsed answer used by the typed
  // read. Both must give equal objects and the same JSON.
  auto fromText = Decode<corev1::Pod>(rawText);
  ASSERT_TRUE(fromText.ok()) << fromText.error().message();
  EXPECT_EQ(*fromText, typed);
  EXPECT_EQ(json::parse(Encode(*fromText)), *raw);
  // The model knows every member the server sends.
  EXPECT_EQ(typed.spec.schedulingGates.at(0).name, "example.com/quota");
  // Looks at spec and status themselves, not at the records nested inside them; the encoded part
  // is printed on failure.
  EXPECT_TRUE(typed.spec.unknownFields_.empty()) << Encode(typed.spec);
  EXPECT_TRUE(typed.status.unknownFields_.empty()) << Encode(typed.status);

  // A typed update keeps every field in place.
  typed.metadata.labels["touched"] = "yes";
  // Sends back the whole object as it was read, with one label added, so a field lost in decoding
  // or encoding would disappear from the stored pod.
  ASSERT_FALSE(client::Update(*c, typed));
  auto after = c->Get(kPods, *ns, "rich");
  ASSERT_TRUE(after.ok()) << after.error().message();
  // Spec and status must be exactly as before the update. Metadata is left out of this comparison
  // because the write itself changes it, so only the new label is looked up there.
  EXPECT_EQ(after->at("spec"), raw->at("spec"));
  EXPECT_EQ(after->at("status"), raw->at("status"));
  EXPECT_EQ(after->at("metadata").at("labels").at("touched"), "yes");
  // Covers the complete object, including the resourceVersion that the server changes on a write.
  // It therefore holds only if Update has put the server's answer back into typed.
  EXPECT_EQ(json::parse(Encode(typed)), *after);
}

// The server's protobuf list of pods decodes to what its JSON list decodes to, and its protobuf
// failure answers keep their kind.
TEST(PodRoundTrip, ProtobufListDecodesAsItsJSON) {
  // A namespace for this test alone, so that the lists below hold exactly the pods created here.
  auto ns = Cluster().CreateNamespace("protobuf");
  ASSERT_TRUE(ns.ok()) << ns.error().message();
  auto c = adminClient();
  ASSERT_TRUE(c);
  json::value pod = json::parse(kRichPod);
  pod.at("metadata").as_object()["namespace"] = *ns;
  ASSERT_TRUE(c->Create(kPods, *ns, pod).ok());
  // Reuses the same JSON for a second pod under another name and without init containers, so the
  // list has two items of different shape.
  pod.at("metadata").as_object()["name"] = "plain";
  pod.at("spec").as_object().erase("initContainers");
  ASSERT_TRUE(c->Create(kPods, *ns, pod).ok());

  auto proto = c->ListRaw(kPods, *ns, {}, client::kProtobufOrJSON);
  ASSERT_TRUE(proto.ok()) << proto.error().message();
  // Confirms that the server really answered in protobuf. The request also accepts JSON, and a
  // JSON body would make the decoding and the size comparison below meaningless.
  EXPECT_EQ(proto->contentType, client::kProtobufMediaType);
  auto text = c->ListRaw(kPods, *ns, {}, client::kJSONMediaType);
  ASSERT_TRUE(text.ok()) << text.error().message();
  EXPECT_EQ(text->contentType, client::kJSONMediaType);

  auto fromProto = DecodeProtoObject<corev1::PodList>(proto->body);
  ASSERT_TRUE(fromProto.ok()) << fromProto.error().message();
  auto fromJSON = Decode<corev1::PodList>(text->body);
  ASSERT_TRUE(fromJSON.ok()) << fromJSON.error().message();
  // Two empty lists would compare equal as well, so the count is pinned before the contents are
  // compared.
  ASSERT_EQ(fromProto->items.size(), 2u);
  // The resourceVersion of a list reflects the state of the store at the time of the read, so
  // writes elsewhere in the cluster can move it while the pods stay the same. It is aligned here
  // so that only real decoding differences remain.
  fromProto->metadata.resourceVersion = fromJSON->metadata.resourceVersion;  // two reads
  // Matching against IsEmpty, and not testing a flag, makes a failure print the differences found.
  EXPECT_THAT(CompareAll(*fromProto, *fromJSON), ::testing::IsEmpty());
  EXPECT_LT(proto->body.size(), text->body.size());

  // A resource the server does not serve, requested with the same protobuf preference, so that the
  // failure goes through the same path as the list above.
  const client::ResourceInfo missing{"", "v1", "nosuchthings", "NoSuchThing", true};
  auto notFound = c->ListRaw(missing, *ns, {}, client::kProtobufOrJSON);
  ASSERT_FALSE(notFound.ok());
  EXPECT_TRUE(client::IsNotFound(notFound.error())) << notFound.error().message();
}

// A watch of pods in protobuf frames gives the events a JSON watch gives, with equal objects.
TEST(PodRoundTrip, ProtobufWatchDecodesAsItsJSON) {
  auto ns = Cluster().CreateNamespace("watch");
  ASSERT_TRUE(ns.ok()) << ns.error().message();
  auto c = adminClient();
  ASSERT_TRUE(c);
  // Taken before any pod exists, to get the resourceVersion from which both watches start. All
  // changes are made before the first watch opens; each watch then replays the same history, and
  // no timing between writer and watcher is involved.
  corev1::PodList before;
  ASSERT_FALSE(client::List<corev1::Pod>(*c, *ns, before));
  json::value pod = json::parse(kRichPod);
  pod.at("metadata").as_object()["namespace"] = *ns;
  ASSERT_TRUE(c->Create(kPods, *ns, pod).ok());
  // Changes a label so that the history has at least one MODIFIED event between creation and
  // deletion.
  ASSERT_TRUE(
      c->Patch(kPods, *ns, "rich", "application/merge-patch+json", R"({"metadata":{"labels":{"touched":"yes"}}})")
          .ok());
  client::DeleteOptions now;
  // The pod asks for 45 seconds of grace, longer than the watches run. With zero the deletion does
  // not wait for that period, and the DELETED event is there to be replayed.
  now.gracePeriodSeconds = 0;
  ASSERT_TRUE(c->Delete(kPods, *ns, "rich", now).ok());

  client::ListOptions from;
  from.resourceVersion = before.metadata.resourceVersion;
  from.timeoutSeconds = 30;  // the watches end at the DELETED event
  using Seen = std::vector<std::pair<std::string, corev1::Pod>>;
  Seen fromProto;
  // Counts events that carried a protobuf body. It is compared with the number of decoded events
  // below, to show that no event arrived in another form.
  size_t frames = 0;
  // Returning false from the callback ends the watch. That happens at the DELETED event, or at
  // once when an object does not decode; in the latter case the EXPECT has already recorded the
  // failure.
  kelp::Error err = c->WatchRaw(kPods, *ns, from, client::kProtobufWatchOrJSON, [&](client::RawWatchEvent&& e) {
    if (!e.protobuf.empty()) ++frames;
    auto p = DecodeProtoObject<corev1::Pod>(e.protobuf);
    EXPECT_TRUE(p.ok()) << p.error().message();
    if (!p.ok()) return false;
    std::string type(kube::api::WatchEventTypeName(e.type));
    fromProto.emplace_back(type, *std::move(p));
    return e.type != kube::api::WatchEventType::kDeleted;
  });
  ASSERT_FALSE(err) << err.message();
  Seen fromJSON;
  // Starts from the same options as the protobuf watch, so it sees the same events again, this
  // time with each object as a JSON value.
  err = c->Watch(kPods, *ns, from, [&](client::WatchEvent&& e) {
    auto p = DecodeValue<corev1::Pod>(e.object);
    EXPECT_TRUE(p.ok()) << p.error().message();
    if (!p.ok()) return false;
    fromJSON.emplace_back(std::string(kube::api::WatchEventTypeName(e.type)), *std::move(p));
    return e.type != kube::api::WatchEventType::kDeleted;
  });
  ASSERT_FALSE(err) << err.message();

  EXPECT_EQ(frames, fromProto.size());
  // Has to stop the test on a mismatch, because the loop below indexes both lists by the length of
  // the first.
  ASSERT_EQ(fromProto.size(), fromJSON.size());
  // A lower bound and not an exact count, since the server may report further MODIFIED events. It
  // also makes front and back valid below.
  ASSERT_GE(fromProto.size(), 3u);  // ADDED, MODIFIED..., DELETED
  // Events are compared position by position, so both watches must agree on their order as well as
  // on types and objects.
  for (size_t i = 0; i < fromProto.size(); ++i) {
    EXPECT_EQ(fromProto[i].first, fromJSON[i].first) << i;
    EXPECT_THAT(CompareAll(fromProto[i].second, fromJSON[i].second), ::testing::IsEmpty()) << i;
  }
  EXPECT_EQ(fromProto.front().first, "ADDED");
  EXPECT_EQ(fromProto.back().first, "DELETED");
}

}  // namespace
}  // namespace kube::api
