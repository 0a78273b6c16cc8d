/*
 * Meters bytes against a rate, with credit kept in thousandths of a byte, so a rate in bytes per
 * second times elapsed milliseconds lands in the same unit with no division. Each public call
 * first refills from the caller's clock, then grants, returns or spends whole bytes. A rate of 0
 * skips all the arithmetic.
 */
#include "net/TokenBucket.h"

#include <algorithm>
#include <limits>

namespace net {

namespace {

// Beyond these the arithmetic in thousandths of a byte would overflow; no
// network comes near them.
constexpr std::uint64_t kMaxRate = std::uint64_t{1} << 40;
constexpr std::uint64_t kMaxBurst = std::uint64_t{1} << 42;

std::int64_t Milli(std::uint64_t bytes) { return static_cast<std::int64_t>(std::min(bytes, kMaxBurst)) * 1000; }

}  // namespace

TTokenBucket::TTokenBucket(std::uint64_t bytesPerSecond, std::uint64_t burstBytes, std::uint64_t nowMs)
    : rate_(0), burst_(0), lastMs_(nowMs) {
  SetRate(bytesPerSecond, burstBytes, nowMs);
  // rate_ starts at 0, so SetRate already filled the bucket; this fills it also when the new rate
  // is unlimited.
  milli_ = Capacity();
}

std::int64_t TTokenBucket::Capacity() const { return Milli(burst_); }

void TTokenBucket::SetRate(std::uint64_t bytesPerSecond, std::uint64_t burstBytes, std::uint64_t nowMs) {
  // Refilling at the old rate first settles what was earned before the change.
  Refill(nowMs);
  const bool wasUnlimited = rate_ == 0;
  rate_ = std::min(bytesPerSecond, kMaxRate);
  burst_ = rate_ == 0 ? burstBytes : std::clamp<std::uint64_t>(burstBytes, 1, kMaxBurst);
  milli_ = wasUnlimited ? Capacity() : std::min(milli_, Capacity());
}

void TTokenBucket::Refill(std::uint64_t nowMs) {
  if (nowMs <= lastMs_) return;
  const std::uint64_t elapsed = nowMs - lastMs_;
  lastMs_ = nowMs;
  if (rate_ == 0) {
    milli_ = Capacity();
    return;
  }
  const std::int64_t cap = Capacity();
  if (milli_ >= cap) return;
  const auto room = static_cast<std::uint64_t>(cap - milli_);
  // rate × elapsed may not fit; anything at or past the room fills it.
  if (elapsed >= room / rate_ + 1)
    milli_ = cap;
  else
    milli_ += static_cast<std::int64_t>(rate_ * elapsed);
  milli_ = std::min(milli_, cap);
}

std::uint64_t TTokenBucket::Take(std::uint64_t want, std::uint64_t nowMs) {
  if (rate_ == 0) return want;
  Refill(nowMs);
  // Less than one whole byte of credit, or any debt, grants nothing.
  if (milli_ < 1000) return 0;
  const std::uint64_t n = std::min(want, static_cast<std::uint64_t>(milli_ / 1000));
  milli_ -= static_cast<std::int64_t>(n) * 1000;
  return n;
}

void TTokenBucket::GiveBack(std::uint64_t n, std::uint64_t nowMs) {
  if (rate_ == 0) return;
  Refill(nowMs);
  // Credit never rises above the burst, however much is given back.
  milli_ = std::min(milli_ + Milli(n), Capacity());
}

void TTokenBucket::Spend(std::uint64_t n, std::uint64_t nowMs) {
  if (rate_ == 0) return;
  Refill(nowMs);
  // The debt is bounded too, at a burst's worth below the bounds of the
  // arithmetic, far beyond any connection's last bytes.
  milli_ = std::max(milli_ - Milli(n), -Milli(kMaxBurst));
}

std::uint64_t TTokenBucket::Available(std::uint64_t nowMs) {
  if (rate_ == 0) return std::numeric_limits<std::uint64_t>::max();
  Refill(nowMs);
  return milli_ <= 0 ? 0 : static_cast<std::uint64_t>(milli_ / 1000);
}

std::uint64_t TTokenBucket::WaitMs(std::uint64_t bytes, std::uint64_t nowMs) {
  if (rate_ == 0) return 0;
  Refill(nowMs);
  // Example: at 1000 B/s with 2 bytes of debt (milli_ -2000) and 3 bytes wanted, need is 5000, so
  // the wait is 5 ms, rounded up so it is never short.
  const std::int64_t target = Milli(std::clamp<std::uint64_t>(bytes, 1, burst_));
  if (milli_ >= target) return 0;
  const auto need = static_cast<std::uint64_t>(target - milli_);
  return (need + rate_ - 1) / rate_;
}

}  // namespace net
