// The Pod tools of the change detection: the view of the fields that are changed in place on a
// running Pod, and the merge configuration for Pods.
#pragma once

#include "kube/api/corev1.h"
#include "kube/api/merge_options.h"
#include "kube/api/metav1.h"

namespace kube::api {

// A new Pod in which only these fields of the source are set (all copies, nothing shared):
//   metadata.annotations, metadata.labels: when the source has at least one entry;
//   metadata.ownerReferences: when the source has any, a present list (possibly empty) of the
//     references that are not controller references, in order;
//   spec.containers, spec.initContainers: when the source has any, the same number of elements,
//     each with only its name and image;
//   spec.activeDeadlineSeconds: when the source sets it.
corev1::Pod getPodChangableFields(const metav1::ObjectMeta& meta, const corev1::PodSpec& spec);

// The merge configuration for Pods: overwrite, ignore empty source values, records with internal
// state merged whole, and the keyed lists: Container, EnvVar, ContainerPort, VolumeMount, Volume
// by name; DownwardAPIVolumeFile by path; LocalObjectReference by name; Toleration by key;
// NodeSelectorTerm by matchFields; NodeSelectorRequirement and LabelSelectorRequirement by key;
// PodAffinityTerm by labelSelector; WeightedPodAffinityTerm by podAffinityTerm; HostAlias by ip;
// OwnerReference by kind.
MergeOptions PodMergeOptions();

}  // namespace kube::api
