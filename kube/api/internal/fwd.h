// Forward declarations of the codec's working types, for the generated entry points.
#pragma once

#include <boost/json/fwd.hpp>

namespace kube::api::internal {
struct DecodeError;
class Writer;
class Comparer;
struct Merger;
}  // namespace kube::api::internal
