// TTokenBucket: bytes are earned at a rate, up to a burst, and spent by
// receives. Time comes from the caller as milliseconds of a monotonic clock,
// so the bucket never reads a clock itself and tests drive it by hand. A rate
// of 0 means no limit: everything asked for is granted. The bucket starts
// full. Bytes spent without being granted (Spend) run it into debt, which is
// paid off before anything more is granted, so the average holds. A time
// earlier than one already seen counts as no time passed.
#pragma once

#include <cstdint>

namespace net {

class TTokenBucket {
 public:
  // `burstBytes` is raised to 1 when the rate is limited.
  TTokenBucket(std::uint64_t bytesPerSecond, std::uint64_t burstBytes, std::uint64_t nowMs);

  std::uint64_t Rate() const { return rate_; }
  std::uint64_t Burst() const { return burst_; }
  // A new rate and burst from `nowMs` on. What was earned until then at the
  // old rate stays, up to the new burst; from no limit to a limit the bucket
  // is full.
  void SetRate(std::uint64_t bytesPerSecond, std::uint64_t burstBytes, std::uint64_t nowMs);

  // Grants up to `want` bytes now and spends them; returns how many.
  std::uint64_t Take(std::uint64_t want, std::uint64_t nowMs);
  // Gives back bytes granted but not used.
  void GiveBack(std::uint64_t n, std::uint64_t nowMs);
  // Spends `n` bytes that had to be read anyway, even into debt.
  void Spend(std::uint64_t n, std::uint64_t nowMs);
  // What Take could grant now (unlimited: the largest number).
  std::uint64_t Available(std::uint64_t nowMs);
  // Milliseconds until `bytes` (at most the burst) can be granted; 0 when
  // they can now or there is no limit.
  std::uint64_t WaitMs(std::uint64_t bytes, std::uint64_t nowMs);

 private:
  void Refill(std::uint64_t nowMs);
  std::int64_t Capacity() const;

  std::uint64_t rate_;
  std::uint64_t burst_;
  // Credit in thousandths of a byte, so that earning rate × elapsed ms loses
  // nothing to rounding; negative while in debt.
  std::int64_t milli_ = 0;
  std::uint64_t lastMs_;
};

}  // namespace net
