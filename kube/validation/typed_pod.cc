/*
 * Runs the Pod defaults, the conversion and the creation rules on typed pods. A whole pod is
 * defaulted and converted, on a copy or in place, and then read by the rules through nodes. A
 * separate metadata and spec are instead read through tables of operations that answer as if those
 * steps had been applied, with a copy only where the tables cannot do so. Both paths must agree,
 * so a default changed in ApplyPodDefaults, defaultContainer or ConvertPodToInternal has to change
 * in the view's member functions too.
 */
#include "kube/validation/typed_pod.h"

#include <array>
#include <string_view>
#include <vector>

#include "kube/validation/internal/node.h"
#include "kube/validation/pod.h"
#include "kube/validation/pod/rules.h"

namespace kube::validation {
namespace {

namespace corev1 = kube::api::corev1;

// Sets the same three defaults that containerMember answers. Values already present are kept, so a
// second run changes nothing.
void defaultContainer(corev1::Container& c) {
  if (c.imagePullPolicy.empty()) c.imagePullPolicy = ImageIsLatest(c.image) ? "Always" : "IfNotPresent";
  if (c.terminationMessagePath.empty()) c.terminationMessagePath = "/dev/termination-log";
  if (c.terminationMessagePolicy.empty()) c.terminationMessagePolicy = "File";
}

// The init-container annotations the conversion drops.
constexpr std::array<std::string_view, 4> kLegacyInitAnnotations = {
    "pod.beta.kubernetes.io/init-containers", "pod.alpha.kubernetes.io/init-containers",
    "pod.beta.kubernetes.io/init-container-statuses", "pod.alpha.kubernetes.io/init-container-statuses"};

// A defaulted and converted Pod made of a metadata's name, namespace, labels and annotations
// and of a spec, shown to the rules without copying or writing either: the views below answer
// the members the defaults and the conversion would set, and pass every other question to the
// value itself. They cover every pod but those whose hostNetwork defaults a host port or whose
// annotations the conversion drops (see viewable), which are judged on a copy.
namespace view {

using internal::Node;
using internal::NodeOps;
using internal::Nodes;
using internal::Scratch;

// Static storage keeps these values alive for any node that refers to them.
const std::string kAlways = "Always";
const std::string kIfNotPresent = "IfNotPresent";
const std::string kTerminationLog = "/dev/termination-log";
const std::string kFile = "File";
const std::string kClusterFirst = "ClusterFirst";
const std::string kDefaultScheduler = "default-scheduler";
const corev1::PodSecurityContext kNoSecurityContext{};
const std::int64_t kGracePeriodSeconds = 30;

// Asks the type's own table rather than the overriding one, so an override can fall back to it
// without calling itself.
template <typename T>
Node real(const T& v, std::string_view key, Scratch* s) {
  return internal::OpsOf<T>()->member(&v, key, s);
}

// Copies the type's table and swaps the member lookup alone; the other operations still describe
// the stored value.
template <typename T>
NodeOps withMember(Node (*member)(const void*, std::string_view, Scratch*)) {
  NodeOps o = *internal::OpsOf<T>();
  o.member = member;
  return o;
}

// Only an empty field is answered with a default. A container with image "nginx:1.0" and no pull
// policy reads as IfNotPresent.
Node containerMember(const void* p, std::string_view key, Scratch* s) {
  const auto& c = *static_cast<const corev1::Container*>(p);
  if (key == "imagePullPolicy" && c.imagePullPolicy.empty())
    return Node::Of(ImageIsLatest(c.image) ? kAlways : kIfNotPresent, s);
  if (key == "terminationMessagePath" && c.terminationMessagePath.empty()) return Node::Of(kTerminationLog, s);
  if (key == "terminationMessagePolicy" && c.terminationMessagePolicy.empty()) return Node::Of(kFile, s);
  return real(c, key, s);
}
const NodeOps kContainer = withMember<corev1::Container>(&containerMember);

using Containers = decltype(corev1::PodSpec::containers);
// Changes only how elements are listed, so that each container's node carries kContainer and with
// it the defaults. The nodes point into the list, which must stay alive and unchanged while they
// are in use.
NodeOps containersOps() {
  NodeOps o = *internal::OpsOf<Containers>();
  o.elements = [](const void* p, Scratch* s, Nodes& out) {
    const auto& list = *static_cast<const Containers*>(p);
    out.reserve(list.size());
    for (const auto& c : list) out.push_back(Node::WithOps(&c, &kContainer, s));
  };
  return o;
}
const NodeOps kContainers = containersOps();

Node specMember(const void* p, std::string_view key, Scratch* s) {
  const auto& spec = *static_cast<const corev1::PodSpec*>(p);
  if (key == "containers" || key == "initContainers") {
    // An absent list is passed on as the model reports it; only a present one is wrapped so that
    // its containers show their defaults.
    Node n = real(spec, key, s);
    if (!n.Has()) return n;
    return Node::WithOps(key == "containers" ? &spec.containers : &spec.initContainers, &kContainers, s);
  }
  if (key == "dnsPolicy" && spec.dnsPolicy.empty()) return Node::Of(kClusterFirst, s);
  if (key == "restartPolicy" && spec.restartPolicy.empty()) return Node::Of(kAlways, s);
  // Matches the empty context that ApplyPodDefaults creates with emplace().
  if (key == "securityContext" && !spec.securityContext.has_value()) return Node::Of(kNoSecurityContext, s);
  if (key == "terminationGracePeriodSeconds" && !spec.terminationGracePeriodSeconds.has_value()) {
    return Node::Of(kGracePeriodSeconds, s);
  }
  if (key == "schedulerName" && spec.schedulerName.empty()) return Node::Of(kDefaultScheduler, s);
  // The conversion done as a read: with serviceAccount "sa" and no serviceAccountName, both keys
  // answer "sa", just as both fields would hold it after ConvertPodToInternal.
  if (key == "serviceAccountName" && spec.serviceAccountName.empty() && !spec.serviceAccount.empty()) {
    return real(spec, "serviceAccount", s);
  }
  return real(spec, key, s);
}
const NodeOps kSpec = withMember<corev1::PodSpec>(&specMember);

// The metadata members the pod is made of.
bool kept(std::string_view key) {
  return key == "name" || key == "namespace" || key == "labels" || key == "annotations";
}

// Filters the model's listing with the same test the lookup uses, so the two agree on which
// members exist.
void metaMembers(const void* p, Scratch* s, std::vector<std::pair<std::string, Node>>& out) {
  internal::OpsOf<kube::api::metav1::ObjectMeta>()->members(p, s, out);
  std::erase_if(out, [](const auto& m) { return !kept(m.first); });
}

NodeOps metaOps() {
  NodeOps o = *internal::OpsOf<kube::api::metav1::ObjectMeta>();
  o.member = [](const void* p, std::string_view key, Scratch* s) {
    return kept(key) ? real(*static_cast<const kube::api::metav1::ObjectMeta*>(p), key, s) : Node();
  };
  o.members = &metaMembers;
  // Counts the filtered listing, because the model's own size could include members hidden here.
  o.size = [](const void* p, Scratch* s) {
    std::vector<std::pair<std::string, Node>> out;
    metaMembers(p, s, out);
    return out.size();
  };
  return o;
}
const NodeOps kMeta = metaOps();

// Borrows both values, which must outlive the nodes built on it.
struct Pod {
  const kube::api::metav1::ObjectMeta* meta;
  const corev1::PodSpec* spec;
};

void podMembers(const void* p, Scratch* s, std::vector<std::pair<std::string, Node>>& out) {
  const auto& pod = *static_cast<const Pod*>(p);
  out.emplace_back("metadata", Node::WithOps(pod.meta, &kMeta, s));
  out.emplace_back("spec", Node::WithOps(pod.spec, &kSpec, s));
}

// Lookup, size and listing have to agree on the same two members. apiVersion, kind and status do
// not exist in this view, and the copy made in ValidateNewPod leaves them unset as well.
const NodeOps kPod{
    .kind = NodeOps::Kind::kRecord,
    .member =
        [](const void* p, std::string_view key, Scratch* s) {
          const auto& pod = *static_cast<const Pod*>(p);
          if (key == "metadata") return Node::WithOps(pod.meta, &kMeta, s);
          if (key == "spec") return Node::WithOps(pod.spec, &kSpec, s);
          return Node();
        },
    .size = [](const void*, Scratch*) -> std::size_t { return 2; },
    .members = &podMembers,
};

// Whether the views show this pod as its defaulted and converted copy would read.
bool viewable(const kube::api::metav1::ObjectMeta& meta, const corev1::PodSpec& spec) {
  for (std::string_view key : kLegacyInitAnnotations) {
    if (meta.annotations.contains(key)) return false;
  }
  // Without host networking no host port is defaulted, so the ports need no further look.
  if (!spec.hostNetwork) return true;
  for (const auto* list : {&spec.containers, &spec.initContainers}) {
    for (const auto& c : *list) {
      for (const auto& port : c.ports) {
        // This port would take its containerPort as host port, a default the views do not answer,
        // so a single one sends the whole pod to the copy.
        if (port.hostPort == 0) return false;
      }
    }
  }
  return true;
}

}  // namespace view

}  // namespace

// The same defaults as ApplyPodDefaults(boost::json::value&), on the typed form.
kelp::Error ApplyPodDefaults(corev1::Pod& pod) {
  corev1::PodSpec& spec = pod.spec;
  if (spec.dnsPolicy.empty()) spec.dnsPolicy = "ClusterFirst";
  if (spec.restartPolicy.empty()) spec.restartPolicy = "Always";
  // With host networking, containerPort 8080 and hostPort 0 become hostPort 8080; a host port
  // already set is kept.
  if (spec.hostNetwork) {
    for (auto* list : {&spec.containers, &spec.initContainers}) {
      for (auto& c : *list) {
        for (auto& port : c.ports) {
          if (port.hostPort == 0) port.hostPort = port.containerPort;
        }
      }
    }
  }
  if (!spec.securityContext.has_value()) spec.securityContext.emplace();
  if (!spec.terminationGracePeriodSeconds.has_value()) spec.terminationGracePeriodSeconds = 30;
  if (spec.schedulerName.empty()) spec.schedulerName = "default-scheduler";
  for (auto* list : {&spec.containers, &spec.initContainers}) {
    for (auto& c : *list) defaultContainer(c);
  }
  return {};
}

kelp::Error ConvertPodToInternal(corev1::Pod& pod) {
  for (std::string_view key : kLegacyInitAnnotations) pod.metadata.annotations.erase(key);
  // A serviceAccountName already set wins, and serviceAccount itself keeps its value.
  if (pod.spec.serviceAccountName.empty() && !pod.spec.serviceAccount.empty()) {
    pod.spec.serviceAccountName = pod.spec.serviceAccount;
  }
  return {};
}

field::ErrorList ValidatePodCreate(const corev1::Pod& pod) {
  // Backs the nodes built for this call, so it has to live until ValidatePod returns.
  internal::Scratch scratch;
  return pod::ValidatePod(internal::Node::Of(pod, scratch));
}

field::ErrorList ValidateNewPod(const corev1::Pod& pod) {
  // The creation rules do not read the status: it is not copied.
  corev1::Pod p;
  p.apiVersion = pod.apiVersion;
  p.kind = pod.kind;
  p.metadata = pod.metadata;
  p.spec = pod.spec;
  return ValidateNewPodInPlace(p);
}

field::ErrorList ValidateNewPod(const kube::api::metav1::ObjectMeta& meta, const corev1::PodSpec& spec) {
  if (!view::viewable(meta, spec)) {
    corev1::Pod p;
    // Copies just the members that kept lets through, so the copy and the view present the same
    // metadata to the rules.
    p.metadata.name = meta.name;
    p.metadata.namespace_ = meta.namespace_;
    p.metadata.labels = meta.labels;
    p.metadata.annotations = meta.annotations;
    p.spec = spec;
    return ValidateNewPodInPlace(p);
  }
  // Holds only pointers to the caller's values; this struct and the scratch both stay alive
  // through the ValidatePod call that reads them.
  const view::Pod pod{&meta, &spec};
  internal::Scratch scratch;
  return pod::ValidatePod(internal::Node::WithOps(&pod, &view::kPod, &scratch));
}

// Both steps return an empty error in every case, so their results are dropped. They must come
// before the rules, which see only what is stored in pod.
field::ErrorList ValidateNewPodInPlace(corev1::Pod& pod) {
  (void)ApplyPodDefaults(pod);
  (void)ConvertPodToInternal(pod);
  return ValidatePodCreate(pod);
}

}  // namespace kube::validation
