// The Pod defaults, conversion and creation rules of pod.h for typed Pods (kube/api).
//
//   kube::api::corev1::Pod pod = ...;
//   field::ErrorList errs = ValidateNewPod(pod);  // defaults, conversion, creation rules
//
// The typed pod is judged as its JSON form would be (the rules read it through
// internal::Node), without encoding it.
#pragma once

#include "base/error/error.h"
#include "kube/api/corev1.h"
#include "kube/validation/field/error.h"

namespace kube::validation {

// Applies the pod spec and container defaults of ApplyPodDefaults(boost::json::value&). Never
// fails.
kelp::Error ApplyPodDefaults(kube::api::corev1::Pod& pod);

// Drops the legacy init-container annotations and maps the deprecated serviceAccount onto an
// empty serviceAccountName, as ConvertPodToInternal(boost::json::value&) does. Never fails.
kelp::Error ConvertPodToInternal(kube::api::corev1::Pod& pod);

// The creation rules on an already defaulted and converted pod.
field::ErrorList ValidatePodCreate(const kube::api::corev1::Pod& pod);

// Defaults, conversion and the creation rules, in that order, on a copy of pod.
field::ErrorList ValidateNewPod(const kube::api::corev1::Pod& pod);

// The same for the Pod made of meta's name, namespace, labels and annotations and of spec,
// judged where they are: neither is copied nor written.
field::ErrorList ValidateNewPod(const kube::api::metav1::ObjectMeta& meta, const kube::api::corev1::PodSpec& spec);

// The same on pod itself, which is left defaulted and converted.
field::ErrorList ValidateNewPodInPlace(kube::api::corev1::Pod& pod);

}  // namespace kube::validation
