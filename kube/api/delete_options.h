// The options of a delete: grace period, propagation, preconditions, dry run.
#pragma once

#include <boost/json/value.hpp>
#include <cstdint>
#include <optional>
#include <string>

namespace kube::api {

struct DeleteOptions {
  std::optional<int64_t> gracePeriodSeconds;
  std::string propagationPolicy;  // "Foreground", "Background", "Orphan" or "" (the default)
  std::string preconditionUid;
  std::string preconditionResourceVersion;
  bool dryRun = false;

  // True when nothing is set, so that no body is sent.
  bool Empty() const;
  boost::json::value ToJson() const;
};

}  // namespace kube::api
