// The UpdatablePod resource: a Pod definition whose every field may change after creation.
// The types are generated from api/v1/updatablepod.api:
//   UpdatablePod       apiVersion, kind, metadata, spec, status (all objects always written)
//   UpdatablePodSpec   a corev1::PodSpec, inline (derived from it)
//   UpdatablePodStatus a corev1::PodStatus, inline, plus kelpreason (omitted when empty)
//   UpdatablePodList   apiVersion, kind, metadata, items (null list written as null)
// Deep copies are plain copies; kube::api::DeepCopy/DeepCopyInto give them their usual names.
#pragma once

#include "api/v1/gen/v1.h"
#include "kube/api/deep_copy.h"
