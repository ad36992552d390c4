#include "controllers/updatablepod_controller.h"

namespace kelp::controllers {

// Placeholder: replaced by the in-place update.
kelp::Error UpdatablePodReconciler::stepUpdateTPodSpec(std::stop_token, updatablePodStepData&) { return {}; }

}  // namespace kelp::controllers
