/*
 * Lays cookies and the user's fields over each outgoing request head, copies the heads to the
 * error stream under -v with credentials masked, and aborts a request whose connection does not
 * come up within the connect time-out. The constructor moves each existing transport handler into
 * a lambda that also calls it and captures `this`. The user's fields are applied after the
 * cookies, so a "Cookie:" field in them replaces the session's. The transport's state changes
 * start and stop the connect timer.
 */
#include "get/GetRequestHooks.h"

#include <ctime>

#include "base/TextRoutines.h"

namespace get {

namespace {

// A line without a colon yields its whole text, so the request line gets a name too.
std::string FieldName(const std::string& line) {
  return base::LowerCase(base::Trim(line.substr(0, line.find(':'))));
}

// Credentials stay off the terminal and out of logs that -v output ends up in.
std::string Shown(const std::string& line) {
  const std::string name = FieldName(line);
  if (name != "authorization" && name != "proxy-authorization") return line;
  const auto colon = line.find(':');
  const std::string value = base::Trim(line.substr(colon + 1));
  const auto blank = value.find(' ');
  // Keeps the scheme word, so "Authorization: Basic abc" becomes "Authorization: Basic (hidden)",
  // and a value with no space becomes "Authorization: (hidden)".
  return line.substr(0, colon + 1) + " " + (blank == std::string::npos ? "" : value.substr(0, blank + 1)) + "(hidden)";
}

}  // namespace

void ApplyHeaderLines(std::vector<std::string>& lines, const std::vector<std::string>& headers) {
  for (const std::string& header : headers) {
    const std::string name = FieldName(header);
    // Walks down from the last line so an erase never shifts a line not yet visited, and it stops
    // before index 0.
    for (std::size_t i = lines.size(); i-- > 1;)  // the request line stays
      if (FieldName(lines[i]) == name) lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(i));
    // "Name:" with nothing after it only removes the lines of that name.
    if (!base::Trim(header.substr(header.find(':') + 1)).empty()) lines.push_back(header);
  }
}

RequestHooks::RequestHooks(platform::EventLoop& loop, net::THttpTransport& http, const RequestHookSettings& settings)
    : http_(http), settings_(settings) {
  // Without the option the transport keeps its own count.
  if (settings_.maxRedirect) http_.LocationChangeMaxCount = *settings_.maxRedirect;

  auto before = std::move(http_.OnBeforeHeaderSend);
  http_.OnBeforeHeaderSend = [this, before](net::THttpTransport& sender, const std::string& method,
                                            std::vector<std::string>& lines) {
    if (before) before(sender, method, lines);
    // A proxy's CONNECT carries none of the server's fields. The cookies
    // are those of the address this request goes to (a relocation's too).
    if (method != "CONNECT" && settings_.cookies) {
      // The settings' clock, when given, replaces the system time for cookie expiry.
      const std::int64_t now = settings_.now ? settings_.now() : static_cast<std::int64_t>(std::time(nullptr));
      const std::string field = net::CookieFieldFor(*settings_.cookies, sender.URL, now);
      if (!field.empty()) ApplyHeaderLines(lines, {"Cookie: " + field});
    }
    if (method != "CONNECT") ApplyHeaderLines(lines, settings_.headers);
    if (settings_.verbose && settings_.err) {
      std::string shown;
      for (const std::string& line : lines) shown += "> " + Shown(line) + "\n";
      settings_.err(shown + ">\n");
    }
  };
  if (settings_.verbose) {
    auto headerData = std::move(http_.OnHeaderData);
    http_.OnHeaderData = [this, headerData](net::THttpTransport& sender) {
      if (settings_.err) settings_.err("< " + sender.LastResponse() + "\n");
      if (headerData) headerData(sender);
    };
  }
  if (settings_.connectTimeoutMs) {
    connectTimer_ = std::make_unique<platform::Timer>(loop, *settings_.connectTimeoutMs, [this] {
      // Switched off so it fires once for the connection under way.
      connectTimer_->SetEnabled(false);
      connectTimedOut_ = true;
      http_.AbortRequest();
    });
    auto stateChange = std::move(http_.OnStateChange);
    http_.OnStateChange = [this, stateChange](net::THttpTransport& sender) {
      StateChanged();
      if (stateChange) stateChange(sender);
    };
  }
}

void RequestHooks::StateChanged() {
  switch (http_.State()) {
    case net::THttpState::hsNotConnected:
      // A new connection begins: its name lookup, connect and handshake
      // together must end within the time-out.
      connectTimedOut_ = false;
      connectTimer_->SetEnabled(false);
      connectTimer_->SetEnabled(true);
      break;
    case net::THttpState::hsConnected:
    case net::THttpState::hsWaitingHeader:
    case net::THttpState::hsWaitingProxyConnect:
      // Once connected, the connect watch no longer applies to this request.
      connectTimedOut_ = false;
      connectTimer_->SetEnabled(false);
      break;
    case net::THttpState::hsReady:
    case net::THttpState::hsAborting:
    case net::THttpState::hsClosing:
      // The flag is left as it is, so ConnectTimedOut() still reports a time-out after the abort
      // it caused.
      connectTimer_->SetEnabled(false);
      break;
    default:
      break;
  }
}

}  // namespace get
