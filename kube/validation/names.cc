/*
 * Judges names and simple values by length, character pattern and numeric range, and words what is
 * broken as messages. The pattern texts come first because they serve twice: they are compiled
 * into Pattern objects and quoted inside the messages, so editing one changes both what is
 * accepted and what users read. Namespace-scope objects here are initialised from top to bottom,
 * so a composed text must stay below its pieces and above the Pattern built from it. A string
 * check with several rules collects its errors instead of stopping at the first, in a fixed order
 * that callers can see. Qualified names hand their prefix to the subdomain check and put a label
 * in front of its messages.
 */
#include "kube/validation/names.h"

#include <fmt/format.h>
#include <re2/re2.h>

#include <climits>
#include <memory>

#include "kube/validation/internal/fast_match.h"
#include "kube/validation/internal/ip.h"

namespace kube::validation {
namespace {

constexpr std::string_view kQNameCharFmt = "[A-Za-z0-9]";
constexpr std::string_view kQNameExtCharFmt = "[-A-Za-z0-9_.]";
// The optional group lets one character match through the last class alone: "a" skips the group,
// while "a.b" spends "a." on the group and "b" on the end. An empty text fails because the last
// class is required.
const std::string kQualifiedNameFmt = fmt::format("({}{}*)?{}", kQNameCharFmt, kQNameExtCharFmt, kQNameCharFmt);
constexpr std::string_view kQualifiedNameErrMsg =
    "must consist of alphanumeric characters, '-', '_' or '.', and must start and end with an "
    "alphanumeric character";
// The trailing '?' is what admits the empty value; otherwise the shape is that of a qualified
// name's name part.
const std::string kLabelValueFmt = fmt::format("({})?", kQualifiedNameFmt);
constexpr std::string_view kLabelValueErrMsg =
    "a valid label must be an empty string or consist of alphanumeric characters, '-', '_' or "
    "'.', and must start and end with an alphanumeric character";
// The inner group must end in an alphanumeric, so "a" and "a-b" match but "a-" does not.
constexpr std::string_view kDNS1123LabelFmt = "[a-z0-9]([-a-z0-9]*[a-z0-9])?";
constexpr std::string_view kDNS1123LabelErrMsg =
    "a lowercase RFC 1123 label must consist of lower case alphanumeric characters or '-', and "
    "must start and end with an alphanumeric character";
// Each dot must be followed by a complete label, which refuses "a..b" and a trailing dot. The
// pattern sets no length for a single label; the length is limited for the whole name, by the
// caller.
const std::string kDNS1123SubdomainFmt = fmt::format("{}(\\.{})*", kDNS1123LabelFmt, kDNS1123LabelFmt);
constexpr std::string_view kDNS1123SubdomainErrMsg =
    "a lowercase RFC 1123 subdomain must consist of lower case alphanumeric characters, '-' or "
    "'.', and must start and end with an alphanumeric character";
// Differs from the 1123 label in its first class alone: a leading digit, as in "1abc", is refused.
constexpr std::string_view kDNS1035LabelFmt = "[a-z]([-a-z0-9]*[a-z0-9])?";
constexpr std::string_view kDNS1035LabelErrMsg =
    "a DNS-1035 label must consist of lower case alphanumeric characters or '-', start with an "
    "alphabetic character, and end with an alphanumeric character";
// The star is escaped, so it is a literal character and is taken once, at the front:
// "*.example.com" matches, "*" and "*.*.com" do not.
const std::string kWildcardDNS1123SubdomainFmt = fmt::format("\\*\\.{}", kDNS1123SubdomainFmt);
constexpr std::string_view kWildcardDNS1123SubdomainErrMsg =
    "a wildcard DNS-1123 subdomain must start with '*.', followed by a valid DNS subdomain, "
    "which must consist of lower case alphanumeric characters, '-' or '.' and end with an "
    "alphanumeric character";
constexpr std::string_view kCIdentifierFmt = "[A-Za-z_][A-Za-z0-9_]*";
constexpr std::string_view kCIdentifierErrMsg =
    "a valid C identifier must start with alphabetic character or '_', followed by a string of "
    "alphanumeric characters or '_'";
constexpr std::string_view kPercentFmt = "[0-9]+%";
constexpr std::string_view kPercentErrMsg = "a valid percent string must be a numeric string followed by an ending '%'";
constexpr std::string_view kHTTPHeaderNameFmt = "[-A-Za-z0-9]+";
constexpr std::string_view kHTTPHeaderNameErrMsg = "a valid HTTP header must consist of alphanumeric characters or '-'";
// A hyphen placed first in a class is literal, not a range. The dot is allowed anywhere, so "."
// and ".." match too and have to be refused separately.
constexpr std::string_view kEnvVarNameFmt = "[-._a-zA-Z][-._a-zA-Z0-9]*";
constexpr std::string_view kEnvVarNameErrMsg =
    "a valid environment variable name must consist of alphabetic characters, digits, '_', "
    "'-', or '.', and must not start with a digit";
constexpr std::string_view kConfigMapKeyFmt = "[-._a-zA-Z0-9]+";
constexpr std::string_view kConfigMapKeyErrMsg =
    "a valid config key must consist of alphanumeric characters, '-', '_' or '.'";

// Compiled once: the rules match names on every request. The most used ones are matched by
// their exact hand-written matchers (checked against RE2 by the unit tests).
const Pattern kQualifiedName(kQualifiedNameFmt, internal::MatchQualifiedNamePart);
// The matcher passed here must agree with the pattern beside it, since a value it accepts is not
// shown to RE2. Change the two together.
const Pattern kLabelValue(kLabelValueFmt, internal::MatchLabelValue);
const Pattern kDNS1123Label(kDNS1123LabelFmt, internal::MatchDNS1123Label);
const Pattern kDNS1123Subdomain(kDNS1123SubdomainFmt, internal::MatchDNS1123Subdomain);
const Pattern kDNS1035Label(kDNS1035LabelFmt, internal::MatchDNS1035Label);
const Pattern kWildcardDNS1123Subdomain(kWildcardDNS1123SubdomainFmt);
const Pattern kCIdentifier(kCIdentifierFmt, internal::MatchCIdentifier);
// Checks the character set and that the text is not empty. Where hyphens may stand and the need
// for a letter are tested by IsValidPortName.
const Pattern kPortNameChars("[-a-z0-9]+");
const Pattern kPercent(kPercentFmt);
const Pattern kHTTPHeaderName(kHTTPHeaderNameFmt);
const Pattern kEnvVarName(kEnvVarNameFmt, internal::MatchEnvVarName);
const Pattern kConfigMapKey(kConfigMapKeyFmt, internal::MatchConfigMapKey);

// Unix IDs are limited to the positive range of a 32-bit signed integer.
constexpr long long kMaxUserID = INT_MAX;
constexpr long long kMaxGroupID = INT_MAX;

// Takes the list by value, so a caller can move its messages in and get the same strings back with
// the prefix inserted. An empty list stays empty.
Messages prefixEach(Messages msgs, std::string_view prefix) {
  for (auto& m : msgs) m.insert(0, prefix);
  return msgs;
}

// Gives at most one message. The exact tests come first because ".." also starts with "..", and
// would otherwise get the less precise text. ".a" and "a..b" pass; "..a" does not.
Messages hasChDirPrefix(std::string_view value) {
  if (value == ".") return {"must not be '.'"};
  if (value == "..") return {"must not be '..'"};
  if (value.starts_with("..")) return {"must not start with '..'"};
  return {};
}

}  // namespace

// A pattern RE2 cannot compile neither throws nor logs here; matching against it then returns
// false. The compiled expression is held by shared pointer, so copies of a Pattern share it.
Pattern::Pattern(std::string_view pattern, Matcher fast) : fast_(fast) {
  RE2::Options opts;
  opts.set_log_errors(false);
  re_ = std::make_shared<const RE2>(re2::StringPiece(pattern.data(), pattern.size()), opts);
}

// A matcher that refuses too much costs only time, because RE2 decides again. One that accepts too
// much changes the result.
bool Pattern::FullMatch(std::string_view value) const {
  // The matcher settles the common case, valid input; anything it refuses goes to RE2.
  if (fast_ != nullptr && fast_(value)) return true;
  return FullMatchRE2(value);
}

// RE2::FullMatch anchors at both ends, which is why the patterns carry no '^' or '$' and why
// "abc\n" fails as a label. The length is passed along, so the view needs no terminating zero.
bool Pattern::FullMatchRE2(std::string_view value) const {
  return RE2::FullMatch(re2::StringPiece(value.data(), value.size()), *re_);
}

std::string MaxLenError(long long length) { return fmt::format("must be no more than {} characters", length); }

// With no examples the pattern follows the message directly in one pair of parentheses; otherwise
// the examples share those parentheses with it.
std::string RegexError(std::string_view msg, std::string_view fmtText, const std::vector<std::string_view>& examples) {
  std::string out(msg);
  if (examples.empty()) return fmt::format("{} (regex used for validation is '{}')", msg, fmtText);
  out.append(" (e.g. ");
  for (std::size_t i = 0; i < examples.size(); ++i) {
    if (i > 0) out.append(" or ");
    // The comma and space follow every example, and " or " precedes the later ones, so two
    // examples read "'my-name',  or '123-abc', regex" with two spaces before "or". The tests
    // compare this spacing exactly.
    out.append("'").append(examples[i]).append("', ");
  }
  out.append("regex used for validation is '").append(fmtText).append("')");
  return out;
}

// Has no subject, so that callers can put "name part " or "prefix part " in front.
std::string EmptyError() { return "must be non-empty"; }

std::string InclusiveRangeError(long long lo, long long hi) {
  return fmt::format("must be between {} and {}, inclusive", lo, hi);
}

// Splits at the slashes: one part is a bare name, two are prefix and name, more are refused
// outright. Errors of the prefix come before those of the name.
Messages IsQualifiedName(std::string_view value) {
  Messages errs;
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  // The text after the last slash is pushed even when empty, so there is at least one part: ""
  // gives one empty part, "/a" gives "" and "a". The parts are views into value and copy nothing.
  while (true) {
    auto slash = value.find('/', start);
    if (slash == std::string_view::npos) {
      parts.push_back(value.substr(start));
      break;
    }
    parts.push_back(value.substr(start, slash - start));
    start = slash + 1;
  }
  std::string_view name;
  if (parts.size() == 1) {
    name = parts[0];
  } else if (parts.size() == 2) {
    std::string_view prefix = parts[0];
    name = parts[1];
    // An empty prefix gets its own message in place of the subdomain check, so "/a" yields one
    // error, not two.
    if (prefix.empty()) {
      errs.push_back("prefix part " + EmptyError());
    } else if (auto msgs = IsDNS1123Subdomain(prefix); !msgs.empty()) {
      for (auto& m : prefixEach(std::move(msgs), "prefix part ")) errs.push_back(std::move(m));
    }
  } else {
    // With three or more parts it is not clear which is the name, so the parts are not judged and
    // this is the sole message.
    errs.push_back("a qualified name " +
                   RegexError(kQualifiedNameErrMsg, kQualifiedNameFmt, {"MyName", "my.name", "123-abc"}) +
                   " with an optional DNS subdomain prefix and '/' (e.g. 'example.com/MyName')");
    return errs;
  }
  if (name.empty()) {
    errs.push_back("name part " + EmptyError());
  } else if (name.size() > static_cast<std::size_t>(kQualifiedNameMaxLength)) {
    errs.push_back("name part " + MaxLenError(kQualifiedNameMaxLength));
  }
  // Runs after a length error as well. An empty name therefore yields two messages, while 64
  // letters yield just the length one.
  if (!kQualifiedName.FullMatch(name)) {
    errs.push_back("name part " +
                   RegexError(kQualifiedNameErrMsg, kQualifiedNameFmt, {"MyName", "my.name", "123-abc"}));
  }
  return errs;
}

// The empty value passes without a special case, through the optional group in its pattern.
Messages IsValidLabelValue(std::string_view value) {
  Messages errs;
  if (value.size() > static_cast<std::size_t>(kLabelValueMaxLength)) {
    errs.push_back(MaxLenError(kLabelValueMaxLength));
  }
  if (!kLabelValue.FullMatch(value)) {
    errs.push_back(RegexError(kLabelValueErrMsg, kLabelValueFmt, {"MyValue", "my_value", "12345"}));
  }
  return errs;
}

// Length and shape are judged independently: 64 letters followed by '-' give both messages, the
// length first.
Messages IsDNS1123Label(std::string_view value) {
  Messages errs;
  if (value.size() > static_cast<std::size_t>(kDNS1123LabelMaxLength)) {
    errs.push_back(MaxLenError(kDNS1123LabelMaxLength));
  }
  if (!kDNS1123Label.FullMatch(value)) {
    errs.push_back(RegexError(kDNS1123LabelErrMsg, kDNS1123LabelFmt, {"my-name", "123-abc"}));
  }
  return errs;
}

// Also judges the prefix of a qualified name. The limit of 253 covers the whole text, dots
// included.
Messages IsDNS1123Subdomain(std::string_view value) {
  Messages errs;
  if (value.size() > static_cast<std::size_t>(kDNS1123SubdomainMaxLength)) {
    errs.push_back(MaxLenError(kDNS1123SubdomainMaxLength));
  }
  if (!kDNS1123Subdomain.FullMatch(value)) {
    errs.push_back(RegexError(kDNS1123SubdomainErrMsg, kDNS1123SubdomainFmt, {"example.com"}));
  }
  return errs;
}

Messages IsDNS1035Label(std::string_view value) {
  Messages errs;
  if (value.size() > static_cast<std::size_t>(kDNS1035LabelMaxLength)) {
    errs.push_back(MaxLenError(kDNS1035LabelMaxLength));
  }
  if (!kDNS1035Label.FullMatch(value)) {
    errs.push_back(RegexError(kDNS1035LabelErrMsg, kDNS1035LabelFmt, {"my-name", "abc-123"}));
  }
  return errs;
}

// The limit counts the leading "*." too, which leaves 251 characters for the subdomain after it.
Messages IsWildcardDNS1123Subdomain(std::string_view value) {
  Messages errs;
  if (value.size() > static_cast<std::size_t>(kDNS1123SubdomainMaxLength)) {
    errs.push_back(MaxLenError(kDNS1123SubdomainMaxLength));
  }
  if (!kWildcardDNS1123Subdomain.FullMatch(value)) {
    errs.push_back(RegexError(kWildcardDNS1123SubdomainErrMsg, kWildcardDNS1123SubdomainFmt, {"*.example.com"}));
  }
  return errs;
}

// Sets no length limit. The empty text fails because the pattern's first class needs a character.
Messages IsCIdentifier(std::string_view value) {
  if (!kCIdentifier.FullMatch(value)) {
    return {RegexError(kCIdentifierErrMsg, kCIdentifierFmt, {"my_name", "MY_NAME", "MyName"})};
  }
  return {};
}

Messages IsValidPortNum(long long port) {
  if (port >= 1 && port <= 65535) return {};
  return {InclusiveRangeError(1, 65535)};
}

// Both ends belong to the range. If min is greater than max, no value passes.
Messages IsInRange(long long value, long long min, long long max) {
  if (value >= min && value <= max) return {};
  return {InclusiveRangeError(min, max)};
}

// Zero is valid. The wide parameter lets 2147483648 arrive unwrapped and be refused.
Messages IsValidGroupID(long long gid) {
  if (gid >= 0 && gid <= kMaxGroupID) return {};
  return {InclusiveRangeError(0, kMaxGroupID)};
}

Messages IsValidUserID(long long uid) {
  if (uid >= 0 && uid <= kMaxUserID) return {};
  return {InclusiveRangeError(0, kMaxUserID)};
}

// Runs five independent tests, so one name can collect several messages, in the order of the tests
// below.
Messages IsValidPortName(std::string_view port) {
  Messages errs;
  if (port.size() > 15) errs.push_back(MaxLenError(15));
  if (!kPortNameChars.FullMatch(port)) {
    errs.push_back("must contain only alpha-numeric characters (a-z, 0-9), and hyphens (-)");
  }
  // Capitals do not count as letters here: "A" fails both this test and the character test, while
  // "123" fails this one alone.
  if (port.find_first_of("abcdefghijklmnopqrstuvwxyz") == std::string_view::npos) {
    errs.push_back("must contain at least one letter (a-z)");
  }
  if (port.find("--") != std::string_view::npos) errs.push_back("must not contain consecutive hyphens");
  // The emptiness test must come first, since front() and back() are undefined on an empty view.
  if (!port.empty() && (port.front() == '-' || port.back() == '-')) {
    errs.push_back("must not begin or end with a hyphen");
  }
  return errs;
}

Messages IsValidIP(std::string_view value) {
  if (!internal::ParseIPSloppy(value)) {
    return {"must be a valid IP address, (e.g. 10.9.8.7 or 2001:db8::ffff)"};
  }
  return {};
}

// An unparsable text and an address of the other family get the same message. The parse result is
// tested before it is read.
field::ErrorList IsValidIPv4Address(const field::Path& path, std::string_view value) {
  auto ip = internal::ParseIPSloppy(value);
  if (!ip || !ip->v4) return {field::Invalid(path, value, "must be a valid IPv4 address")};
  return {};
}

field::ErrorList IsValidIPv6Address(const field::Path& path, std::string_view value) {
  auto ip = internal::ParseIPSloppy(value);
  if (!ip || ip->v4) return {field::Invalid(path, value, "must be a valid IPv6 address")};
  return {};
}

// Sets no upper bound: "250%" passes, whereas "-1%" and "1.5%" fail on their characters.
Messages IsValidPercent(std::string_view percent) {
  if (!kPercent.FullMatch(percent)) return {RegexError(kPercentErrMsg, kPercentFmt, {"1%", "93%"})};
  return {};
}

Messages IsHTTPHeaderName(std::string_view value) {
  if (!kHTTPHeaderName.FullMatch(value)) {
    return {RegexError(kHTTPHeaderNameErrMsg, kHTTPHeaderNameFmt, {"X-Header-Name"})};
  }
  return {};
}

// The two tests add up: "..a" matches the pattern and fails just the dot rule, while "..=" fails
// both.
Messages IsEnvVarName(std::string_view value) {
  Messages errs;
  if (!kEnvVarName.FullMatch(value)) {
    errs.push_back(RegexError(kEnvVarNameErrMsg, kEnvVarNameFmt, {"my.env-name", "MY_ENV.NAME", "MyEnvName1"}));
  }
  for (auto& m : hasChDirPrefix(value)) errs.push_back(std::move(m));
  return errs;
}

// Unlike an environment variable name, a key may start with a digit and has a length limit. "a/b"
// fails on the slash.
Messages IsConfigMapKey(std::string_view value) {
  Messages errs;
  if (value.size() > static_cast<std::size_t>(kDNS1123SubdomainMaxLength)) {
    errs.push_back(MaxLenError(kDNS1123SubdomainMaxLength));
  }
  if (!kConfigMapKey.FullMatch(value)) {
    errs.push_back(RegexError(kConfigMapKeyErrMsg, kConfigMapKeyFmt, {"key.name", "KEY_NAME", "key-name"}));
  }
  for (auto& m : hasChDirPrefix(value)) errs.push_back(std::move(m));
  return errs;
}

}  // namespace kube::validation
