// The standard process metrics (CPU time, memory, file descriptors, start time), read from
// /proc on every gather. Where /proc cannot be read the affected metrics are left out.
#pragma once

#include <memory>

#include "kube/runtime/metrics/registry.h"

namespace kube::runtime::metrics {

std::shared_ptr<const Collector> NewProcessCollector();

}  // namespace kube::runtime::metrics
