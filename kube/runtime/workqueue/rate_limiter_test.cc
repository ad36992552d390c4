#include "kube/runtime/workqueue/rate_limiter.h"

#include <gtest/gtest.h>

#include <string>

#include "base/clock/fake_clock.h"

namespace kube::runtime {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

TEST(ItemExponentialFailureRateLimiterTest, DoublesFromBaseUpToMax) {
  ItemExponentialFailureRateLimiter<std::string> limiter(milliseconds(5), seconds(1000));
  // 5ms * 2^n reaches 1000 s between n=17 (655.36 s) and n=18 (1310.72 s).
  const std::vector<Clock::Duration> want = {
      milliseconds(5),      milliseconds(10),     milliseconds(20),     milliseconds(40),    milliseconds(80),
      milliseconds(160),    milliseconds(320),    milliseconds(640),    milliseconds(1280),  milliseconds(2560),
      milliseconds(5120),   milliseconds(10240),  milliseconds(20480),  milliseconds(40960), milliseconds(81920),
      milliseconds(163840), milliseconds(327680), milliseconds(655360), seconds(1000),       seconds(1000)};
  for (size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(limiter.When("ns/a"), want[i]) << "failure " << i;
  }
  EXPECT_EQ(limiter.NumRequeues("ns/a"), static_cast<int>(want.size()));
  EXPECT_EQ(limiter.NumRequeues("ns/b"), 0);
  // Far beyond the exponent range the delay stays at the cap.
  for (int i = 0; i < 2000; ++i) limiter.When("ns/a");
  EXPECT_EQ(limiter.When("ns/a"), seconds(1000));

  limiter.Forget("ns/a");
  EXPECT_EQ(limiter.NumRequeues("ns/a"), 0);
  EXPECT_EQ(limiter.When("ns/a"), milliseconds(5));
}

TEST(BucketRateLimiterTest, BurstThenTenPerSecond) {
  FakeClock clock;
  BucketRateLimiter<std::string> limiter(10, 100, clock);
  for (int i = 0; i < 100; ++i) ASSERT_EQ(limiter.When("x"), Clock::Duration::zero()) << i;
  EXPECT_EQ(limiter.When("x"), milliseconds(100));
  EXPECT_EQ(limiter.When("x"), milliseconds(200));
  // One second later ten tokens came back, two of them already owed.
  clock.Advance(seconds(1));
  for (int i = 0; i < 8; ++i) ASSERT_EQ(limiter.When("x"), Clock::Duration::zero()) << i;
  EXPECT_EQ(limiter.When("x"), milliseconds(100));
  // The bucket never holds more than its burst.
  clock.Advance(seconds(3600));
  for (int i = 0; i < 100; ++i) ASSERT_EQ(limiter.When("x"), Clock::Duration::zero());
  EXPECT_GT(limiter.When("x"), Clock::Duration::zero());
  EXPECT_EQ(limiter.NumRequeues("x"), 0);
}

TEST(DefaultControllerRateLimiterTest, LongerDelayWins) {
  FakeClock clock;
  auto limiter = DefaultControllerRateLimiter<std::string>(clock);
  // The first 100 failures of distinct items fit in the burst: the item back-off decides.
  for (int i = 0; i < 100; ++i) {
    ASSERT_EQ(limiter->When("item-" + std::to_string(i)), milliseconds(5));
  }
  // Then the bucket's 100 ms is longer than a first failure's 5 ms.
  EXPECT_EQ(limiter->When("other"), milliseconds(100));
  EXPECT_EQ(limiter->NumRequeues("other"), 1);
  // An item with many failures is held back by its own back-off.
  clock.Advance(seconds(100));
  for (int i = 0; i < 10; ++i) limiter->When("slow");
  EXPECT_EQ(limiter->When("slow"), milliseconds(5120));
  limiter->Forget("slow");
  EXPECT_EQ(limiter->NumRequeues("slow"), 0);
}

}  // namespace
}  // namespace kube::runtime
