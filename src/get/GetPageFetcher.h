// Fetches one page (http or https) for velmora-get with the HTTP transport,
// through the same proxy and with the same request header as the downloads,
// into memory. A page fails on a network error, a refused certificate or
// failed TLS handshake, a final status of 400 or above, a body cut short, no
// progress for the stall time-out, or a body above kMaxPageBytes (a file
// given without --direct is not loaded into memory whole). One fetch
// at a time; the loop must run (RunUntil(Done)) for it to progress.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/ProxyServer.h"
#include "get/GetFailure.h"
#include "get/GetRequestHooks.h"
#include "net/HttpTransport.h"
#include "net/Stream.h"
#include "platform/EventLoop.h"

namespace get {

inline constexpr std::int64_t kMaxPageBytes = 16 * 1024 * 1024;

class GetPageFetcher {
 public:
  GetPageFetcher(platform::EventLoop& loop, int stallMs);
  ~GetPageFetcher();
  GetPageFetcher(const GetPageFetcher&) = delete;
  GetPageFetcher& operator=(const GetPageFetcher&) = delete;

  void SetProxy(const base::TProxyServer& proxy);
  void SetServerCredentials(const std::string& user, const std::string& password);
  // https without verifying certificates (--insecure).
  void SetTlsInsecure(bool insecure);
  // Connections kept between requests, shared with the downloads.
  void SetConnectionPool(std::shared_ptr<net::TConnectionPool> pool) { http_.UsePool(std::move(pool)); }
  // The speed limit the downloads keep to (the session's limiter).
  void SetSpeedLimiter(std::shared_ptr<net::TSpeedLimiter> limiter);
  // -H, -v, --max-redirect, --connect-timeout; `settings` must outlive the
  // fetcher. Once, before the first Start.
  void SetHooks(const RequestHookSettings& settings);

  // Starts fetching `address`; Done() turns true when it has ended.
  void Start(const std::string& address);
  bool Done() const { return done_; }

  // After Done():
  bool Succeeded() const { return error_.empty(); }
  // The error-log line of a failed fetch ("Error: ... - address", the
  // address without user information).
  const std::string& Error() const { return error_; }
  FailureKind Kind() const { return kind_; }
  // The address the page came from, after relocations.
  const std::string& FinalAddress() const { return finalAddress_; }
  // The page's lines, without their line ends.
  std::vector<std::string> Lines() const;

 private:
  void RestartStall();
  void StallTick();
  void RequestDone(std::uint16_t error);
  void Finish(std::string error, FailureKind kind = FailureKind::Other);

  platform::EventLoop& loop_;
  // Before the transport, so that it goes after it: the transport's handlers
  // call into it until then.
  std::unique_ptr<RequestHooks> hooks_;
  net::THttpTransport http_;
  std::string proxy_;  // "HOST:PORT" for the error lines, "" without one
  FailureKind kind_ = FailureKind::Other;
  net::TMemoryStream body_;
  platform::Timer stall_;
  std::string address_;  // as the error lines show it, without credentials
  std::string finalAddress_;
  std::string error_;
  std::int64_t bodyBytes_ = 0;
  bool active_ = false;
  bool done_ = false;
  bool timedOut_ = false;
  bool tooLarge_ = false;
};

}  // namespace get
