// The failure record of the generic decoder and its conversion into an error value.
#pragma once

#include <string>
#include <string_view>

#include "base/error/error.h"

namespace kube::api::internal {

// What is wrong, and where ("spec.containers[0].ports[1].containerPort"; empty at the top).
struct DecodeError {
  std::string problem;
  std::string path;
};

// "unable to decode <type>: <path>: <problem>".
kelp::Error DecodeFailure(std::string_view typeName, const DecodeError& e);

}  // namespace kube::api::internal
