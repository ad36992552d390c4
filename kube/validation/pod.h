// Kubernetes' treatment of a new Pod: the defaults the API applies to a pod spec and its
// containers, the conversion to the form validation works on, and the rules a Pod must meet
// to be created (Kubernetes 1.23, every optional relaxation off, feature gates at their
// defaults).
//
// Pods are given in their JSON form (apiVersion v1), as the API server receives them:
//
//   boost::json::value pod = boost::json::parse(text);
//   field::ErrorList errs = ValidateNewPod(pod);   // defaults, conversion, validation
//   if (!errs.empty()) return field::ToAggregate(errs);
//
// Maps are checked in ascending key order; Kubernetes walks them in random order, so where a
// pod has several errors inside one map the order of their texts may differ from the API
// server's, never the texts themselves.
#pragma once

#include <boost/json.hpp>

#include "base/error/error.h"
#include "kube/validation/field/error.h"

namespace kube::validation {

// Applies the pod spec defaults (DNS policy, restart policy, host ports under host
// networking, security context, termination grace period, scheduler name) and the container
// defaults (image pull policy, termination message path and policy) to containers and init
// containers of a v1 Pod, and no other defaults. Values that are not JSON objects are left
// alone.
void ApplyPodDefaults(boost::json::value& pod);

// Turns a v1 Pod into the form validation reads: drops the legacy init-container
// annotations and reads the deprecated serviceAccount as serviceAccountName when the latter
// is empty. Fails only when the pod is not a JSON object.
kelp::Error ConvertPodToInternal(boost::json::value& pod);

// The rules for creating a Pod, applied to a converted pod. Never throws; inputs of any size
// or depth are judged in time linear in their size.
field::ErrorList ValidatePodCreate(const boost::json::value& pod);

// Defaults, conversion and the creation rules, in that order, on a copy of pod.
field::ErrorList ValidateNewPod(const boost::json::value& pod);

// The same on pod itself, which is left defaulted and converted. For pods whose nesting is
// already bounded (the typed model's encoding); ValidateNewPod bounds its copy's depth.
field::ErrorList ValidateNewPodInPlace(boost::json::value& pod);

// True when the image reference counts as tagged "latest" (a valid reference with the tag
// latest, or with neither tag nor digest).
bool ImageIsLatest(std::string_view image);

}  // namespace kube::validation
