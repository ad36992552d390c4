/*
 * Builds a cut-down copy of a Pod, and the options for merging Pods. The copy starts as a default
 * Pod and is filled member by member, so whatever is not assigned here stays null, unset or empty.
 * The two functions share no state and can be called in any order.
 */
#include "kube/api/pod_fields.h"

namespace kube::api {
namespace {

// Returns the default list, which is null, for a source that is null or present but empty.
List<corev1::Container> namesAndImages(const List<corev1::Container>& containers) {
  List<corev1::Container> out;
  if (containers.empty()) return out;
  out.reserve(containers.size());
  for (const auto& c : containers) {
    auto& view = out.emplace_back();
    view.name = c.name;
    view.image = c.image;
  }
  return out;
}

}  // namespace

corev1::Pod getPodChangableFields(const metav1::ObjectMeta& meta, const corev1::PodSpec& spec) {
  corev1::Pod pod;
  if (!meta.annotations.empty()) pod.metadata.annotations = meta.annotations;
  if (!meta.labels.empty()) pod.metadata.labels = meta.labels;
  if (!meta.ownerReferences.empty()) {
    // Made present before the filter runs, so that dropping every reference still leaves an empty
    // list, not a null one.
    pod.metadata.ownerReferences = List<metav1::OwnerReference>::Empty();
    for (const auto& ref : meta.ownerReferences) {
      // An unset controller counts as false: of references with true, unset and false, the last
      // two are kept.
      if (!ref.controller.value_or(false)) pod.metadata.ownerReferences.push_back(ref);
    }
  }
  pod.spec.containers = namesAndImages(spec.containers);
  pod.spec.initContainers = namesAndImages(spec.initContainers);
  pod.spec.activeDeadlineSeconds = spec.activeDeadlineSeconds;
  return pod;
}

MergeOptions PodMergeOptions() {
  // Built anew on each call and returned by value, so a caller may adjust its own options.
  MergeOptions o;
  o.overwrite = true;
  o.ignoreEmpty = true;
  o.errorOnInternalFields = false;
  o.WithKeyedList<corev1::Container>("name", "Container")
      .WithKeyedList<corev1::EnvVar>("name", "EnvVar")
      .WithKeyedList<corev1::ContainerPort>("name", "ContainerPort")
      .WithKeyedList<corev1::VolumeMount>("name", "VolumeMount")
      .WithKeyedList<corev1::Volume>("name", "Volume")
      .WithKeyedList<corev1::DownwardAPIVolumeFile>("path", "DownwardAPIVolumeFile")
      .WithKeyedList<corev1::LocalObjectReference>("name", "LocalObjectReference")
      .WithKeyedList<corev1::Toleration>("key", "Toleration")
      .WithKeyedList<corev1::NodeSelectorTerm>("matchFields", "NodeSelectorTerm")
      .WithKeyedList<corev1::NodeSelectorRequirement>("key", "NodeSelectorRequirement")
      .WithKeyedList<metav1::LabelSelectorRequirement>("key", "LabelSelectorRequirement")
      .WithKeyedList<corev1::PodAffinityTerm>("labelSelector", "PodAffinityTerm")
      .WithKeyedList<corev1::WeightedPodAffinityTerm>("podAffinityTerm", "WeightedPodAffinityTerm")
      .WithKeyedList<corev1::HostAlias>("ip", "HostAlias")
      .WithKeyedList<metav1::OwnerReference>("kind", "OwnerReference");
  return o;
}

}  // namespace kube::api
