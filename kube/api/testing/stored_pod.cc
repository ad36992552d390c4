/*
 * Turns a client's pod spec into the pod a test expects back from the server. StoredPod copies the
 * spec, nulls its empty collections, fills the spec-level fields, then each container and volume,
 * and last appends the token volume and tolerations and names a node. defaultTo writes only where
 * a value is missing. The token volume and the mount added to each container must carry the same
 * name, so both use kTokenVolume. MakeStorable changes the caller's own spec, while StoredPod
 * leaves its argument alone.
 */
#include "kube/api/testing/stored_pod.h"

#include <string>

namespace kube::api::testing {
namespace {

using corev1::Container;
using corev1::PodSpec;

// Octal, so 420 in decimal, which is how JSON carries it.
constexpr int32_t kFileMode = 0644;
constexpr const char* kTokenVolume = "kube-api-access-x7k2p";

// An optional that is set keeps its value even when that is 0 or false. Both parameters deduce T,
// so for an int64_t field a caller must pass int64_t{30}, not 30.
template <typename T>
void defaultTo(std::optional<T>& v, T value) {
  if (!v) v = value;
}
void defaultTo(std::string& v, const char* value) {
  if (v.empty()) v = value;
}
// A plain number cannot tell unset from zero, so an explicit 0, or false for a bool, is replaced
// too.
template <typename N>
  requires std::is_arithmetic_v<N>
void defaultTo(N& v, N value) {
  if (v == N{}) v = value;
}

void defaultFieldRef(Ptr<corev1::ObjectFieldSelector>& ref) {
  if (ref) defaultTo(ref->apiVersion, "v1");
}

void defaultProbe(Ptr<corev1::Probe>& probe) {
  if (!probe) return;
  defaultTo(probe->timeoutSeconds, 1);
  defaultTo(probe->periodSeconds, 10);
  defaultTo(probe->successThreshold, 1);
  defaultTo(probe->failureThreshold, 3);
  if (probe->httpGet) {
    defaultTo(probe->httpGet->scheme, "HTTP");
    defaultTo(probe->httpGet->path, "/");
  }
}

void defaultHandler(Ptr<corev1::LifecycleHandler>& handler) {
  if (handler && handler->httpGet) defaultTo(handler->httpGet->scheme, "HTTP");
}

// Requests default to the limits they lack.
void defaultRequests(corev1::ResourceRequirements& r) {
  // With limits cpu=1 and memory=1Gi and a request of cpu=500m, only memory=1Gi is added; the cpu
  // request stays at 500m.
  for (const auto& [name, limit] : r.limits) {
    if (r.requests.find(name) == r.requests.end()) r.requests.insert(name, limit);
  }
}

// Call it once per container: a second call would find the defaults already filled in, but would
// append the token mount again.
void defaultContainer(Container& c, bool hostNetwork) {
  if (c.imagePullPolicy.empty()) {
    const bool latest = c.image.find(':') == std::string::npos || c.image.ends_with(":latest");
    c.imagePullPolicy = latest ? "Always" : "IfNotPresent";
  }
  defaultTo(c.terminationMessagePath, "/dev/termination-log");
  defaultTo(c.terminationMessagePolicy, "File");
  for (auto& port : c.ports) {
    defaultTo(port.protocol, "TCP");
    // On the host network a containerPort of 8080 with no hostPort gives hostPort 8080; otherwise
    // hostPort is left as it was.
    if (hostNetwork) defaultTo(port.hostPort, port.containerPort);
  }
  for (auto& env : c.env) {
    if (env.valueFrom) defaultFieldRef(env.valueFrom->fieldRef);
  }
  defaultProbe(c.livenessProbe);
  defaultProbe(c.readinessProbe);
  defaultProbe(c.startupProbe);
  if (c.lifecycle) {
    defaultHandler(c.lifecycle->postStart);
    defaultHandler(c.lifecycle->preStop);
  }
  defaultRequests(c.resources);
  c.volumeMounts.push_back(
      {.name = kTokenVolume, .readOnly = true, .mountPath = "/var/run/secrets/kubernetes.io/serviceaccount"});
}

void defaultVolume(corev1::Volume& v) {
  if (v.secret) defaultTo(v.secret->defaultMode, kFileMode);
  if (v.configMap) defaultTo(v.configMap->defaultMode, kFileMode);
  if (v.downwardAPI) {
    defaultTo(v.downwardAPI->defaultMode, kFileMode);
    for (auto& item : v.downwardAPI->items) defaultFieldRef(item.fieldRef);
  }
  if (v.projected) {
    defaultTo(v.projected->defaultMode, kFileMode);
    for (auto& source : v.projected->sources) {
      if (source.serviceAccountToken) defaultTo(source.serviceAccountToken->expirationSeconds, int64_t{3600});
      if (source.downwardAPI) {
        for (auto& item : source.downwardAPI->items) defaultFieldRef(item.fieldRef);
      }
    }
  }
  if (v.hostPath) defaultTo(v.hostPath->type, std::string());
  if (v.image && v.image->pullPolicy.empty()) {
    const std::string& ref = v.image->reference;
    v.image->pullPolicy = ref.find(':') == std::string::npos || ref.ends_with(":latest") ? "Always" : "IfNotPresent";
  }
  if (v.iscsi) defaultTo(v.iscsi->iscsiInterface, "default");
  if (v.rbd) {
    defaultTo(v.rbd->pool, "rbd");
    defaultTo(v.rbd->user, "admin");
    defaultTo(v.rbd->keyring, "/etc/ceph/keyring");
  }
  if (!v.hostPath && !v.emptyDir && !v.secret && !v.configMap && !v.downwardAPI && !v.projected &&
      !v.persistentVolumeClaim && !v.nfs && !v.iscsi && !v.rbd && !v.gcePersistentDisk && !v.awsElasticBlockStore &&
      !v.gitRepo && !v.glusterfs && !v.flexVolume && !v.cinder && !v.cephfs) {
    // A volume without a source is an empty directory.
    v.emptyDir.emplace();
  }
}

corev1::Volume tokenVolume() {
  corev1::Volume v;
  v.name = kTokenVolume;
  auto& projected = v.projected.emplace();
  projected.defaultMode = kFileMode;
  corev1::VolumeProjection token;
  token.serviceAccountToken = corev1::ServiceAccountTokenProjection{.expirationSeconds = 3607, .path = "token"};
  projected.sources.push_back(std::move(token));
  return v;
}

// A toleration with this key counts as present if its effect is NoExecute or empty, since an empty
// effect matches all effects; one for NoSchedule alone does not stop the append.
void addToleration(PodSpec& spec, const char* key) {
  for (const auto& t : spec.tolerations) {
    if (t.key == key && (t.effect.empty() || t.effect == "NoExecute")) return;
  }
  spec.tolerations.push_back({.key = key, .operator_ = "Exists", .effect = "NoExecute", .tolerationSeconds = 300});
}

}  // namespace

void MakeStorable(PodSpec& spec) {
  // Acts only when both are set: name "a" with account "b" becomes "a" in both. A spec with just
  // one of them stays as it is, since StoredPod fills in the other.
  if (!spec.serviceAccountName.empty() && !spec.serviceAccount.empty()) spec.serviceAccount = spec.serviceAccountName;
}

corev1::Pod StoredPod(const PodSpec& given) {
  corev1::Pod pod;
  pod.spec = given;
  PodSpec& spec = pod.spec;
  DropEmpty(spec);

  defaultTo(spec.restartPolicy, "Always");
  defaultTo(spec.dnsPolicy, "ClusterFirst");
  defaultTo(spec.schedulerName, "default-scheduler");
  defaultTo(spec.terminationGracePeriodSeconds, int64_t{30});
  defaultTo(spec.enableServiceLinks, true);
  defaultTo(spec.preemptionPolicy, std::string("PreemptLowerPriority"));
  defaultTo(spec.priority, 0);
  if (!spec.securityContext) spec.securityContext.emplace();
  // The deprecated serviceAccount names the account when serviceAccountName does not.
  if (spec.serviceAccountName.empty()) spec.serviceAccountName = spec.serviceAccount;
  // Must follow the fallback above: account "b" alone gives "b" in both fields, and only with
  // neither set do both become "default".
  defaultTo(spec.serviceAccountName, "default");
  spec.serviceAccount = spec.serviceAccountName;

  if (spec.resources) defaultRequests(*spec.resources);
  for (auto& c : spec.initContainers) defaultContainer(c, spec.hostNetwork);
  for (auto& c : spec.containers) defaultContainer(c, spec.hostNetwork);
  for (auto& v : spec.volumes) defaultVolume(v);
  // Appended after the loop because it is built complete and needs no pass through defaultVolume.
  spec.volumes.push_back(tokenVolume());

  addToleration(spec, "node.kubernetes.io/not-ready");
  addToleration(spec, "node.kubernetes.io/unreachable");
  defaultTo(spec.nodeName, "node-1");
  return pod;
}

}  // namespace kube::api::testing
