// The validating admission webhook of UpdatablePod.
//
//   kelp::v1::UpdatablePodAdmission admission{.ValidationEnabled = true,
//                                             .RegisteredValidator = validator};
//   if (auto err = kelp::v1::SetupWebhookWithManager(*mgr, std::move(admission))) return err;
//
// The handler is served by the manager's webhook server at
// "/validate-" + group with "." as "-" + "-v1-updatablepod"; it decodes the review's object(s)
// into fresh UpdatablePod values and runs the admission's ValidateCreate, ValidateUpdate or
// ValidateDelete.
#pragma once

#include <memory>
#include <string>

#include "api/v1/updatablepod_types.h"
#include "api/v1/updatablepod_validation.h"
#include "base/error/error.h"
#include "kube/runtime/manager/manager.h"
#include "kube/runtime/webhook/validating_handler.h"

namespace kelp::v1 {

// Registers the validating handler of UpdatablePod on the manager's webhook server (creating
// the server). The kind is looked up in the manager's scheme; an error when it is not
// registered there (or under several kinds). A path the server already serves is left as it is.
// admission is the switch and the validator the handler consults, fixed from then on.
kelp::Error SetupWebhookWithManager(kube::runtime::Manager& mgr, UpdatablePodAdmission admission);

// The hooks the handler runs: decoding (an absent object is refused with "there is no content
// to decode") and admission's three checks.
kube::runtime::webhook::ValidationHooks<UpdatablePod> UpdatablePodValidationHooks(
    const std::shared_ptr<const UpdatablePodAdmission>& admission);

}  // namespace kelp::v1
