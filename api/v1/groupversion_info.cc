/*
 * Registers the UpdatablePod kinds by running one registration function through a scheme builder,
 * and derives the node label key from the same build-time group.
 */
#include "api/v1/groupversion_info.h"

#include <fmt/format.h>

#include "api/v1/updatablepod_types.h"

namespace kelp::v1 {
namespace {

kelp::Error registerTypes(kube::api::Scheme& scheme) {
  // The first refusal is returned at once, which skips the remaining registrations.
  if (auto err = scheme.AddKnownType<UpdatablePod>(GroupVersion)) return err;
  if (auto err = scheme.AddKnownType<UpdatablePodList>(GroupVersion)) return err;
  return kube::api::AddMetaTypes(scheme, GroupVersion);
}

}  // namespace

const std::string NodeNameLabelKey = fmt::format("{}.{}/{}", "kelp", KELP_API_GROUP, "spec.nodeName");

const kube::api::SchemeBuilder SchemeBuilder({registerTypes});

kelp::Error AddToScheme(kube::api::Scheme& scheme) { return SchemeBuilder.AddToScheme(scheme); }

}  // namespace kelp::v1
