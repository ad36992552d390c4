/*
 * Turns the options of a delete into a JSON object that carries only what is set, and tells
 * whether anything is set at all.
 */
#include "kube/api/delete_options.h"

#include <boost/json.hpp>

namespace kube::api {

namespace json = boost::json;

bool DeleteOptions::Empty() const {
  // A grace period of 0 counts as set: the optional is tested for presence, not for its value.
  return !gracePeriodSeconds && propagationPolicy.empty() && preconditionUid.empty() &&
         preconditionResourceVersion.empty() && !dryRun;
}

json::value DeleteOptions::ToJson() const {
  json::object o{{"kind", "DeleteOptions"}, {"apiVersion", "v1"}};
  if (gracePeriodSeconds) o["gracePeriodSeconds"] = *gracePeriodSeconds;
  if (!propagationPolicy.empty()) o["propagationPolicy"] = propagationPolicy;
  if (!preconditionUid.empty() || !preconditionResourceVersion.empty()) {
    json::object pre;
    if (!preconditionUid.empty()) pre["uid"] = preconditionUid;
    if (!preconditionResourceVersion.empty()) pre["resourceVersion"] = preconditionResourceVersion;
    o["preconditions"] = std::move(pre);
  }
  if (dryRun) o["dryRun"] = json::array{"All"};
  return o;
}

}  // namespace kube::api
