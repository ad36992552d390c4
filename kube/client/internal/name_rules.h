// Kubernetes' label key and value rules with their exact messages, for the label selector.
// These mirror kube::validation::IsQualifiedName and IsValidLabelValue; the selector uses these
// copies until it can depend on the validation package.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kube::client::internal {

// A label key: an optional DNS subdomain prefix and "/", then a name of at most 63
// alphanumeric, '-', '_' or '.' characters that starts and ends alphanumeric.
std::vector<std::string> IsQualifiedName(std::string_view value);

// A label value: empty, or at most 63 characters following the name rule above.
std::vector<std::string> IsValidLabelValue(std::string_view value);

}  // namespace kube::client::internal
