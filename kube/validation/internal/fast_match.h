// Exact hand-written matchers for the name patterns the rules match most often. Each accepts
// precisely the texts its pattern (in the comment) matches as a whole; Pattern uses them to
// answer without running the regular expression, and the unit test checks them against RE2.
#pragma once

#include <string_view>

namespace kube::validation::internal {

// ([A-Za-z0-9][-A-Za-z0-9_.]*)?[A-Za-z0-9]
bool MatchQualifiedNamePart(std::string_view s);
// (([A-Za-z0-9][-A-Za-z0-9_.]*)?[A-Za-z0-9])?
bool MatchLabelValue(std::string_view s);
// [a-z0-9]([-a-z0-9]*[a-z0-9])?
bool MatchDNS1123Label(std::string_view s);
// [a-z0-9]([-a-z0-9]*[a-z0-9])?(\.[a-z0-9]([-a-z0-9]*[a-z0-9])?)*
bool MatchDNS1123Subdomain(std::string_view s);
// [a-z]([-a-z0-9]*[a-z0-9])?
bool MatchDNS1035Label(std::string_view s);
// [A-Za-z_][A-Za-z0-9_]*
bool MatchCIdentifier(std::string_view s);
// [-._a-zA-Z][-._a-zA-Z0-9]*
bool MatchEnvVarName(std::string_view s);
// [-._a-zA-Z0-9]+
bool MatchConfigMapKey(std::string_view s);

}  // namespace kube::validation::internal
