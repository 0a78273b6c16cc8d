/*
 * Each call passes the stored clock's current time to the token bucket, and every rate gets its
 * burst from BurstFor. A read is covered in one of two ways: Grant followed by Settle, which
 * returns the unread part of a grant, or Charge, which spends bytes taken without a grant.
 * BytesPassed counts only bytes that were used or charged.
 */
#include "net/SpeedLimiter.h"

#include <algorithm>
#include <utility>

#include "platform/Clock.h"

namespace net {

namespace {

constexpr std::uint64_t kMinBurst = 4096;

}  // namespace

TSpeedLimiter::TSpeedLimiter(std::uint64_t bytesPerSecond, NowFunction now)
    : Now_(now ? std::move(now) : NowFunction(platform::TickCountMs)),
      Bucket_(bytesPerSecond, BurstFor(bytesPerSecond), Now_()) {}

std::uint64_t TSpeedLimiter::BurstFor(std::uint64_t bytesPerSecond) {
  // 100000 B/s gives a burst of 25000; 8000 B/s gives 2000, which is raised to 4096; a rate of 0
  // also gets 4096.
  return std::max(bytesPerSecond / 4, kMinBurst);
}

void TSpeedLimiter::SetRate(std::uint64_t bytesPerSecond) {
  // An unchanged rate leaves the bucket's state untouched.
  if (bytesPerSecond == Bucket_.Rate()) return;
  Bucket_.SetRate(bytesPerSecond, BurstFor(bytesPerSecond), Now());
}

std::size_t TSpeedLimiter::Grant(std::size_t want) {
  return static_cast<std::size_t>(Bucket_.Take(want, Now()));
}

void TSpeedLimiter::Settle(std::size_t granted, std::size_t used) {
  // Reporting more bytes than were granted counts only the grant, and nothing is given back.
  used = std::min(used, granted);
  BytesPassed_ += used;
  if (granted > used) Bucket_.GiveBack(granted - used, Now());
}

void TSpeedLimiter::Charge(std::size_t n) {
  BytesPassed_ += n;
  Bucket_.Spend(n, Now());
}

int TSpeedLimiter::RetryDelayMs() {
  // Wake for a tenth of a second's worth, not for every single byte.
  const std::uint64_t useful = std::max<std::uint64_t>(Bucket_.Rate() / 10, 1);
  const std::uint64_t wait = Bucket_.WaitMs(useful, Now());
  if (wait == 0) return 0;
  // For example, a wait of 250 ms with the default cap returns 100.
  return static_cast<int>(std::min<std::uint64_t>(wait, static_cast<std::uint64_t>(RetryDelayCap_)));
}

}  // namespace net
