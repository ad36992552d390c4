// The UpdatablePod API group version and its registration into a type scheme.
//
// The API group is chosen at build time (CMake cache variable KELP_API_GROUP, default
// "kelp.io"); the same name is used by the generated CustomResourceDefinition, by TypeInfo of
// the kinds and by NodeNameLabelKey.
#pragma once

#include <string>

#include "base/error/error.h"
#include "kube/api/scheme.h"
#include "version/build_info.h"

namespace kelp::v1 {

// The group and version of the UpdatablePod kinds: KELP_API_GROUP and "v1".
inline const kube::api::GroupVersion GroupVersion{KELP_API_GROUP, "v1"};

// The key of the label that records, on an UpdatablePod, the node its pod runs on:
// "kelp." + group + "/spec.nodeName".
extern const std::string NodeNameLabelKey;

// The registration list of this package: registers UpdatablePod and UpdatablePodList under
// GroupVersion, then the group version's meta kinds.
extern const kube::api::SchemeBuilder SchemeBuilder;

// Runs SchemeBuilder against scheme; fails only when the scheme refuses a registration (another
// type already registered under one of these kinds).
kelp::Error AddToScheme(kube::api::Scheme& scheme);

}  // namespace kelp::v1
