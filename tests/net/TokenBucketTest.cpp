// The token bucket and the shared speed limiter on a clock moved by hand:
// twenty simulated seconds of one and of several greedy readers, a rate
// changed half-way, no limit, the burst's bounds, debt, and the limiter's
// waits and accounting.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "net/SpeedLimiter.h"
#include "net/TokenBucket.h"
#include "platform/Clock.h"

using namespace net;

namespace {

// `readers` take as much as they may, `ask` bytes at a time, each tick of
// `stepMs` from `fromMs` to `toMs`; returns what they got together, and each
// one's share in `shares`.
std::uint64_t Drain(TTokenBucket& bucket, std::uint64_t fromMs, std::uint64_t toMs, std::uint64_t stepMs,
                    int readers, std::uint64_t ask, std::vector<std::uint64_t>* shares = nullptr) {
  std::uint64_t total = 0;
  if (shares) shares->assign(static_cast<std::size_t>(readers), 0);
  for (std::uint64_t now = fromMs; now <= toMs; now += stepMs) {
    for (bool any = true; any;) {
      any = false;
      for (int r = 0; r < readers; ++r) {
        const std::uint64_t got = bucket.Take(ask, now);
        EXPECT_LE(got, ask);
        total += got;
        if (shares) (*shares)[static_cast<std::size_t>(r)] += got;
        any = any || got > 0;
      }
    }
  }
  return total;
}

void ExpectWithin5Percent(std::uint64_t got, double expected) {
  EXPECT_GE(static_cast<double>(got), expected * 0.95) << "got " << got << ", expected about " << expected;
  EXPECT_LE(static_cast<double>(got), expected * 1.05) << "got " << got << ", expected about " << expected;
}

TEST(TokenBucketTest, TwentySecondsOfGreedyReadersGetTheRateTimesTwentySeconds) {
  struct Case {
    std::uint64_t rate;
    std::uint64_t burst;
    int readers;
    std::uint64_t stepMs;
    std::uint64_t ask;
  } cases[] = {
      {100 * 1024, 25 * 1024, 1, 1, 1 << 20},     // a millisecond apart, asking for more than there is
      {100 * 1024, 25 * 1024, 1, 250, 4096},      // seldom, in small pieces
      {100 * 1024, 25 * 1024, 4, 7, 16384},       // four sharing, at odd moments
      {5 * 1024 * 1024, 1 << 20, 8, 3, 256 * 1024},
      {1000, 250, 3, 13, 100},                    // slower than a kilobyte per second
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("rate " + std::to_string(c.rate) + ", " + std::to_string(c.readers) + " readers every " +
                 std::to_string(c.stepMs) + " ms");
    TTokenBucket bucket(c.rate, c.burst, 5000);
    std::vector<std::uint64_t> shares;
    const std::uint64_t got = Drain(bucket, 5000, 25000, c.stepMs, c.readers, c.ask, &shares);
    ExpectWithin5Percent(got, static_cast<double>(c.rate) * 20.0);
    // Never more than was earned, the starting burst included.
    EXPECT_LE(got, c.rate * 20 + c.burst);
  }
}

TEST(TokenBucketTest, ARateChangedHalfWayTakesEffectAtOnce) {
  struct Case {
    std::uint64_t before, after;
  } cases[] = {{200 * 1024, 50 * 1024}, {50 * 1024, 400 * 1024}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.before) + " -> " + std::to_string(c.after));
    TTokenBucket bucket(c.before, c.before / 4, 0);
    const std::uint64_t first = Drain(bucket, 0, 10000, 5, 2, 8192);
    bucket.SetRate(c.after, c.after / 4, 10000);
    const std::uint64_t second = Drain(bucket, 10005, 20000, 5, 2, 8192);
    ExpectWithin5Percent(first, static_cast<double>(c.before) * 10.0);
    ExpectWithin5Percent(second, static_cast<double>(c.after) * 10.0);
  }
}

TEST(TokenBucketTest, RateZeroNeverLimits) {
  TTokenBucket bucket(0, 0, 0);
  const std::uint64_t huge = std::uint64_t{1} << 50;
  for (std::uint64_t now : {0, 0, 1, 1000000}) {
    EXPECT_EQ(bucket.Take(huge, now), huge);
    EXPECT_EQ(bucket.WaitMs(huge, now), 0u);
  }
  bucket.Spend(huge, 1000001);
  EXPECT_EQ(bucket.Take(12345, 1000001), 12345u) << "nothing is owed without a limit";

  // Limited, in debt, then unlimited: the debt is forgotten; limited again,
  // the bucket starts full.
  bucket.SetRate(1000, 2000, 2000000);
  EXPECT_EQ(bucket.Take(5000, 2000000), 2000u);
  bucket.Spend(100000, 2000000);
  EXPECT_EQ(bucket.Take(1, 2000000), 0u);
  bucket.SetRate(0, 0, 2000000);
  EXPECT_EQ(bucket.Take(huge, 2000000), huge);
  bucket.SetRate(1000, 2000, 2000000);
  EXPECT_EQ(bucket.Take(5000, 2000000), 2000u);
}

TEST(TokenBucketTest, TheBurstBoundsWhatIdleTimeSaves) {
  TTokenBucket bucket(1000, 3000, 0);
  EXPECT_EQ(bucket.Available(0), 3000u) << "starts full";
  EXPECT_EQ(bucket.Take(10000, 0), 3000u);
  EXPECT_EQ(bucket.Take(10000, 0), 0u);
  // An hour, a year and the end of the clock idle save no more than the burst.
  for (std::uint64_t later : {std::uint64_t{3600000}, std::uint64_t{31536000000}, std::numeric_limits<std::uint64_t>::max()}) {
    EXPECT_EQ(bucket.Available(later), 3000u);
  }
  // A lower burst cuts what was saved; time going back earns nothing.
  TTokenBucket cut(1000, 3000, 0);
  cut.SetRate(1000, 500, 0);
  EXPECT_EQ(cut.Take(10000, 0), 500u);
  EXPECT_EQ(cut.Take(10000, 100), 100u);
  EXPECT_EQ(cut.Take(10000, 50), 0u);
  // Half a byte a millisecond is a byte every second millisecond: nothing is
  // lost to rounding.
  TTokenBucket fine(500, 10, 0);
  EXPECT_EQ(fine.Take(10, 0), 10u);
  EXPECT_EQ(fine.Take(1, 1), 0u);
  EXPECT_EQ(fine.Take(1, 2), 1u);
  EXPECT_EQ(fine.Take(1, 3), 0u);
  EXPECT_EQ(fine.Take(1, 4), 1u);
}

TEST(TokenBucketTest, BytesGivenBackOrSpentAnywayAreAccounted) {
  TTokenBucket bucket(1000, 1000, 0);
  EXPECT_EQ(bucket.Take(800, 0), 800u);
  bucket.GiveBack(300, 0);
  EXPECT_EQ(bucket.Available(0), 500u);
  bucket.GiveBack(5000, 0);
  EXPECT_EQ(bucket.Available(0), 1000u) << "never past the burst";
  // Spent beyond what there is: the debt is paid before the next grant.
  bucket.Spend(3000, 0);
  EXPECT_EQ(bucket.Available(0), 0u);
  EXPECT_EQ(bucket.WaitMs(1, 0), 2001u);
  EXPECT_EQ(bucket.Take(1, 2000), 0u);
  EXPECT_EQ(bucket.Take(1, 2001), 1u);
}

TEST(TokenBucketTest, WaitIsTheTimeUntilTheBytesAreThere) {
  struct Case {
    std::uint64_t rate, burst, taken, ask, wait;
  } cases[] = {
      {1000, 1000, 0, 500, 0},       // there now
      {1000, 1000, 1000, 1, 1},      // one byte a millisecond
      {1000, 1000, 1000, 500, 500},
      {1000, 1000, 1000, 5000, 1000},  // never longer than to fill the burst
      {3, 10, 10, 1, 334},           // rounded up, not down
      {0, 0, 0, 1 << 30, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("rate " + std::to_string(c.rate) + " ask " + std::to_string(c.ask));
    TTokenBucket bucket(c.rate, c.burst, 0);
    bucket.Take(c.taken, 0);
    const std::uint64_t wait = bucket.WaitMs(c.ask, 0);
    EXPECT_EQ(wait, c.wait);
    if (c.rate) {
      EXPECT_GE(bucket.Available(wait), std::min(c.ask, c.burst));
    }
  }
}

TEST(SpeedLimiterTest, GrantsAccountsAndWaitsOnItsClock) {
  platform::ManualClock clock(1000);
  TSpeedLimiter limiter(40000, [&] { return clock.NowMs(); });
  const std::uint64_t burst = TSpeedLimiter::BurstFor(40000);
  EXPECT_EQ(burst, 10000u);

  // A grant partly used gives the rest back; only what was read counts.
  EXPECT_EQ(limiter.Grant(6000), 6000u);
  limiter.Settle(6000, 2500);
  EXPECT_EQ(limiter.BytesPassed(), 2500u);
  EXPECT_EQ(limiter.Grant(1 << 20), 7500u);
  limiter.Settle(7500, 7500);
  EXPECT_EQ(limiter.Grant(1), 0u);
  // A tenth of a second's worth is worth waking for; no wait is longer than
  // the cap, so a new rate is taken up soon.
  EXPECT_EQ(limiter.RetryDelayMs(), 100);
  clock.Advance(60);
  EXPECT_EQ(limiter.RetryDelayMs(), 40);
  limiter.Charge(40000);
  EXPECT_EQ(limiter.BytesPassed(), 50000u);
  EXPECT_EQ(limiter.RetryDelayMs(), TSpeedLimiter::kMaxRetryDelayMs) << "in debt for a second";
  limiter.SetRetryDelayCap(1);
  EXPECT_EQ(limiter.RetryDelayMs(), 1);
  // Lifted, everything goes at once and nobody waits.
  limiter.SetRate(0);
  EXPECT_EQ(limiter.RetryDelayMs(), 0);
  EXPECT_EQ(limiter.Grant(1 << 30), std::size_t{1} << 30);
  EXPECT_EQ(TSpeedLimiter::BurstFor(1), 4096u) << "small rates still read in useful pieces";
}

}  // namespace
