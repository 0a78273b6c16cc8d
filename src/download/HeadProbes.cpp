/*
 * Runs HEAD requests for queued rows over reusable slots, each holding one transport and one
 * answer timer, and turns every answer into a TProbeResult for the result handler. Add queues a
 * probe and starts it at once on an idle or new slot when fewer than maxRunning slots are busy.
 * When a request ends, or its timer aborts it, the slot reports and then takes the next queued
 * probe itself. The alive_ token lets the handler cancel or destroy the probes while it reports:
 * each caller copies the token before the handler runs and stops if it has turned false.
 */
#include "download/HeadProbes.h"

#include <cstdio>
#include <exception>

#include "base/TextRoutines.h"
#include "download/TransferTexts.h"
#include "net/BrowserHeaders.h"
#include "net/HttpTransport.h"
#include "platform/EventLoop.h"

namespace download {

namespace {

// snprintf cuts anything longer than the 64-byte buffer, which the fixed formats used here do not
// reach.
std::string Format(const char* format, double value) {
  char text[64];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

}  // namespace

bool ProbablyNotClip(const TProbeResult& result) { return result.Answered && result.Type == "text/html"; }

std::string ProbeSizeText(const TProbeResult& result) {
  if (!result.Answered) return "";
  const std::int64_t size = result.Size;
  if (size < 0) return "unknown";
  constexpr double kKilo = 1024.0;
  // The steps are powers of 1024: for example 1536 gives "1.5 KB" and 5242880 gives "5.00 MB". The
  // GB bound uses 1024LL so that the product does not overflow an int.
  if (size < 1024) return std::to_string(size) + " bytes";
  if (size < 1024 * 1024) return Format("%.1f KB", static_cast<double>(size) / kKilo);
  if (size < 1024LL * 1024 * 1024) return Format("%.2f MB", static_cast<double>(size) / (kKilo * kKilo));
  return Format("%.2f GB", static_cast<double>(size) / (kKilo * kKilo * kKilo));
}

std::string ProbeTypeText(const TProbeResult& result) {
  if (!result.Answered) return "failed: " + result.Failure;
  if (result.Type.empty()) return "unknown";
  if (ProbablyNotClip(result)) return result.Type + " - probably not a clip";
  return result.Type;
}

// The cases are checked in order: an abort after the probe's own timeout, any transport error, an
// HTTP error status, a 3xx that still carries a Location, and only then success. For success the
// type is cut at its first ";" and trimmed, so "text/html; charset=utf-8" becomes "text/html".
TProbeResult ProbeAnswer(const net::THttpTransport& http, std::uint16_t error, bool timedOut, int answerTimeoutMs) {
  TProbeResult result;
  const int status = http.StatusCode();
  // timedOut is set only by TimedOut, just before it aborts the request, so an abort with it set
  // is the probe's own.
  if (error == net::kHttpErrAborted && timedOut) {
    result.Failure = "no answer for " + SecondsText(answerTimeoutMs) + " s";
  } else if (error != 0) {
    result.Failure = !http.ReasonPhrase().empty() ? http.ReasonPhrase() : "Error #" + std::to_string(error);
  } else if (status >= 400) {
    result.Failure = "HTTP " + std::to_string(status) + " " + http.ReasonPhrase();
  } else if (status >= 300 && status < 400 && !http.Location().empty()) {
    result.Failure = "Too many relocations";
  } else {
    result.Answered = true;
    result.Size = http.ContentLength();
    const std::string& type = http.ContentType();
    result.Type = base::Trim(std::string_view(type).substr(0, type.find(';')));
  }
  return result;
}

// One transport and what it works on. `busy` is false between probes and
// after Cancel, so that a late event of the transport is not taken as an
// answer.
struct THeadProbes::Slot {
  std::unique_ptr<net::THttpTransport> http;
  std::unique_ptr<platform::Timer> timer;
  std::size_t row = 0;
  bool busy = false;
  bool timedOut = false;
};

THeadProbes::THeadProbes(platform::EventLoop& loop, base::TProxyServer proxy, ResultEvent onResult, std::size_t maxRunning,
                         int answerTimeoutMs)
    : loop_(loop),
      proxy_(std::move(proxy)),
      onResult_(std::move(onResult)),
      maxRunning_(maxRunning == 0 ? 1 : maxRunning),
      answerTimeoutMs_(answerTimeoutMs) {}

THeadProbes::~THeadProbes() { Cancel(); }

std::size_t THeadProbes::Running() const {
  std::size_t running = 0;
  // Slots are kept until Cancel, so this counts the busy ones among every slot made so far.
  for (const auto& slot : slots_) running += slot->busy ? 1 : 0;
  return running;
}

void THeadProbes::Add(std::size_t row, std::string address) {
  queue_.push_back({row, std::move(address)});
  // A probe that has to wait here is started later by Report, when a running slot finishes and
  // calls StartNext.
  if (Running() >= maxRunning_) return;
  StartNext(FreeSlot());
}

// The handlers capture the raw Slot pointer. The pointer stays valid because each Slot lives in
// its own unique_ptr, which does not move when slots_ grows.
THeadProbes::Slot& THeadProbes::FreeSlot() {
  for (auto& slot : slots_)
    if (!slot->busy) return *slot;
  auto slot = std::make_unique<Slot>();
  Slot* raw = slot.get();
  // Set up as a download client sets up its transport, so that the server
  // and the proxy see the same request a download would make.
  raw->http = std::make_unique<net::THttpTransport>(loop_);
  net::THttpTransport& http = *raw->http;
  http.Name = "HeadProbe";
  net::SetDownloadDefaults(http);
  http.SetProxyServer(proxy_);
  // The setup runs once, when the transport is made, so a setup set later reaches only slots made
  // after that.
  if (requestSetup_) requestSetup_(http);
  // Each piece of data restarts the timer, so answerTimeoutMs measures silence rather than the
  // total time of the request.
  http.OnDataReceived = [raw](net::THttpTransport&, std::size_t) {
    if (raw->busy) {
      raw->timer->SetEnabled(false);
      raw->timer->SetEnabled(true);
    }
  };
  http.OnRequestDone = [this, raw](net::THttpTransport&, net::THttpRequestKind, std::uint16_t error) {
    RequestDone(*raw, error);
  };
  raw->timer = std::make_unique<platform::Timer>(loop_, answerTimeoutMs_, [this, raw] { TimedOut(*raw); });
  slots_.push_back(std::move(slot));
  return *raw;
}

// When StartHead throws, the failure is reported at once and the same slot tries the next queued
// probe. The loop ends when a request is running, when the queue is empty, or when the handler has
// cancelled.
void THeadProbes::StartNext(Slot& slot) {
  while (!queue_.empty()) {
    Probe probe = std::move(queue_.front());
    queue_.pop_front();
    slot.row = probe.row;
    slot.busy = true;
    slot.timedOut = false;
    slot.http->URL = probe.address;
    slot.http->TlsCaFile = tlsCaFile_;
    slot.http->UsePool(pool_);
    slot.http->SpeedLimiter = speedLimiter_;
    slot.timer->SetEnabled(true);
    try {
      slot.http->StartHead();
      return;
    } catch (const std::exception& e) {
      slot.timer->SetEnabled(false);
      slot.busy = false;
      TProbeResult failed;
      failed.Failure = e.what();
      // The copy keeps the old flag readable after the handler cancels or destroys the probes. In
      // that case neither the slot nor this object may be touched again.
      const std::shared_ptr<bool> alive = alive_;
      onResult_(probe.row, failed);
      if (!*alive) return;
    }
  }
}

void THeadProbes::RequestDone(Slot& slot, std::uint16_t error) {
  if (!slot.busy) return;  // an aborted probe's late end
  slot.timer->SetEnabled(false);
  slot.busy = false;
  const TProbeResult result = ProbeAnswer(*slot.http, error, slot.timedOut, answerTimeoutMs_);
  Report(slot, slot.row, result);
}

// The abort ends the request, and its done report goes through RequestDone. There ProbeAnswer
// turns it into "no answer for N s" because timedOut is set.
void THeadProbes::TimedOut(Slot& slot) {
  slot.timer->SetEnabled(false);
  if (!slot.busy) return;
  slot.timedOut = true;
  slot.http->AbortRequest();
}

void THeadProbes::Report(Slot& slot, std::size_t row, const TProbeResult& result) {
  const std::shared_ptr<bool> alive = alive_;
  onResult_(row, result);
  if (!*alive) return;
  StartNext(slot);
}

void THeadProbes::Cancel() {
  *alive_ = false;
  alive_ = std::make_shared<bool>(true);
  queue_.clear();
  // Destroying a transport closes its connection; one that is in the middle
  // of reporting (the handler cancelled) may be destroyed from its event.
  for (auto& slot : slots_) {
    // Each slot is marked idle and its timer stopped before the slot is destroyed, so an event
    // raised during teardown is ignored.
    slot->busy = false;
    slot->timer->SetEnabled(false);
  }
  slots_.clear();
}

}  // namespace download
