// Linking kelp_validate is enough to fill the validator slot: this binary refers to nothing of
// the validator itself.
#include <gtest/gtest.h>

#include "api/v1/updatablepod_validation.h"

namespace {

TEST(Registration, TheValidatorSlotIsFilledBeforeMain) {
  const kelp::v1::UpdatablePodValidator* v = kelp::v1::RegisteredValidator.load();
  ASSERT_NE(v, nullptr);
  kelp::v1::UpdatablePod empty;
  EXPECT_EQ(v->Create(empty).message(),
            "[metadata.name: Required value: name or generateName is required, metadata.namespace: Required value, "
            "spec.containers: Required value]");
  EXPECT_FALSE(v->Delete(empty));
}

}  // namespace
