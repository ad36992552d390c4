#include "controllers/updatablepod_controller.h"

namespace kelp::controllers {

const kelp::Error errStopReconcile = kelp::Error::New("");
const kelp::Error errSequentialDeletionRestriction = kelp::Error::New("sequential deletion restriction");

}  // namespace kelp::controllers
