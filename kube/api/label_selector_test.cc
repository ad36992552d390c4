/*
 * Pins down the validation messages, string form, matching and parse errors of label selectors,
 * mostly through tables of cases run in a loop. Error texts are compared in full, so a changed
 * word, comma or quote in a message breaks a test. The matching and parsing tests start from
 * selector text and so exercise lexer, parser and requirement checks together.
 */
#include "kube/api/label_selector.h"

#include <gtest/gtest.h>

#include <map>

namespace kube::client::labels {
namespace {

using Labels = std::map<std::string, std::string>;

// Shared tail of the expected key errors. The double spaces after some commas belong to the
// message and must stay, because the comparison is exact.
const std::string kNameRule =
    "name part must consist of alphanumeric characters, '-', '_' or '.', and must start and end "
    "with an alphanumeric character (e.g. 'MyName',  or 'my.name',  or '123-abc', regex used for "
    "validation is '([A-Za-z0-9][-A-Za-z0-9_.]*)?[A-Za-z0-9]')";
const std::string kValueRule =
    "a valid label must be an empty string or consist of alphanumeric characters, '-', '_' or "
    "'.', and must start and end with an alphanumeric character (e.g. 'MyValue',  or 'my_value',  "
    "or '12345', regex used for validation is '(([A-Za-z0-9][-A-Za-z0-9_.]*)?[A-Za-z0-9])?')";

// The first four cases are valid, including "" as a value. The empty key breaks two rules, which
// arrive as one error joined by "; ", while the last case breaks both key and value count and
// expects two errors in brackets, key first. The 64-letter key is one over the limit of 63.
TEST(RequirementTest, ValidationMessages) {
  struct Case {
    std::string key;
    Operator op;
    std::vector<std::string> values;
    std::string error;  // empty: valid
  };
  const std::vector<Case> cases = {
      {"app", Operator::kEquals, {"web"}, ""},
      {"kelp.kelp.io/spec.nodeName", Operator::kEquals, {""}, ""},
      {"tier", Operator::kDoesNotExist, {}, ""},
      {"tier", Operator::kIn, {"a", "b"}, ""},
      {"-bad", Operator::kExists, {}, "key: Invalid value: \"-bad\": " + kNameRule},
      {"", Operator::kExists, {}, "key: Invalid value: \"\": name part must be non-empty; " + kNameRule},
      {"Example.com/app",
       Operator::kExists,
       {},
       "key: Invalid value: \"Example.com/app\": prefix part a lowercase RFC 1123 subdomain must "
       "consist of lower case alphanumeric characters, '-' or '.', and must start and end with an "
       "alphanumeric character (e.g. 'example.com', regex used for validation is "
       "'[a-z0-9]([-a-z0-9]*[a-z0-9])?(\\.[a-z0-9]([-a-z0-9]*[a-z0-9])?)*')"},
      {"a/b/c",
       Operator::kExists,
       {},
       "key: Invalid value: \"a/b/c\": a qualified name must consist of alphanumeric characters, "
       "'-', '_' or '.', and must start and end with an alphanumeric character (e.g. 'MyName',  "
       "or 'my.name',  or '123-abc', regex used for validation is "
       "'([A-Za-z0-9][-A-Za-z0-9_.]*)?[A-Za-z0-9]') with an optional DNS subdomain prefix and '/' "
       "(e.g. 'example.com/MyName')"},
      {std::string(64, 'a'),
       Operator::kExists,
       {},
       "key: Invalid value: \"" + std::string(64, 'a') + "\": name part must be no more than 63 characters"},
      {"app", Operator::kEquals, {"bad value"}, "values[0][app]: Invalid value: \"bad value\": " + kValueRule},
      {"app",
       Operator::kEquals,
       {},
       "values: Invalid value: []string{}: exact-match compatibility requires one single value"},
      {"app",
       Operator::kIn,
       {},
       "values: Invalid value: []string{}: for 'in', 'notin' operators, values set can't be empty"},
      {"app",
       Operator::kDoesNotExist,
       {"x"},
       "values: Invalid value: []string{\"x\"}: values set must be empty for exists and does "
       "not exist"},
      {"n",
       Operator::kGreaterThan,
       {"x"},
       "values[0]: Invalid value: \"x\": for 'Gt', 'Lt' operators, the value must be an integer"},
      // Several failures aggregate in brackets.
      {"-k",
       Operator::kNotEquals,
       {"a", "b"},
       "[key: Invalid value: \"-k\": " + kNameRule +
           ", values: Invalid value: []string{\"a\", \"b\"}: exact-match compatibility "
           "requires one single value]"},
  };
  for (const auto& c : cases) {
    auto r = Requirement::New(c.key, c.op, c.values);
    if (c.error.empty()) {
      // The streamed message is evaluated only when the expectation fails, so error() is not
      // called on a good result.
      EXPECT_TRUE(r.ok()) << c.key << ": " << r.error().message();
    } else {
      ASSERT_FALSE(r.ok()) << c.key;
      EXPECT_EQ(r.error().message(), c.error);
    }
  }
}

// Requirements are added out of order to show the sorting. The "!" is not part of the key, so
// !zone sorts under z and comes last; the notin values b, a print as (a,b).
TEST(SelectorTest, StringFormSortedByKey) {
  Selector s;
  s = s.Add(*Requirement::New("zone", Operator::kDoesNotExist, {}));
  s = s.Add(*Requirement::New("app", Operator::kEquals, {"web"}));
  s = s.Add(*Requirement::New("tier", Operator::kNotIn, {"b", "a"}));
  s = s.Add(*Requirement::New("env", Operator::kIn, {"prod"}));
  s = s.Add(*Requirement::New("has", Operator::kExists, {}));
  s = s.Add(*Requirement::New("rel", Operator::kNotEquals, {"x"}));
  s = s.Add(*Requirement::New("gen", Operator::kGreaterThan, {"3"}));
  EXPECT_EQ(s.String(), "app=web,env in (prod),gen>3,has,rel!=x,tier notin (a,b),!zone");
  EXPECT_EQ(Selector().String(), "");
  EXPECT_TRUE(Selector().Empty());
  // Labels is an ordered map, so FromSet already visits a before b, whatever the order in the
  // initializer.
  auto fromSet = Selector::FromSet(Labels{{"b", "2"}, {"a", "1"}});
  ASSERT_TRUE(fromSet.ok());
  EXPECT_EQ(fromSet->String(), "a=1,b=2");
}

// With no app label, app=web fails but app!=web and notin match, and plain "app" matches a label
// that is present but empty. n<3 against "x" is false because the label is no integer. "a=1,!b"
// fails once b is present, since each requirement has to hold.
TEST(SelectorTest, Matching) {
  struct Case {
    std::string selector;
    Labels labels;
    bool match;
  };
  const std::vector<Case> cases = {
      {"", {}, true},
      {"", {{"a", "b"}}, true},
      {"app=web", {{"app", "web"}}, true},
      {"app==web", {{"app", "web"}}, true},
      {"app=web", {{"app", "db"}}, false},
      {"app=web", {}, false},
      {"app=", {{"app", ""}}, true},
      {"app!=web", {}, true},
      {"app!=web", {{"app", "web"}}, false},
      {"app in (web,db)", {{"app", "db"}}, true},
      {"app in (web,db)", {}, false},
      {"app notin (web,db)", {}, true},
      {"app notin (web,db)", {{"app", "web"}}, false},
      {"app", {{"app", ""}}, true},
      {"app", {}, false},
      {"!app", {}, true},
      {"!app", {{"app", "x"}}, false},
      {"n>3", {{"n", "4"}}, true},
      {"n>3", {{"n", "3"}}, false},
      {"n<3", {{"n", "x"}}, false},
      {"a=1,!b", {{"a", "1"}}, true},
      {"a=1,!b", {{"a", "1"}, {"b", "2"}}, false},
  };
  for (const auto& c : cases) {
    auto s = Parse(c.selector);
    ASSERT_TRUE(s.ok()) << c.selector << ": " << s.error().message();
    EXPECT_EQ(s->Matches(c.labels), c.match) << c.selector;
  }
}

// In the first case the doubled comma becomes a "" value that sorts first, hence (,baz,foo), and
// () holds a single "". "in in (in,notin)" checks that keywords still work as key and values.
TEST(SelectorTest, ParseRoundTripsAndErrors) {
  struct Case {
    std::string in;
    std::string out;    // the string form when it parses
    std::string error;  // the error otherwise
  };
  const std::vector<Case> cases = {
      {"x in (foo,,baz),y,z notin ()", "x in (,baz,foo),y,z notin ()", ""},
      {" b = 2 , a ", "a,b=2", ""},
      {"in in (in,notin)", "in in (in,notin)", ""},
      {"k==v", "k==v", ""},
      {"!k", "!k", ""},
      {"a=1,", "", "found '', expected: identifier after ','"},
      {"a b", "", "unable to parse requirement: found 'b', expected: in, notin, =, ==, !=, gt, lt"},
      {"=a", "", "found '=', expected: !, identifier, or 'end of string'"},
      {"a in b", "", "unable to parse requirement: found 'b' expected: '('"},
      {"a in (b c)", "", "unable to parse requirement: found 'c', expected: ',' or ')'"},
      {"a = = b", "", "unable to parse requirement: found '=', expected: identifier"},
      {"a foo b", "", "unable to parse requirement: found 'foo', expected: in, notin, =, ==, !=, gt, lt"},
      {"-a=b", "", "unable to parse requirement: key: Invalid value: \"-a\": " + kNameRule},
      {"a=b c", "", "found 'c', expected: ',' or 'end of string'"},
  };
  for (const auto& c : cases) {
    auto s = Parse(c.in);
    if (c.error.empty()) {
      ASSERT_TRUE(s.ok()) << c.in << ": " << s.error().message();
      EXPECT_EQ(s->String(), c.out);
      // Equality compares values in stored order, so this relies on the parser storing them
      // sorted, just as String() prints them.
      auto again = Parse(s->String());
      ASSERT_TRUE(again.ok());
      EXPECT_EQ(*again, *s);
    } else {
      // The prefix "unable to parse requirement" marks errors found inside a requirement; "a=1,"
      // and "a=b c" fail between requirements and lack it.
      ASSERT_FALSE(s.ok()) << c.in;
      EXPECT_EQ(s.error().message(), c.error);
    }
  }
}

TEST(OperatorTest, NamesAndUnsupported) {
  EXPECT_EQ(OperatorName(Operator::kDoesNotExist), "!");
  EXPECT_EQ(*ParseOperator("notin"), Operator::kNotIn);
  auto bad = ParseOperator("like");
  ASSERT_FALSE(bad.ok());
  // The names appear in the order of the operator table, not sorted, so reordering that table
  // changes this text.
  EXPECT_EQ(bad.error().message(),
            "operator: Unsupported value: \"like\": supported values: \"!\", \"=\", \"==\", "
            "\"in\", \"!=\", \"notin\", \"exists\", \"gt\", \"lt\"");
}

}  // namespace
}  // namespace kube::client::labels
