/*
 * Pins down the exact wording of field errors, a selection of type names, and the way a list is
 * merged into one message. Complete expected strings are compared, so any change in quoting,
 * separators or order makes a case fail.
 */
#include "kube/validation/field/error.h"

#include <gtest/gtest.h>

namespace kube::validation::field {
namespace {

const Path kP = Path::New("spec").Child("x");

TEST(ErrorTest, Texts) {
  struct Case {
    Error err;
    std::string want;
  };
  // The literals also exercise Value's implicit conversions: "a" is quoted, while 5, -7LL, true
  // and 0.5 each pick their own constructor and print bare. The last row shows that a null path
  // prints as "<nil>".
  const Case cases[] = {
      {Required(kP, ""), "spec.x: Required value"},
      {Required(kP, "must be set"), "spec.x: Required value: must be set"},
      {Forbidden(kP, "not allowed"), "spec.x: Forbidden: not allowed"},
      {Forbidden(kP, ""), "spec.x: Forbidden"},
      {Invalid(kP, "a\"b", "bad"), "spec.x: Invalid value: \"a\\\"b\": bad"},
      {Invalid(kP, "", "bad"), "spec.x: Invalid value: \"\": bad"},
      {Invalid(kP, 5, "bad"), "spec.x: Invalid value: 5: bad"},
      {Invalid(kP, -7LL, ""), "spec.x: Invalid value: -7"},
      {Invalid(kP, true, "bad"), "spec.x: Invalid value: true: bad"},
      {Invalid(kP, Value::Null(), "bad"), "spec.x: Invalid value: null: bad"},
      {Invalid(kP, 0.5, "bad"), "spec.x: Invalid value: 0.5: bad"},
      {Invalid(kP, Value::Strings({"a", "b"}), "bad"), "spec.x: Invalid value: []string{\"a\", \"b\"}: bad"},
      {Invalid(kP, Value::Raw("core.Foo{}"), "bad"), "spec.x: Invalid value: core.Foo{}: bad"},
      {Duplicate(kP, "a"), "spec.x: Duplicate value: \"a\""},
      {Duplicate(kP, 80), "spec.x: Duplicate value: 80"},
      {NotFound(kP, "a"), "spec.x: Not found: \"a\""},
      {NotSupported(kP, "Bad", {"Always", "Never"}),
       "spec.x: Unsupported value: \"Bad\": supported values: \"Always\", \"Never\""},
      {NotSupported(kP, "Bad", {}), "spec.x: Unsupported value: \"Bad\""},
      {TooLong(kP, "xxxx", 3), "spec.x: Too long: must have at most 3 bytes"},
      {TooMany(kP, 5, 3), "spec.x: Too many: 5: must have at most 3 items"},
      {InternalError(kP, "boom"), "spec.x: Internal error: boom"},
      {TypeInvalid(kP, "x", "must be int"), "spec.x: Invalid value: \"x\": must be int"},
      {Invalid(Path(), "v", "d"), "<nil>: Invalid value: \"v\": d"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.err.Text(), c.want);
}

TEST(ErrorTest, TypeNames) {
  EXPECT_EQ(TypeName(ErrorType::kRequired), "FieldValueRequired");
  // The internal type is the one name without the "FieldValue" prefix.
  EXPECT_EQ(TypeName(ErrorType::kInternal), "InternalError");
  EXPECT_EQ(TypeName(ErrorType::kTypeInvalid), "FieldValueTypeInvalid");
  // The name says "NotSupported" while the human text for the same type says "Unsupported value".
  EXPECT_EQ(TypeName(ErrorType::kNotSupported), "FieldValueNotSupported");
  EXPECT_EQ(Required(kP, "").type, ErrorType::kRequired);
}

TEST(AggregateTest, Texts) {
  Error a = Required(Path::New("spec").Child("containers"), "");
  Error b = Invalid(Path::New("metadata").Child("name"), "X", "bad");
  EXPECT_EQ(AggregateText({}), "");
  EXPECT_EQ(AggregateText({a}), "spec.containers: Required value");
  EXPECT_EQ(AggregateText({a, b}), "[spec.containers: Required value, metadata.name: Invalid value: \"X\": bad]");
  // Equal texts collapse to one, and a single remaining text carries no brackets.
  EXPECT_EQ(AggregateText({a, a}), "spec.containers: Required value");
  EXPECT_EQ(AggregateText({a, b, a, b}), "[spec.containers: Required value, metadata.name: Invalid value: \"X\": bad]");
  // The first occurrence decides the order, so b stays in front and its repeat is dropped.
  EXPECT_EQ(AggregateText({b, a, b}), "[metadata.name: Invalid value: \"X\": bad, spec.containers: Required value]");
}

TEST(AggregateTest, ErrorValue) {
  // An empty list must convert to the ok state, so callers can test the result directly.
  EXPECT_TRUE(ToAggregate({}).ok());
  kelp::Error e = ToAggregate({Required(Path::New("a"), "")});
  // Asserted before the message is read, as the text only matters when there is an error.
  ASSERT_FALSE(e.ok());
  EXPECT_EQ(e.message(), "a: Required value");
}

}  // namespace
}  // namespace kube::validation::field
