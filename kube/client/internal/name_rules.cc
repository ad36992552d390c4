/*
 * Checks label keys and values and returns the complaints as text, where an empty list means the
 * input is valid. IsQualifiedName splits a key at its slash, checks the prefix as a DNS subdomain
 * and the rest as a name; IsValidLabelValue applies the same name check to a whole value. The
 * checks are hand-written character loops, and the regular expressions appear only inside
 * messages. Problems are collected rather than stopping at the first, except for a key with two
 * slashes.
 */
#include "kube/client/internal/name_rules.h"

#include <fmt/format.h>

#include <initializer_list>

namespace kube::client::internal {
namespace {

// This pattern is only printed. isQualifiedNamePart does the matching, so a change to one needs
// the same change in the other.
constexpr std::string_view kQualifiedNameFmt = "([A-Za-z0-9][-A-Za-z0-9_.]*)?[A-Za-z0-9]";
constexpr std::string_view kQualifiedNameErrMsg =
    "must consist of alphanumeric characters, '-', '_' or '.', and must start and end with an "
    "alphanumeric character";
constexpr size_t kQualifiedNameMaxLength = 63;
constexpr std::string_view kLabelValueFmt = "(([A-Za-z0-9][-A-Za-z0-9_.]*)?[A-Za-z0-9])?";
constexpr std::string_view kLabelValueErrMsg =
    "a valid label must be an empty string or consist of alphanumeric characters, '-', '_' or "
    "'.', and must start and end with an alphanumeric character";
constexpr size_t kLabelValueMaxLength = 63;
// Printed only, like the patterns above; isDNS1123Subdomain is its working counterpart.
constexpr std::string_view kDNS1123SubdomainFmt =
    "[a-z0-9]([-a-z0-9]*[a-z0-9])?(\\.[a-z0-9]([-a-z0-9]*[a-z0-9])?)*";
constexpr std::string_view kDNS1123SubdomainErrMsg =
    "a lowercase RFC 1123 subdomain must consist of lower case alphanumeric characters, '-' or "
    "'.', and must start and end with an alphanumeric character";
constexpr size_t kDNS1123SubdomainMaxLength = 253;

// Each example brings its own trailing comma and space, so two of them read "'MyName',  or
// 'my.name', " with a double space before "or". Tidying the spacing would change the exact message
// text.
std::string regexError(std::string_view msg, std::string_view format,
                       std::initializer_list<std::string_view> examples) {
  std::string out(msg);
  out += " (e.g. ";
  bool first = true;
  for (std::string_view e : examples) {
    if (!first) out += " or ";
    first = false;
    out += fmt::format("'{}', ", e);
  }
  out += fmt::format("regex used for validation is '{}')", format);
  return out;
}

std::string maxLenError(size_t n) { return fmt::format("must be no more than {} characters", n); }

// ASCII ranges only, so the answer does not depend on the locale as std::isalnum does, and bytes
// of a UTF-8 sequence are refused.
bool isAlnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// ([A-Za-z0-9][-A-Za-z0-9_.]*)?[A-Za-z0-9]
bool isQualifiedNamePart(std::string_view s) {
  // A one-character name is both front and back, so "a" passes while "-a" and "a-" fail. The
  // length limit is left to the callers.
  if (s.empty() || !isAlnum(s.front()) || !isAlnum(s.back())) return false;
  for (char c : s) {
    if (!isAlnum(c) && c != '-' && c != '_' && c != '.') return false;
  }
  return true;
}

bool isLowerAlnum(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

// [a-z0-9]([-a-z0-9]*[a-z0-9])? joined by '.'
bool isDNS1123Subdomain(std::string_view s) {
  if (s.empty()) return false;
  size_t start = 0;
  while (true) {
    size_t dot = s.find('.', start);
    std::string_view label = s.substr(start, dot == std::string_view::npos ? s.npos : dot - start);
    // Empty labels fail here, which rejects ".a", "a..b" and "a.": in the last, start equals the
    // size after the dot and substr gives an empty view.
    if (label.empty() || !isLowerAlnum(label.front()) || !isLowerAlnum(label.back())) return false;
    for (char c : label) {
      if (!isLowerAlnum(c) && c != '-') return false;
    }
    if (dot == std::string_view::npos) return true;
    start = dot + 1;
  }
}

}  // namespace

std::vector<std::string> IsQualifiedName(std::string_view value) {
  std::vector<std::string> errs;
  std::string_view name = value;
  size_t slash = value.find('/');
  if (slash != std::string_view::npos) {
    // With two slashes there is no telling prefix from name, so "a/b/c" gets this one message and
    // no further checks.
    if (value.find('/', slash + 1) != std::string_view::npos) {
      errs.push_back("a qualified name " +
                     regexError(kQualifiedNameErrMsg, kQualifiedNameFmt,
                                {"MyName", "my.name", "123-abc"}) +
                     " with an optional DNS subdomain prefix and '/' (e.g. 'example.com/MyName')");
      return errs;
    }
    std::string_view prefix = value.substr(0, slash);
    name = value.substr(slash + 1);
    if (prefix.empty()) {
      errs.push_back("prefix part must be non-empty");
    } else {
      // Length and form are judged separately, so an overlong prefix with bad characters yields
      // two messages.
      if (prefix.size() > kDNS1123SubdomainMaxLength) {
        errs.push_back("prefix part " + maxLenError(kDNS1123SubdomainMaxLength));
      }
      if (!isDNS1123Subdomain(prefix)) {
        errs.push_back("prefix part " +
                       regexError(kDNS1123SubdomainErrMsg, kDNS1123SubdomainFmt, {"example.com"}));
      }
    }
  }
  if (name.empty()) {
    errs.push_back("name part must be non-empty");
  } else if (name.size() > kQualifiedNameMaxLength) {
    errs.push_back("name part " + maxLenError(kQualifiedNameMaxLength));
  }
  // Runs for an empty name too, so "example.com/" reports both the missing name and the pattern.
  if (!isQualifiedNamePart(name)) {
    errs.push_back("name part " + regexError(kQualifiedNameErrMsg, kQualifiedNameFmt,
                                             {"MyName", "my.name", "123-abc"}));
  }
  return errs;
}

std::vector<std::string> IsValidLabelValue(std::string_view value) {
  std::vector<std::string> errs;
  if (value.size() > kLabelValueMaxLength) errs.push_back(maxLenError(kLabelValueMaxLength));
  // An empty value is valid, but isQualifiedNamePart refuses empty input, hence the test before
  // it.
  if (!value.empty() && !isQualifiedNamePart(value)) {
    errs.push_back(regexError(kLabelValueErrMsg, kLabelValueFmt, {"MyValue", "my_value", "12345"}));
  }
  return errs;
}

}  // namespace kube::client::internal
