/*
 * Answers whole-string pattern questions with plain character tests. The public matchers differ in
 * the predicates they hand to word(), which checks the first, last and inner characters; the
 * subdomain matcher applies the label matcher between dots. The character classes are ASCII
 * ranges, so bytes of multi-byte UTF-8 text fail them.
 */
#include "kube/validation/internal/fast_match.h"

namespace kube::validation::internal {
namespace {

bool lower(char c) { return c >= 'a' && c <= 'z'; }
bool upper(char c) { return c >= 'A' && c <= 'Z'; }
bool digit(char c) { return c >= '0' && c <= '9'; }
bool alnum(char c) { return lower(c) || upper(c) || digit(c); }

// The inner test also runs on both end characters, so it must accept whatever first and last
// accept. A one-character text has to pass all three: "-" fails as a DNS label because dnsEnd
// rejects it.
template <typename First, typename Inner, typename Last>
bool word(std::string_view s, First first, Inner inner, Last last) {
  if (s.empty() || !first(s.front()) || !last(s.back())) return false;
  for (char c : s) {
    if (!inner(c)) return false;
  }
  return true;
}

bool qualifiedInner(char c) { return alnum(c) || c == '-' || c == '_' || c == '.'; }
bool dnsInner(char c) { return lower(c) || digit(c) || c == '-'; }
bool dnsEnd(char c) { return lower(c) || digit(c); }

}  // namespace

bool MatchQualifiedNamePart(std::string_view s) { return word(s, alnum, qualifiedInner, alnum); }

bool MatchLabelValue(std::string_view s) { return s.empty() || MatchQualifiedNamePart(s); }

bool MatchDNS1123Label(std::string_view s) { return word(s, dnsEnd, dnsInner, dnsEnd); }

// Empty labels fail, so "a..b" stops at its second label. For "a." the last start equals the size,
// where substr is still valid and gives the empty label that is rejected.
bool MatchDNS1123Subdomain(std::string_view s) {
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = s.find('.', start);
    if (!MatchDNS1123Label(s.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start))) {
      return false;
    }
    if (dot == std::string_view::npos) return true;
    start = dot + 1;
  }
}

bool MatchDNS1035Label(std::string_view s) { return word(s, lower, dnsInner, dnsEnd); }

bool MatchCIdentifier(std::string_view s) {
  auto first = [](char c) { return upper(c) || lower(c) || c == '_'; };
  auto inner = [](char c) { return alnum(c) || c == '_'; };
  return word(s, first, inner, inner);
}

bool MatchEnvVarName(std::string_view s) {
  auto first = [](char c) { return upper(c) || lower(c) || c == '-' || c == '.' || c == '_'; };
  return word(s, first, qualifiedInner, qualifiedInner);
}

bool MatchConfigMapKey(std::string_view s) { return word(s, qualifiedInner, qualifiedInner, qualifiedInner); }

}  // namespace kube::validation::internal
