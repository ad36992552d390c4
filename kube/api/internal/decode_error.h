// The failure record of the generic decoder and its conversion into an error value.
#pragma once

#include <boost/json/fwd.hpp>

#include <string>
#include <string_view>
#include <vector>

#include "utils/error/error.h"

namespace kube::api::internal {

// What is wrong, and where (path segments collected while unwinding).
struct DecodeError {
  std::string problem;
  std::vector<std::string> reversedPath;

  std::string Path() const;
  bool Fail(std::string what) {
    problem = std::move(what);
    return false;
  }
  bool Expected(std::string_view what, const boost::json::value& got);
};

// "unable to decode <type>: <path>: <problem>".
kelp::Error DecodeFailure(std::string_view typeName, const DecodeError& e);

}  // namespace kube::api::internal
