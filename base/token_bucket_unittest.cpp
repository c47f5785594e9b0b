#include "base/token_bucket.h"

#include <gtest/gtest.h>

#include <chrono>

namespace base {
namespace {

using namespace std::chrono_literals;
using Clock = TokenBucket::Clock;

TEST(TokenBucketTest, APauseRefillsOnlyUpToTheBurst) {
  const Clock::time_point start{};
  TokenBucket bucket({.PerSecond = 100, .Burst = 256}, start);
  EXPECT_EQ(bucket.Available(start), 256U);
  bucket.Spend(256);
  EXPECT_EQ(bucket.Available(start), 0U);
  EXPECT_EQ(bucket.Available(start + 10ms), 1U);
  EXPECT_EQ(bucket.Available(start + 1s), 100U);
  EXPECT_EQ(bucket.Available(start + 1h), 256U) << "an idle hour saves no more than a burst";
  // A clock reading from before the last one gains nothing and loses nothing.
  bucket.Spend(6);
  EXPECT_EQ(bucket.Available(start), 250U);
  // Spending more than there is leaves none, never a debt the rate must first repay.
  bucket.Spend(1000);
  EXPECT_EQ(bucket.Available(start + 1h + 10ms), 1U);
}

TEST(TokenBucketTest, ARateOrBurstBelowOneCountsAsOne) {
  const Clock::time_point start{};
  TokenBucket bucket({.PerSecond = 0, .Burst = 0}, start);
  EXPECT_EQ(bucket.Available(start), 1U);
  bucket.Spend(1);
  EXPECT_EQ(bucket.Available(start + 500ms), 0U);
  EXPECT_EQ(bucket.Available(start + 1s), 1U);
}

TEST(TokenBucketTest, TellsWhenTheNextTokenIsThere) {
  const Clock::time_point start{};
  TokenBucket bucket({.PerSecond = 1000, .Burst = 4}, start);
  EXPECT_EQ(bucket.NextTokenAt(), start) << "a full bucket has one now";
  bucket.Spend(4);
  const Clock::time_point next = bucket.NextTokenAt();
  EXPECT_GE(next, start + 1ms);
  EXPECT_LT(next, start + 1ms + 1us);
  EXPECT_EQ(bucket.Available(next - 1us), 0U);
  EXPECT_EQ(bucket.Available(next), 1U) << "the token is there at the time told";
  // Half a token left: the rest of it is waited for.
  bucket.Spend(1);
  EXPECT_EQ(bucket.Available(next + 500us), 0U);
  EXPECT_GE(bucket.NextTokenAt(), next + 999us);
  EXPECT_LE(bucket.NextTokenAt(), next + 1ms + 1us);
}

TEST(TokenBucketTest, ANewRateKeepsTheTokensAndFillsAtItsPace) {
  const Clock::time_point start{};
  // A gentle pace, then a wide one: what was saved stays, the wider burst fills at the
  // wider rate, and nothing comes at once from the change itself.
  TokenBucket bucket({.PerSecond = 100, .Burst = 8}, start);
  bucket.Spend(bucket.Available(start));
  EXPECT_EQ(bucket.Available(start + 20ms), 2U);
  bucket.SetRate({.PerSecond = 10000, .Burst = 64}, start + 20ms);
  EXPECT_EQ(bucket.Available(start + 20ms), 2U);
  EXPECT_EQ(bucket.Available(start + 21ms), 12U);
  EXPECT_EQ(bucket.Available(start + 1s), 64U);
  // A smaller burst cuts what is saved to it.
  bucket.SetRate({.PerSecond = 100, .Burst = 8}, start + 1s);
  EXPECT_EQ(bucket.Available(start + 1s), 8U);
  bucket.Spend(8);
  EXPECT_EQ(bucket.Available(start + 1s + 10ms), 1U);
}

}  // namespace
}  // namespace base
