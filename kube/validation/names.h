// Kubernetes' rules for names and simple values. Each returns the list of what is wrong with
// the value, in Kubernetes' own words; an empty list means the value is valid.
//
//   IsDNS1123Label("my-name").empty()
//   IsDNS1123Label("My") == {"a lowercase RFC 1123 label must consist of ..."}
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "kube/validation/field/error.h"

namespace re2 {
class RE2;
}  // namespace re2

namespace kube::validation {

using Messages = std::vector<std::string>;

inline constexpr int kDNS1123LabelMaxLength = 63;
inline constexpr int kDNS1123SubdomainMaxLength = 253;
inline constexpr int kDNS1035LabelMaxLength = 63;
inline constexpr int kLabelValueMaxLength = 63;
inline constexpr int kQualifiedNameMaxLength = 63;

// Label keys and other "qualified names": an optional DNS subdomain prefix and "/", then a
// name of at most 63 alphanumerics, '-', '_' or '.', starting and ending alphanumeric.
Messages IsQualifiedName(std::string_view value);
// Label values: empty, or like the name part of a qualified name.
Messages IsValidLabelValue(std::string_view value);
Messages IsDNS1123Label(std::string_view value);
Messages IsDNS1123Subdomain(std::string_view value);
Messages IsDNS1035Label(std::string_view value);
// "*." followed by a DNS subdomain.
Messages IsWildcardDNS1123Subdomain(std::string_view value);
Messages IsCIdentifier(std::string_view value);
// 1 to 65535.
Messages IsValidPortNum(long long port);
Messages IsInRange(long long value, long long min, long long max);
Messages IsValidGroupID(long long gid);
Messages IsValidUserID(long long uid);
// The IANA service name rule for port names: at most 15 of [-a-z0-9], at least one letter,
// no leading, trailing or doubled hyphen.
Messages IsValidPortName(std::string_view port);
Messages IsValidIP(std::string_view value);
field::ErrorList IsValidIPv4Address(const field::Path& path, std::string_view value);
field::ErrorList IsValidIPv6Address(const field::Path& path, std::string_view value);
Messages IsValidPercent(std::string_view percent);
Messages IsHTTPHeaderName(std::string_view value);
Messages IsEnvVarName(std::string_view value);
Messages IsConfigMapKey(std::string_view value);

// The building blocks of the messages above.
std::string MaxLenError(long long length);
std::string RegexError(std::string_view msg, std::string_view fmt, const std::vector<std::string_view>& examples = {});
std::string EmptyError();
std::string InclusiveRangeError(long long lo, long long hi);

// A Go (RE2) pattern, compiled once, matched against whole texts. Patterns that never change
// are best kept in a static: compiling costs far more than matching. A pattern may come with
// an exact matcher of its own (one that accepts precisely what the pattern matches): what it
// accepts is not matched again; what it refuses is.
class Pattern {
 public:
  using Matcher = bool (*)(std::string_view);
  explicit Pattern(std::string_view pattern, Matcher fast = nullptr);
  bool FullMatch(std::string_view value) const;
  // The regular expression alone.
  bool FullMatchRE2(std::string_view value) const;

 private:
  std::shared_ptr<const re2::RE2> re_;
  Matcher fast_ = nullptr;
};

}  // namespace kube::validation
