// TSpeedLimiter: one speed limit shared by every transport of a session, so
// that all transfers together keep to it. A transport asks for a grant before
// each receive, reads at most that much, gives back what it did not read, and
// waits RetryDelayMs when nothing was granted. Bytes a closing connection had
// to hand over at once are charged as debt. The rate (bytes per second, 0: no
// limit) may change at any time; transports waiting see it at their next
// retry. The clock is passed in (a function giving monotonic ms) so tests
// drive time by hand. Used on the loop's thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

#include "net/TokenBucket.h"

namespace net {

class TSpeedLimiter {
 public:
  using NowFunction = std::function<std::uint64_t()>;
  // Longest wait before a transport asks again, so that a higher rate or
  // none is taken up at once.
  static constexpr int kMaxRetryDelayMs = 100;

  // `now` empty: the system's monotonic clock.
  explicit TSpeedLimiter(std::uint64_t bytesPerSecond = 0, NowFunction now = {});

  void SetRate(std::uint64_t bytesPerSecond);
  std::uint64_t Rate() const { return Bucket_.Rate(); }
  // The burst that goes with a rate: a quarter second's worth, at least a
  // few kilobytes so that a receive is never cut into slivers.
  static std::uint64_t BurstFor(std::uint64_t bytesPerSecond);

  // Up to `want` bytes that may be read now.
  std::size_t Grant(std::size_t want);
  // Of a grant of `granted` bytes, `used` were read; the rest goes back.
  void Settle(std::size_t granted, std::size_t used);
  // Bytes read without a grant.
  void Charge(std::size_t n);
  // After a refused grant: how long to wait before asking again, at least 1
  // ms and at most the cap; 0 when a useful amount is there now.
  int RetryDelayMs();
  // The cap of RetryDelayMs (kMaxRetryDelayMs unless set): a test whose
  // clock moves by hand sets 1 so that no transport waits for real time.
  void SetRetryDelayCap(int ms) { RetryDelayCap_ = ms < 1 ? 1 : ms; }

  // Every byte granted and used, or charged: what went through the limit.
  std::uint64_t BytesPassed() const { return BytesPassed_; }

 private:
  std::uint64_t Now() const { return Now_(); }

  NowFunction Now_;
  TTokenBucket Bucket_;
  std::uint64_t BytesPassed_ = 0;
  int RetryDelayCap_ = kMaxRetryDelayMs;
};

}  // namespace net
