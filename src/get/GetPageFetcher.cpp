/*
 * Fetches one page into memory over the HTTP transport and reduces its end to either success or
 * one error line with a failure kind. The constructor wires the transport's callbacks: each sign
 * of progress restarts the stall timer, body bytes are counted against kMaxPageBytes, and the
 * request's end goes to RequestDone. Start resets every per-fetch field and sets active_.
 * RequestDone, or a StartGet that throws, ends in Finish, which clears active_ and sets done_.
 * While active_ is false, the stall handlers and RequestDone return at once, so an ended fetch is
 * not ended twice.
 */
#include "get/GetPageFetcher.h"

#include <exception>
#include <utility>

#include "base/TextRoutines.h"
#include "download/TransferTexts.h"
#include "net/BrowserHeaders.h"
#include "net/HttpUrl.h"

namespace get {

GetPageFetcher::GetPageFetcher(platform::EventLoop& loop, int stallMs)
    : loop_(loop), http_(loop), stall_(loop, stallMs, [this] { StallTick(); }) {
  net::SetDownloadDefaults(http_);
  http_.OnSessionConnected = [this](net::THttpTransport&, std::uint16_t) { RestartStall(); };
  http_.OnHeaderBegin = [this](net::THttpTransport&) { RestartStall(); };
  // Every byte received is progress, a header that arrives slowly included.
  http_.OnDataReceived = [this](net::THttpTransport&, std::size_t) { RestartStall(); };
  http_.OnDocBegin = [this](net::THttpTransport&) {
    RestartStall();
    bodyBytes_ = 0;  // a relocation's own body is cut off again
  };
  // The stall timer restarted for these bytes as they were received.
  http_.OnDocData = [this](net::THttpTransport&, const char*, std::size_t len) {
    bodyBytes_ += static_cast<std::int64_t>(len);
    // tooLarge_ keeps the abort to one request; the abort then reaches RequestDone, which reports
    // the size. With 16 MiB, a body's 16777217th byte trips it.
    if (bodyBytes_ > kMaxPageBytes && active_ && !tooLarge_) {
      tooLarge_ = true;
      http_.AbortRequest();
    }
  };
  http_.OnRequestDone = [this](net::THttpTransport&, net::THttpRequestKind, std::uint16_t error) {
    RequestDone(error);
  };
}

GetPageFetcher::~GetPageFetcher() {
  // Cleared before the abort, so RequestDone and the stall handlers return at once should they
  // still run; body_ stops being the transport's stream.
  active_ = false;
  stall_.SetEnabled(false);
  http_.RcvdStream = nullptr;
  http_.AbortRequest();
}

void GetPageFetcher::SetProxy(const base::TProxyServer& proxy) {
  http_.SetProxyServer(proxy);
  // Only for the error lines; it is built from the transport's own values after SetProxyServer.
  proxy_ = proxy.Used() ? http_.Proxy + ":" + http_.ProxyPort : std::string();
}

void GetPageFetcher::SetHooks(const RequestHookSettings& settings) {
  // A second call replaces the hooks the transport was using.
  hooks_ = std::make_unique<RequestHooks>(loop_, http_, settings);
}

void GetPageFetcher::SetTlsInsecure(bool insecure) { http_.TlsInsecure = insecure; }

void GetPageFetcher::SetSpeedLimiter(std::shared_ptr<net::TSpeedLimiter> limiter) {
  http_.SpeedLimiter = std::move(limiter);
}

void GetPageFetcher::SetServerCredentials(const std::string& user, const std::string& password) {
  http_.Username = user;
  http_.Password = password;
}

void GetPageFetcher::Start(const std::string& address) {
  // The address as the error lines show it: credentials stay out of them.
  address_ = base::AddressWithoutUserInfo(address);
  // The full address for now; RequestDone replaces it with the transport's URL after any
  // relocations.
  finalAddress_ = address;
  error_.clear();
  body_ = net::TMemoryStream();
  bodyBytes_ = 0;
  done_ = false;
  timedOut_ = false;
  tooLarge_ = false;
  active_ = true;
  http_.URL = address;
  http_.RcvdStream = &body_;
  // Armed before the request, so a server that never answers also times out.
  RestartStall();
  try {
    http_.StartGet();
  } catch (const std::exception& e) {
    // Finish runs here synchronously, so Done() is already true when Start returns.
    Finish(download::TransferErrorLine(e.what(), address_), FailureKind::BadAddress);
  }
}

void GetPageFetcher::RestartStall() {
  if (!active_) return;
  stall_.SetEnabled(false);
  // Switched off and on so that its period counts anew from now.
  stall_.SetEnabled(true);
}

void GetPageFetcher::StallTick() {
  if (!active_) return;
  // Set before the abort so RequestDone reports a time-out, not the abort's own error.
  timedOut_ = true;
  stall_.SetEnabled(false);
  http_.AbortRequest();
}

void GetPageFetcher::RequestDone(std::uint16_t error) {
  if (!active_) return;
  finalAddress_ = http_.URL;
  const int status = http_.StatusCode();
  // Any header received means the server answered; a later time-out then counts as Incomplete
  // rather than Connect.
  const bool answered = !http_.RcvdHeader().empty();
  // Checked first, since the connect time-out also ends the request by an abort.
  if (hooks_ && hooks_->ConnectTimedOut()) {
    Finish(download::TransferErrorLine(
               ConnectionReason(FailureKind::Connect, net::kHttpErrAborted, {}, proxy_) + " after " +
                   download::SecondsText(hooks_->ConnectTimeoutMs()) + " s",
               address_),
           FailureKind::Connect);
  } else if (timedOut_) {
    Finish(download::TransferErrorLine("Timed out", address_), answered ? FailureKind::Incomplete : FailureKind::Connect);
  } else if (tooLarge_) {
    // 16 MiB / 1 MiB gives "Page larger than 16 MB"; the kind stays Other.
    Finish(download::TransferErrorLine("Page larger than " + std::to_string(kMaxPageBytes / (1024 * 1024)) + " MB",
                                       address_));
  } else if (error == net::kHttpErrBodyIncomplete) {
    Finish(download::TransferErrorLine("Incomplete download", address_), FailureKind::Incomplete);
  } else if (error != 0) {
    // Status 0 is passed, so only the transport error decides. Resolve and Connect failures name
    // the host and proxy; others use the transport's reason phrase.
    const FailureKind kind = ClassifyRequest(error, 0, answered);
    const bool plain = kind == FailureKind::Resolve || kind == FailureKind::Connect;
    Finish(download::TransferErrorLine(
               plain ? ConnectionReason(kind, error, net::ParseURL(http_.URL).Host, proxy_) : http_.ReasonPhrase(),
               address_),
           kind);
  } else if (status >= 400) {
    Finish(download::TransferErrorLine("HTTP " + std::to_string(status) + " " + http_.ReasonPhrase(), address_),
           FailureKind::HttpStatus);
  } else if (status >= 300 && status < 400 && !http_.Location().empty()) {
    Finish(download::TransferErrorLine("Too many relocations", address_));
  } else {
    // An empty error is what Succeeded() tests.
    Finish({});
  }
}

void GetPageFetcher::Finish(std::string error, FailureKind kind) {
  kind_ = kind;
  stall_.SetEnabled(false);
  http_.RcvdStream = nullptr;
  active_ = false;
  error_ = std::move(error);
  // Set last, after every field a caller reads through Done() is in place.
  done_ = true;
}

// The whole body is split at once, so a page of up to kMaxPageBytes is held twice while this runs.
std::vector<std::string> GetPageFetcher::Lines() const { return base::SplitLines(body_.Text()); }

}  // namespace get
