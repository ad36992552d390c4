/*
 * Tests that identity and details survive wrapping, and that a Result holds either a value or an
 * error and aborts when misused.
 */
#include "base/error/error.h"

#include <gtest/gtest.h>

#include "base/error/result.h"

namespace kelp {
namespace {

struct CodeDetail : ErrorDetail {
  explicit CodeDetail(int c) : code(c) {}
  int code;
};

TEST(Error, EmptyMeansSuccess) {
  Error e;
  EXPECT_FALSE(e);
  EXPECT_TRUE(e.ok());
  EXPECT_EQ(e.message(), "");
  EXPECT_TRUE(e.Is(Error()));
  EXPECT_FALSE(Wrap(e, "context"));
}

TEST(Error, IdentitySurvivesWrappingButNotEqualText) {
  const Error sentinel = Error::New("stop reconcile");
  const Error twin = Error::New("stop reconcile");
  // Wrap puts one node above sentinel and Errorf another above that, so Is has to follow two links
  // to find it.
  Error wrapped = Errorf("validation is enabled but {}", Wrap(sentinel, "step 2"));
  EXPECT_EQ(wrapped.message(), "validation is enabled but step 2: stop reconcile");
  EXPECT_TRUE(Is(wrapped, sentinel));
  EXPECT_FALSE(Is(wrapped, twin));
  // Links run from the wrapper to its cause only, so the cause does not know its wrapper.
  EXPECT_FALSE(Is(sentinel, wrapped));
  EXPECT_FALSE(Is(wrapped, Error()));
}

TEST(Error, DetailFoundAtAnyDepth) {
  Error base = Error::WithDetail("not found", std::make_shared<CodeDetail>(404));
  // The inner Errorf passes over the 2, which is not an Error, and takes base as its cause; the
  // detail ends up two links below outer.
  Error outer = Errorf("unable to fetch pod: {}", Errorf("layer {}: {}", 2, base));
  ASSERT_NE(As<CodeDetail>(outer), nullptr);
  EXPECT_EQ(As<CodeDetail>(outer)->code, 404);
  EXPECT_EQ(As<CodeDetail>(Error::New("plain")), nullptr);
  EXPECT_EQ(fmt::format("{}", outer), "unable to fetch pod: layer 2: not found");
}

TEST(Result, HoldsValueOrError) {
  Result<int> good = 7;
  Result<int> bad = Error::New("boom");
  ASSERT_TRUE(good.ok());
  EXPECT_EQ(*good, 7);
  EXPECT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().message(), "boom");
}

// Misuse stops the process in every build type, Release included, naming the error.
TEST(ResultDeathTest, MisuseAborts) {
  Result<std::string> bad = Error::New("boom");
  // EXPECT_DEATH runs the statement in a child process and matches the pattern against what that
  // process wrote to standard error.
  EXPECT_DEATH((void)bad.value(), "value read while it holds an error: boom");
  EXPECT_DEATH((void)*bad, "boom");
  EXPECT_DEATH((void)std::move(bad).value(), "boom");
  // The empty error means success, so this Result would have neither a value nor an error to
  // report.
  EXPECT_DEATH((void)Result<int>{Error()}, "made from the empty error");
}

}  // namespace
}  // namespace kelp
