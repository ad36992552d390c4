// Rule functions shared by the parts of the Pod creation rules. Each takes a view (Node) of
// the value it checks and the path it lives at, and returns the errors in Kubernetes' order.
#pragma once

#include <initializer_list>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "kube/validation/field/error.h"
#include "kube/validation/internal/node.h"

namespace kube::validation::pod {

using field::ErrorList;
using field::Path;
using internal::Node;

// Valid volumes by name (those without errors), for mounts and devices.
using VolumeMap = std::map<std::string, Node>;

ErrorList ValidateVolumes(Node volumes, std::string_view podName, const Path& path, VolumeMap& valid);
ErrorList ValidateContainers(Node containers, const VolumeMap& volumes, const Path& path, bool init);
ErrorList ValidateContainerList(const internal::Nodes& containers, const VolumeMap& volumes, const Path& path,
                                bool init);
ErrorList ValidateInitContainers(Node inits, Node containers, const VolumeMap& volumes, const Path& path);
ErrorList ValidateEphemeralContainers(Node ephemerals, Node containers, Node inits, const VolumeMap& volumes,
                                      const Path& path);
ErrorList ValidateContainersOnlyForPod(Node containers, const Path& path);
ErrorList ValidateContainerListOnlyForPod(const internal::Nodes& containers, const Path& path);
ErrorList ValidateResourceRequirements(Node requirements, const Path& path);
ErrorList ValidateResourceRequirements(Node limits, Node requests, const Path& path);
ErrorList ValidateContainerSecurityContext(Node sc, const Path& path);
ErrorList ValidatePodSecurityContext(Node spec, const Path& specPath);
ErrorList ValidateSeccompProfileField(Node sp, const Path& path);
ErrorList ValidateWindowsOptions(Node options, const Path& path);
ErrorList ValidateTolerations(Node tolerations, const Path& path);
ErrorList ValidateAffinity(Node affinity, const Path& path);
ErrorList ValidateLabelSelector(Node selector, const Path& path);
ErrorList ValidatePodSpec(Node spec, std::string_view podName, const Path& path);
// The creation rules of a whole (defaulted and converted) Pod.
ErrorList ValidatePod(Node pod);
ErrorList ValidateObjectFieldSelector(Node fs, const std::set<std::string>& expressions, const Path& path);
ErrorList ValidateContainerResourceFieldSelector(Node fs, const Path& path, bool volume);
ErrorList ValidateLocalDescendingPath(std::string_view target, const Path& path);
ErrorList ValidatePathNoBacksteps(std::string_view target, const Path& path);
ErrorList ValidateDNS1123Label(std::string_view value, const Path& path);
ErrorList ValidateDNS1123Subdomain(std::string_view value, const Path& path);

// Calls fn(container, path) for init containers, then containers, then ephemeral
// containers of a pod spec.
template <typename Fn>
void VisitContainers(Node spec, const Path& specPath, Fn&& fn) {
  auto inits = spec["initContainers"].list();
  for (std::size_t i = 0; i < inits.size(); ++i) fn(inits[i], specPath.Child("initContainers").Index(i));
  auto ctrs = spec["containers"].list();
  for (std::size_t i = 0; i < ctrs.size(); ++i) fn(ctrs[i], specPath.Child("containers").Index(i));
  auto ephs = spec["ephemeralContainers"].list();
  for (std::size_t i = 0; i < ephs.size(); ++i) fn(ephs[i], specPath.Child("ephemeralContainers").Index(i));
}

inline void Add(ErrorList& dst, ErrorList src) { field::Append(dst, std::move(src)); }

// Whether record n sets a member outside known. Where a record must set one of several members
// (a volume's source, a handler's action, an environment variable's source) and sets none that
// 1.23 knows but sets a newer one, the rule leaves the record to the API server that creates the
// pod: these rules judge 1.23's members only.
bool HasNewerMember(Node n, std::initializer_list<std::string_view> known);

}  // namespace kube::validation::pod
