// What velmora-get adds to every request of a transport, the page fetcher's
// and each download slot's alike: the user's -H fields, -v's copy of the
// request and answer heads on the standard error, the --max-redirect count,
// and the --connect-timeout watch. The hooks wrap the handlers the transport
// already has (they run first), so its owner keeps working as before; attach
// once per transport, and keep the hooks alive as long as it is.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "net/CookieFile.h"
#include "net/HttpTransport.h"
#include "platform/EventLoop.h"

namespace get {

struct RequestHookSettings {
  std::vector<std::string> headers;  // "Name: value"; "Name:" removes the field
  bool verbose = false;
  std::optional<int> maxRedirect;
  std::optional<int> connectTimeoutMs;
  // Where -v's lines go: one or more lines, each ended by "\n".
  std::function<void(std::string_view)> err;
  // --cookies: the cookies each request takes for its own address; the
  // clock (seconds since the epoch) says which have expired.
  std::shared_ptr<const net::TCookieFile> cookies;
  std::function<std::int64_t()> now;
};

// The request's header lines (the request line first) with `headers` laid
// over them: each replaces the lines of its name (compared without regard
// to case), an empty value only removes them.
void ApplyHeaderLines(std::vector<std::string>& lines, const std::vector<std::string>& headers);

class RequestHooks {
 public:
  RequestHooks(platform::EventLoop& loop, net::THttpTransport& http, const RequestHookSettings& settings);
  RequestHooks(const RequestHooks&) = delete;
  RequestHooks& operator=(const RequestHooks&) = delete;

  // Whether the connect time-out ended the request last begun.
  bool ConnectTimedOut() const { return connectTimedOut_; }
  int ConnectTimeoutMs() const { return settings_.connectTimeoutMs.value_or(0); }

 private:
  void StateChanged();

  net::THttpTransport& http_;
  const RequestHookSettings& settings_;
  std::unique_ptr<platform::Timer> connectTimer_;
  bool connectTimedOut_ = false;
};

}  // namespace get
