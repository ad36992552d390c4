/*
 * Connects UpdatablePod admission to the manager's webhook server: the kind found in the scheme
 * gives the path, and the handler served there decodes objects and passes them to the admission's
 * checks. The kinds must be in the manager's scheme before setup runs.
 */
#include "api/v1/updatablepod_webhook.h"

#include "kube/api/json.h"

namespace kelp::v1 {
namespace {

namespace webhook = kube::runtime::webhook;

kelp::Result<UpdatablePod> decode(std::string_view json) {
  if (json.empty()) return kelp::Error::New("there is no content to decode");
  return kube::api::Decode<UpdatablePod>(json);
}

// Used for the handler's quick reading, which counts values while decoding; with this hook null
// the handler reads the thorough way.
kelp::Result<UpdatablePod> decodeCounted(std::string_view text, std::size_t& valuesLeft, std::size_t& length) {
  return kube::api::DecodeFront<UpdatablePod>(text, valuesLeft, length);
}

}  // namespace

webhook::ValidationHooks<UpdatablePod> UpdatablePodValidationHooks(
    const std::shared_ptr<const UpdatablePodAdmission>& admission) {
  // Each lambda holds its own shared_ptr, so the admission lives as long as the hooks do.
  return {decode, [admission](const UpdatablePod& u) { return admission->ValidateCreate(u); },
          [admission](const UpdatablePod& u, const UpdatablePod& old) { return admission->ValidateUpdate(u, old); },
          [admission](const UpdatablePod& u) { return admission->ValidateDelete(u); }, decodeCounted};
}

kelp::Error SetupWebhookWithManager(kube::runtime::Manager& mgr, UpdatablePodAdmission admission) {
  auto kinds = mgr.GetScheme().ObjectKinds<UpdatablePod>();
  if (!kinds.ok()) return kinds.error();
  if (kinds->size() > 1) {
    return kelp::Error::New("multiple group-version-kinds associated with type UpdatablePod, refusing to guess at one");
  }
  const kube::api::GroupVersionKind& gvk = kinds->front();
  // For group "kelp.io" this gives "/validate-kelp-io-v1-updatablepod".
  std::string path = webhook::ValidatePath(gvk.group, gvk.version, gvk.kind);
  // The server refuses only paths it already serves; such a path stays as it is.
  (void)mgr.GetWebhookServer().Register(
      path,
      webhook::ValidatingHandler<UpdatablePod>(
          path, UpdatablePodValidationHooks(std::make_shared<const UpdatablePodAdmission>(std::move(admission)))));
  return {};
}

}  // namespace kelp::v1
