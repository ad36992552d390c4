/*
 * Pins down what the name and value rules accept and the exact text they return when they refuse.
 * String rules run through one table of cases, each naming the rule to call, its input and the
 * full list of messages wanted. Numeric ranges and the two IP family checks are tested directly,
 * because their parameters or results differ from the table's. Expected texts are written out as
 * literals, so a change of wording, pattern or message order in the rules shows up as a failure.
 */
#include "kube/validation/names.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace kube::validation {
namespace {

// The two spaces before "or" belong to the expected text: each example ends with a comma and a
// space, and the next begins with " or ".
const std::string kLabelMsg =
    "a lowercase RFC 1123 label must consist of lower case alphanumeric characters or '-', and must start and "
    "end with an alphanumeric character (e.g. 'my-name',  or '123-abc', regex used for validation is "
    "'[a-z0-9]([-a-z0-9]*[a-z0-9])?')";
// The doubled backslash is one backslash in the string, as the message quotes the pattern itself.
// With a single example there is no " or " and so no double space.
const std::string kSubdomainMsg =
    "a lowercase RFC 1123 subdomain must consist of lower case alphanumeric characters, '-' or '.', and must "
    "start and end with an alphanumeric character (e.g. 'example.com', regex used for validation is "
    "'[a-z0-9]([-a-z0-9]*[a-z0-9])?(\\.[a-z0-9]([-a-z0-9]*[a-z0-9])?)*')";
const std::string k1035Msg =
    "a DNS-1035 label must consist of lower case alphanumeric characters or '-', start with an alphabetic "
    "character, and end with an alphanumeric character (e.g. 'my-name',  or 'abc-123', regex used for "
    "validation is '[a-z]([-a-z0-9]*[a-z0-9])?')";
// Starts with "name part " because IsQualifiedName puts that in front of the pattern message. The
// case with two slashes gets a different beginning and end, and so spells out its own text.
const std::string kQNameMsg =
    "name part must consist of alphanumeric characters, '-', '_' or '.', and must start and end with an "
    "alphanumeric character (e.g. 'MyName',  or 'my.name',  or '123-abc', regex used for validation is "
    "'([A-Za-z0-9][-A-Za-z0-9_.]*)?[A-Za-z0-9]')";
// The quoted pattern is the qualified name's, wrapped in one more optional group that lets the
// empty value through.
const std::string kLabelValueMsg =
    "a valid label must be an empty string or consist of alphanumeric characters, '-', '_' or '.', and must "
    "start and end with an alphanumeric character (e.g. 'MyValue',  or 'my_value',  or '12345', regex used "
    "for validation is '(([A-Za-z0-9][-A-Za-z0-9_.]*)?[A-Za-z0-9])?')";
// Expected for a leading digit and for a character outside the set, such as '='. Names refused for
// their dots get another message.
const std::string kEnvMsg =
    "a valid environment variable name must consist of alphabetic characters, digits, '_', '-', or '.', and "
    "must not start with a digit (e.g. 'my.env-name',  or 'MY_ENV.NAME',  or 'MyEnvName1', regex used for "
    "validation is '[-._a-zA-Z][-._a-zA-Z0-9]*')";
const std::string kConfigKeyMsg =
    "a valid config key must consist of alphanumeric characters, '-', '_' or '.' (e.g. 'key.name',  or "
    "'KEY_NAME',  or 'key-name', regex used for validation is '[-._a-zA-Z0-9]+')";

// One row of the table: calling fn with input must return exactly want.
struct Case {
  std::string name;
  // Holds any rule that takes a text and returns Messages. The IPv4 and IPv6 checks also take a
  // path and return another type, so they do not fit and have their own test.
  std::function<Messages(std::string_view)> fn;
  // Owns its text, so a row may be built from a temporary such as s64 + "-"; the view handed to
  // the rule points into it.
  std::string input;
  // Compared as a whole list, so the number and order of the messages count. An empty list means
  // the input is valid.
  Messages want;
};

TEST(NamesTest, StringRules) {
  // One character past the limit of 63. Being all 'a', it breaks no pattern, so the length message
  // is expected alone.
  const std::string s64(64, 'a');
  // One past 253 in the same way; it serves both subdomains and config keys.
  const std::string s254(254, 'a');
  // Rows with several messages fix the order of the tests inside a rule. "-A--bcdefghijklmn-" has
  // 18 characters, a capital, a doubled hyphen and hyphens at both ends, which gives four
  // messages; its lower case letters keep the fifth, about a missing letter, away. The empty port
  // name gives two messages, as the hyphen test skips empty input.
  const Case cases[] = {
      {"label ok", IsDNS1123Label, "my-name-1", {}},
      {"label digits first", IsDNS1123Label, "123-abc", {}},
      {"label upper", IsDNS1123Label, "My", {kLabelMsg}},
      {"label dot", IsDNS1123Label, "a.b", {kLabelMsg}},
      {"label empty", IsDNS1123Label, "", {kLabelMsg}},
      {"label trailing dash", IsDNS1123Label, "a-", {kLabelMsg}},
      {"label newline", IsDNS1123Label, "abc\n", {kLabelMsg}},
      {"label too long", IsDNS1123Label, s64, {"must be no more than 63 characters"}},
      {"label too long and bad", IsDNS1123Label, s64 + "-", {"must be no more than 63 characters", kLabelMsg}},
      {"subdomain ok", IsDNS1123Subdomain, "a.b-c.d", {}},
      {"subdomain bad", IsDNS1123Subdomain, "a..b", {kSubdomainMsg}},
      {"subdomain underscore", IsDNS1123Subdomain, "a_b", {kSubdomainMsg}},
      {"subdomain long", IsDNS1123Subdomain, s254, {"must be no more than 253 characters"}},
      {"1035 ok", IsDNS1035Label, "abc-1", {}},
      {"1035 digit first", IsDNS1035Label, "1abc", {k1035Msg}},
      {"qualified ok", IsQualifiedName, "example.com/My_Name.1", {}},
      {"qualified plain", IsQualifiedName, "MyName", {}},
      {"qualified bad name", IsQualifiedName, "-x", {kQNameMsg}},
      {"qualified empty", IsQualifiedName, "", {"name part must be non-empty", kQNameMsg}},
      {"qualified empty prefix", IsQualifiedName, "/a", {"prefix part must be non-empty"}},
      {"qualified bad prefix", IsQualifiedName, "Ex/a", {"prefix part " + kSubdomainMsg}},
      {"qualified two slashes",
       IsQualifiedName,
       "a/b/c",
       {"a qualified name must consist of alphanumeric characters, '-', '_' or '.', and must start and end with "
        "an alphanumeric character (e.g. 'MyName',  or 'my.name',  or '123-abc', regex used for validation is "
        "'([A-Za-z0-9][-A-Za-z0-9_.]*)?[A-Za-z0-9]') with an optional DNS subdomain prefix and '/' (e.g. "
        "'example.com/MyName')"}},
      {"qualified long name", IsQualifiedName, s64, {"name part must be no more than 63 characters"}},
      {"label value empty", IsValidLabelValue, "", {}},
      {"label value ok", IsValidLabelValue, "A.b_c-1", {}},
      {"label value bad", IsValidLabelValue, "a b", {kLabelValueMsg}},
      {"label value long", IsValidLabelValue, s64, {"must be no more than 63 characters"}},
      {"wildcard ok", IsWildcardDNS1123Subdomain, "*.example.com", {}},
      {"wildcard bad",
       IsWildcardDNS1123Subdomain,
       "*",
       {"a wildcard DNS-1123 subdomain must start with '*.', followed by a valid DNS subdomain, which must "
        "consist of lower case alphanumeric characters, '-' or '.' and end with an alphanumeric character (e.g. "
        "'*.example.com', regex used for validation is "
        "'\\*\\.[a-z0-9]([-a-z0-9]*[a-z0-9])?(\\.[a-z0-9]([-a-z0-9]*[a-z0-9])?)*')"}},
      {"c identifier ok", IsCIdentifier, "_my_Name1", {}},
      {"c identifier bad",
       IsCIdentifier,
       "1a",
       {"a valid C identifier must start with alphabetic character or '_', followed by a string of alphanumeric "
        "characters or '_' (e.g. 'my_name',  or 'MY_NAME',  or 'MyName', regex used for validation is "
        "'[A-Za-z_][A-Za-z0-9_]*')"}},
      {"port name ok", IsValidPortName, "http-2", {}},
      {"port name digits", IsValidPortName, "123", {"must contain at least one letter (a-z)"}},
      {"port name empty",
       IsValidPortName,
       "",
       {"must contain only alpha-numeric characters (a-z, 0-9), and hyphens (-)",
        "must contain at least one letter (a-z)"}},
      {"port name all wrong",
       IsValidPortName,
       "-A--bcdefghijklmn-",
       {"must be no more than 15 characters", "must contain only alpha-numeric characters (a-z, 0-9), and hyphens (-)",
        "must not contain consecutive hyphens", "must not begin or end with a hyphen"}},
      {"ip v4", IsValidIP, "10.9.8.7", {}},
      {"ip v4 leading zeros", IsValidIP, "010.009.008.007", {}},
      {"ip v6", IsValidIP, "2001:db8::ffff", {}},
      {"ip bad", IsValidIP, "10.9.8", {"must be a valid IP address, (e.g. 10.9.8.7 or 2001:db8::ffff)"}},
      {"ip host", IsValidIP, "example.com", {"must be a valid IP address, (e.g. 10.9.8.7 or 2001:db8::ffff)"}},
      {"percent ok", IsValidPercent, "93%", {}},
      {"percent bad",
       IsValidPercent,
       "93",
       {"a valid percent string must be a numeric string followed by an ending '%' (e.g. '1%',  or '93%', regex "
        "used for validation is '[0-9]+%')"}},
      {"header ok", IsHTTPHeaderName, "X-Header-Name", {}},
      {"header bad",
       IsHTTPHeaderName,
       "X_Header",
       {"a valid HTTP header must consist of alphanumeric characters or '-' (e.g. 'X-Header-Name', regex used for "
        "validation is '[-A-Za-z0-9]+')"}},
      {"env ok", IsEnvVarName, "MY_ENV.name-1", {}},
      {"env digit", IsEnvVarName, "1A", {kEnvMsg}},
      {"env dot", IsEnvVarName, ".", {"must not be '.'"}},
      {"env dotdot", IsEnvVarName, "..", {"must not be '..'"}},
      {"env dotdot prefix", IsEnvVarName, "..a", {"must not start with '..'"}},
      {"env equals", IsEnvVarName, "A=B", {kEnvMsg}},
      {"config key ok", IsConfigMapKey, "key.name_1", {}},
      {"config key bad", IsConfigMapKey, "a/b", {kConfigKeyMsg}},
      {"config key dotdot", IsConfigMapKey, "..a", {"must not start with '..'"}},
      {"config key long", IsConfigMapKey, s254, {"must be no more than 253 characters"}},
  };
  // EXPECT_EQ carries on after a mismatch, so one run reports all failing rows, and the streamed
  // name tells which they are.
  for (const auto& c : cases) EXPECT_EQ(c.fn(c.input), c.want) << c.name;
}

// Takes values on and just outside the bounds, where a wrong comparison would show.
TEST(NamesTest, NumberRules) {
  EXPECT_TRUE(IsValidPortNum(1).empty());
  EXPECT_TRUE(IsValidPortNum(65535).empty());
  // Zero is the nearest value below the port range, and 65536 on the next line the nearest above
  // it.
  EXPECT_EQ(IsValidPortNum(0), Messages{"must be between 1 and 65535, inclusive"});
  EXPECT_EQ(IsValidPortNum(65536), Messages{"must be between 1 and 65535, inclusive"});
  // 5 lies one below the range 6 to 7; the next line shows that the lower bound itself passes.
  EXPECT_EQ(IsInRange(5, 6, 7), Messages{"must be between 6 and 7, inclusive"});
  EXPECT_TRUE(IsInRange(6, 6, 7).empty());
  EXPECT_EQ(IsValidUserID(-1), Messages{"must be between 0 and 2147483647, inclusive"});
  // One more than the largest 32-bit signed integer. It is passed as long long, so a rule with a
  // narrower parameter could not see the true value.
  EXPECT_EQ(IsValidGroupID(2147483648LL), Messages{"must be between 0 and 2147483647, inclusive"});
  // Zero is a valid user ID, unlike port 0.
  EXPECT_TRUE(IsValidUserID(0).empty());
}

TEST(NamesTest, IPFamilies) {
  // The path appears as the "ip: " at the start of the error texts below.
  auto p = field::Path::New("ip");
  EXPECT_TRUE(IsValidIPv4Address(p, "1.2.3.4").empty());
  // An IPv4 address written in its IPv6-mapped form counts as IPv4, so the family does not depend
  // on the notation alone.
  EXPECT_TRUE(IsValidIPv4Address(p, "::ffff:1.2.3.4").empty());
  // ASSERT ends the test here if the list has another size, so the next line does not index an
  // empty list.
  ASSERT_EQ(IsValidIPv4Address(p, "::1").size(), 1u);
  // The text joins the path, the kind of error, the quoted value and the rule's own words.
  EXPECT_EQ(IsValidIPv4Address(p, "::1")[0].Text(), "ip: Invalid value: \"::1\": must be a valid IPv4 address");
  EXPECT_TRUE(IsValidIPv6Address(p, "::1").empty());
  // The families exclude each other: a plain IPv4 address is refused here although it parses.
  EXPECT_EQ(IsValidIPv6Address(p, "1.2.3.4")[0].Text(), "ip: Invalid value: \"1.2.3.4\": must be a valid IPv6 address");
}

}  // namespace
}  // namespace kube::validation
