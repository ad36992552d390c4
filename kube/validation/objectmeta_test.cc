/*
 * Pins down the metadata rules by comparing rendered error texts, their number and their order
 * with what is expected. Most tests build a field path, pass small inputs to one validator and
 * turn the resulting list into strings through texts. Names and managed fields use tables of
 * cases, where an empty want list means the input must pass. Where a message is long, only its
 * start is compared.
 */
#include "kube/validation/objectmeta.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <unordered_map>

namespace kube::validation {
namespace {

// Keeps the order of the list, so comparing the result with a vector also checks the order in
// which errors are reported.
std::vector<std::string> texts(const field::ErrorList& errs) {
  std::vector<std::string> out;
  for (const auto& e : errs) out.push_back(e.Text());
  return out;
}

// Compared in full, so each space and escape counts. The doubled backslashes stand for single ones
// in the message.
const std::string kSubdomainMsg =
    "a lowercase RFC 1123 subdomain must consist of lower case alphanumeric characters, '-' or '.', and must "
    "start and end with an alphanumeric character (e.g. 'example.com', regex used for validation is "
    "'[a-z0-9]([-a-z0-9]*[a-z0-9])?(\\.[a-z0-9]([-a-z0-9]*[a-z0-9])?)*')";
// The two spaces before "or '123-abc'" are part of the expected text; closing them up would fail
// the namespace case.
const std::string kLabelMsg =
    "a lowercase RFC 1123 label must consist of lower case alphanumeric characters or '-', and must start and "
    "end with an alphanumeric character (e.g. 'my-name',  or '123-abc', regex used for validation is "
    "'[a-z0-9]([-a-z0-9]*[a-z0-9])?')";

TEST(ObjectMetaTest, NamesAndNamespace) {
  const auto md = field::Path::New("metadata");
  struct Case {
    ObjectMetaFields meta;
    std::vector<std::string> want;
  };
  // Fields are name, generateName, namespace and generation. Except for the passing first row,
  // each row breaks a single rule, so an extra error from another check would also fail it.
  const Case cases[] = {
      {{"pod-1", "", "default", 0}, {}},
      {{"", "", "default", 0}, {"metadata.name: Required value: name or generateName is required"}},
      {{"", "gen-", "default", 0}, {"metadata.name: Required value: name or generateName is required"}},
      {{"Pod", "", "default", 0}, {"metadata.name: Invalid value: \"Pod\": " + kSubdomainMsg}},
      {{"p", "Gen-", "default", 0}, {"metadata.generateName: Invalid value: \"Gen-\": " + kSubdomainMsg}},
      {{"p", "", "", 0}, {"metadata.namespace: Required value"}},
      {{"p", "", "a.b", 0}, {"metadata.namespace: Invalid value: \"a.b\": " + kLabelMsg}},
      {{"p", "", "ns", -1}, {"metadata.generation: Invalid value: -1: must be greater than or equal to 0"}},
  };
  for (const auto& c : cases) {
    // The table runs with a namespace required; the opposite setting gets its own check after the
    // loop.
    EXPECT_EQ(texts(ValidateObjectMetaNames(c.meta, true, ValidatePodName, md)), c.want) << c.meta.name;
  }
  // "ns" is a well-formed namespace, so the error comes purely from passing false for
  // requiresNamespace.
  EXPECT_EQ(texts(ValidateObjectMetaNames({"n", "", "ns", 0}, false, NameIsDNSLabel, md)),
            std::vector<std::string>{"metadata.namespace: Forbidden: not allowed on this type"});
}

TEST(ObjectMetaTest, LabelsSortedByKey) {
  // An unordered map has no fixed order, so the result is stable only because the validator sorts
  // the keys. '-' comes before the letters in ASCII, so "-c" is reported ahead of "b", and "a"
  // adds nothing.
  std::unordered_map<std::string, std::string> labels{{"b", "bad value"}, {"a", "ok"}, {"-c", "v"}};
  auto got = texts(ValidateLabels(labels, field::Path::New("metadata").Child("labels")));
  ASSERT_EQ(got.size(), 2u);
  EXPECT_TRUE(got[0].starts_with("metadata.labels: Invalid value: \"-c\": name part must consist"));
  EXPECT_TRUE(got[1].starts_with("metadata.labels: Invalid value: \"bad value\": a valid label must be"));
}

TEST(ObjectMetaTest, Annotations) {
  const auto p = field::Path::New("metadata").Child("annotations");
  // Capitals pass in both the prefix and the name part, because annotation keys are lowercased
  // before the check.
  std::map<std::string, std::string> ok{{"Example.COM/Key", "v"}, {"UPPER", ""}};
  EXPECT_TRUE(ValidateAnnotations(ok, p).empty());
  std::map<std::string, std::string> bad{{"a/b/c", "v"}};
  ASSERT_EQ(ValidateAnnotations(bad, p).size(), 1u);
  EXPECT_TRUE(ValidateAnnotations(bad, p)[0].Text().starts_with(
      "metadata.annotations: Invalid value: \"a/b/c\": a qualified name"));
  // The size limit counts keys and values: exactly 256 KiB passes, one byte more fails.
  std::map<std::string, std::string> big{{"k", std::string(256 * 1024 - 1, 'v')}};
  // One key byte plus 262143 value bytes makes 262144, and only a total above the limit is an
  // error.
  EXPECT_TRUE(ValidateAnnotations(big, p).empty());
  big["k"] += "v";
  EXPECT_EQ(texts(ValidateAnnotations(big, p)),
            std::vector<std::string>{"metadata.annotations: Too long: must have at most 262144 bytes"});
}

TEST(ObjectMetaTest, FinalizersAndOwners) {
  const auto fp = field::Path::New("metadata").Child("finalizers");
  EXPECT_TRUE(ValidateFinalizers({"kubernetes.io/pvc-protection"}, fp).empty());
  // Both names are acceptable alone, so the single error is the conflict, and its value shows the
  // whole list.
  EXPECT_EQ(
      texts(ValidateFinalizers({"orphan", "foregroundDeletion"}, fp)),
      std::vector<std::string>{"metadata.finalizers: Invalid value: []string{\"orphan\", \"foregroundDeletion\"}: "
                               "finalizer orphan and foregroundDeletion cannot be both set"});
  const auto op = field::Path::New("metadata").Child("ownerReferences");
  EXPECT_TRUE(ValidateOwnerReferences({{"apps/v1", "ReplicaSet", "rs", "uid-1", true}}, op).empty());
  // With two slashes the text yields no version, so "a/b/c" gets the same message as an empty
  // version would. The other three errors show that checking goes on after the first fault.
  EXPECT_EQ(texts(ValidateOwnerReferences({{"a/b/c", "", "", "", std::nullopt}}, op)),
            (std::vector<std::string>{
                "metadata.ownerReferences.apiVersion: Invalid value: \"a/b/c\": version must not be empty",
                "metadata.ownerReferences.kind: Invalid value: \"\": kind must not be empty",
                "metadata.ownerReferences.name: Invalid value: \"\": name must not be empty",
                "metadata.ownerReferences.uid: Invalid value: \"\": uid must not be empty"}));
  // Two controllers give one error, not two: the first is only remembered, and the second is
  // reported against it.
  auto two = ValidateOwnerReferences({{"v1", "A", "a", "1", true}, {"v1", "B", "b", "2", true}}, op);
  ASSERT_EQ(two.size(), 1u);
  EXPECT_EQ(two[0].detail,
            "Only one reference can have Controller set to true. Found \"true\" in references for A/a and B/b");
  // "v1" has no slash, so its group is empty and the ban on Event owners applies.
  auto ev = ValidateOwnerReferences({{"v1", "Event", "e", "1", std::nullopt}}, op);
  ASSERT_EQ(ev.size(), 1u);
  EXPECT_EQ(ev[0].detail, "/v1, Kind=Event is disallowed from being an owner");
}

TEST(ObjectMetaTest, ManagedFields) {
  const auto p = field::Path::New("metadata").Child("managedFields");
  struct Case {
    ManagedFieldsEntryFields entry;
    std::vector<std::string> want;
  };
  // The rows of 128 and 256 bytes sit exactly on the limits and pass; one byte more in each gives
  // two errors, manager first. In the last row the tab is byte 1, the accented letter fills bytes
  // 3 and 4, and U+0085 therefore starts at byte 5.
  const Case cases[] = {
      {{"kubectl", "Apply", "FieldsV1", ""}, {}},
      {{"", "Update", "", "status"}, {}},
      {{"m", "", "", ""}, {"metadata.managedFields[0].operation: Invalid value: \"\": must be `Apply` or `Update`"}},
      {{"m", "apply", "FieldsV2", ""},
       {"metadata.managedFields[0].operation: Invalid value: \"apply\": must be `Apply` or `Update`",
        "metadata.managedFields[0].fieldsType: Invalid value: \"FieldsV2\": must be `FieldsV1`"}},
      {{std::string(128, 'm'), "Update", "", std::string(256, 's')}, {}},
      {{std::string(129, 'm'), "Update", "", std::string(257, 's')},
       {"metadata.managedFields[0].manager: Too long: must have at most 128 bytes",
        "metadata.managedFields[0].subresource: Too long: must have at most 256 bytes"}},
      // Offsets count bytes; every non-printable rune gives its own error; a byte that is not
      // UTF-8 reads as the printable U+FFFD.
      {{"a\tb\xc3\xa9\xc2\x85\xff", "Update", "", ""},
       {"metadata.managedFields[0].manager: Invalid value: \"a\\tb\u00e9\\u0085\\xff\": invalid character U+0009 (at position 1)",
        "metadata.managedFields[0].manager: Invalid value: \"a\\tb\u00e9\\u0085\\xff\": invalid character U+0085 (at position 5)"}},
  };
  for (const auto& c : cases) {
    // Each entry is validated in a list of its own, which is why the expected paths in the table
    // all say [0].
    EXPECT_EQ(texts(ValidateManagedFields({c.entry}, p)), c.want) << c.entry.manager;
  }
  // The valid first entry adds no error but still takes index 0, so the fault is reported at [1].
  EXPECT_EQ(texts(ValidateManagedFields({{"a", "Apply", "", ""}, {"b", "X", "", ""}}, p)),
            std::vector<std::string>{
                "metadata.managedFields[1].operation: Invalid value: \"X\": must be `Apply` or `Update`"});
}

TEST(ObjectMetaTest, SelectorRequirement) {
  const auto p = field::Path::New("s").Index(0);
  EXPECT_TRUE(ValidateLabelSelectorRequirement("k", "In", {"v"}, p).empty());
  EXPECT_EQ(
      texts(ValidateLabelSelectorRequirement("k", "In", {}, p)),
      std::vector<std::string>{"s[0].values: Required value: must be specified when `operator` is 'In' or 'NotIn'"});
  EXPECT_EQ(texts(ValidateLabelSelectorRequirement("k", "Exists", {"v"}, p)),
            std::vector<std::string>{
                "s[0].values: Forbidden: may not be specified when `operator` is 'Exists' or 'DoesNotExist'"});
  // Empty values cause no error here because the operator is unknown.
  auto bad = texts(ValidateLabelSelectorRequirement("", "Gt", {}, p));
  // One error for the operator and two for the empty key, which breaks more than one name rule.
  ASSERT_EQ(bad.size(), 3u);
  EXPECT_EQ(bad[0], "s[0].operator: Invalid value: \"Gt\": not a valid selector operator");
  EXPECT_TRUE(bad[1].starts_with("s[0].key: Invalid value: \"\": name part must be non-empty"));
}

TEST(ObjectMetaTest, LabelSelector) {
  const auto p = field::Path::New("selector");
  std::map<std::string, std::string> labels{{"app", "web"}, {"bad key", "v"}};
  // "zone" is valid because Exists takes no values, so only "bad key" and the empty "In" remain.
  // Label errors come before requirement errors.
  auto got = texts(ValidateLabelSelector(labels, {{"tier", "In", {}}, {"zone", "Exists", {}}}, p));
  ASSERT_EQ(got.size(), 2u);
  EXPECT_TRUE(got[0].starts_with("selector.matchLabels: Invalid value: \"bad key\": name part must consist"));
  EXPECT_EQ(
      got[1],
      "selector.matchExpressions[0].values: Required value: must be specified when `operator` is 'In' or 'NotIn'");
}

TEST(ObjectMetaTest, GenerateNamePrefixMayEndInDash) {
  EXPECT_TRUE(NameIsDNSSubdomain("web-", true).empty());
  EXPECT_FALSE(NameIsDNSSubdomain("web-", false).empty());
  EXPECT_TRUE(NameIsDNSLabel("web-", true).empty());
  // Masking touches only the last character, so the leading digit still breaks the DNS 1035 rule,
  // which wants a letter first.
  EXPECT_FALSE(NameIsDNS1035Label("1web-", true).empty());
}

}  // namespace
}  // namespace kube::validation
