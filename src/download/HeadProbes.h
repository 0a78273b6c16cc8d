// THeadProbes: asks for the head (HEAD) of each queued address, at most
// `maxRunning` requests at once, and reports per row what the answer
// announced: its length and type, or why there was none. The requests go out
// as the download clients' do: the same request headers, through the same
// proxy, relocations followed, http and https. Each row is reported once,
// from the loop, in the order the answers come. After Cancel (or
// destruction) nothing more is reported and the connections still open are
// closed. The result handler may cancel or destroy the probes. Loop thread
// only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/ProxyServer.h"
#include "net/ConnectionPool.h"

namespace net {
class THttpTransport;
class TSpeedLimiter;
}  // namespace net

namespace platform {
class EventLoop;
class Timer;
}  // namespace platform

namespace download {


struct TProbeResult {
  bool Answered = false;   // false: the probe failed, Failure says why
  std::int64_t Size = -1;  // the announced Content-Length; -1 when none
  std::string Type;        // the Content-Type without parameters, lower-cased; "" when none
  std::string Failure;     // e.g. "HTTP 404 Not Found", the socket's error text, "no answer for 30 s"
};

// An answer that looks like a page rather than a clip: text/html.
bool ProbablyNotClip(const TProbeResult& result);
// The size column's text: "" for a failed probe, "unknown" when no length
// was announced, else bytes, KB, MB or GB.
std::string ProbeSizeText(const TProbeResult& result);
// The type column's text: "failed: " + why; "unknown" when no type was
// announced; the type, with " - probably not a clip" for a page.
std::string ProbeTypeText(const TProbeResult& result);
// What a finished request reports as a probe's result: the failure (the
// transport's error, `timedOut` after the probe's own abort, an HTTP error
// status, a relocation not followed) or the length and type announced.
TProbeResult ProbeAnswer(const net::THttpTransport& http, std::uint16_t error, bool timedOut, int answerTimeoutMs);

class THeadProbes {
 public:
  static constexpr std::size_t kMaxRunning = 8;
  static constexpr int kAnswerTimeoutMs = 30000;  // no event or data for this long: the probe fails
  using ResultEvent = std::function<void(std::size_t row, const TProbeResult& result)>;

  THeadProbes(platform::EventLoop& loop, base::TProxyServer proxy, ResultEvent onResult,
              std::size_t maxRunning = kMaxRunning, int answerTimeoutMs = kAnswerTimeoutMs);
  ~THeadProbes();  // cancels
  THeadProbes(const THeadProbes&) = delete;
  THeadProbes& operator=(const THeadProbes&) = delete;

  // A PEM file of trusted authorities for https instead of the system's
  // store; for probes started after the call.
  void SetTlsCaFile(std::string file) { tlsCaFile_ = std::move(file); }
  // Connections kept between requests (shared with the downloads); for
  // probes started after the call.
  void SetConnectionPool(std::shared_ptr<net::TConnectionPool> pool) { pool_ = std::move(pool); }
  // Called for each transport once it is set up, to add what the downloads
  // of the rows would send (the browser's session); null: nothing.
  void SetRequestSetup(std::function<void(net::THttpTransport&)> setup) { requestSetup_ = std::move(setup); }
  // The speed limiter the probes share with the session's transfers
  // (nullptr: none); for probes started after the call.
  void SetSpeedLimiter(std::shared_ptr<net::TSpeedLimiter> limiter) { speedLimiter_ = std::move(limiter); }

  // Queues a probe of `address` for `row`; it starts at once when fewer than
  // `maxRunning` run.
  void Add(std::size_t row, std::string address);
  // Drops the queued probes and ends the running ones without a report.
  void Cancel();

  std::size_t Running() const;
  std::size_t Waiting() const { return queue_.size(); }

 private:
  struct Probe {
    std::size_t row;
    std::string address;
  };
  struct Slot;

  Slot& FreeSlot();
  void StartNext(Slot& slot);
  void RequestDone(Slot& slot, std::uint16_t error);
  void TimedOut(Slot& slot);
  // Reports `result` and, unless the handler cancelled, starts the next probe on `slot`.
  void Report(Slot& slot, std::size_t row, const TProbeResult& result);

  platform::EventLoop& loop_;
  base::TProxyServer proxy_;
  ResultEvent onResult_;
  std::size_t maxRunning_;
  int answerTimeoutMs_;
  std::string tlsCaFile_;
  std::shared_ptr<net::TConnectionPool> pool_;
  std::shared_ptr<net::TSpeedLimiter> speedLimiter_;
  std::function<void(net::THttpTransport&)> requestSetup_;
  std::deque<Probe> queue_;
  std::vector<std::unique_ptr<Slot>> slots_;
  // Replaced on Cancel: a handler that finds its token false has been cancelled.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace download
