// The HTTP client component: request start, the request header, the response
// header and body, relocations, authentication and the posted messages.
#include "net/HttpTransport.h"
#include "net/RefererPolicy.h"

#include <algorithm>
#include <thread>
#include <utility>

#include "base/TextRoutines.h"
#include "net/HttpUrl.h"
#include "net/NtlmAuthorization.h"
#include "platform/WinsockErrors.h"

namespace net {

namespace {

// Size the receive buffer is grown to before each read; with a SpeedLimiter it is the amount asked
// of Grant, which may cut it down.
constexpr std::size_t kReceiveBlock = 256 * 1024;
// Size of each block SendBody reads from SendStream and hands to the socket in one Send call.
constexpr std::size_t kSendBlock = 8193;

// Reason text for socket failures: the platform's text for the error followed by its number, so an
// error e reads as "<text> (Error #e)".
std::string ErrorReason(int error) {
  return platform::WinsockErrorText(error) + " (Error #" + std::to_string(error) + ")";
}

}  // namespace

// Every socket event and posted message comes back into this object. Window_ routes posted
// messages to HandleMessage, and BindSocket wires the control socket's events.
THttpTransport::THttpTransport(platform::EventLoop& loop) : loop_(loop) {
  Window_ = std::make_unique<platform::CallbackTarget>(
      loop, [this](std::uint32_t msg, std::uintptr_t w, std::intptr_t l) { HandleMessage(msg, w, l); });
  BindSocket(std::make_unique<TAsyncSocket>(loop));
  // The coding handler gets two sinks. The first writes to RcvdStream and sets StreamWriteFailed_
  // on a short write, which DeliverBody turns into FailBody. The second passes bytes to OnDocData.
  ContentCodingHnd_ = std::make_unique<TCodingHandler>(
      [this](const char* data, std::size_t len) {
        // A stream that cannot take the bytes (a full disk) must not let the
        // transfer end as a success with a short file.
        if (RcvdStream && RcvdStream->Write(data, len) != len) StreamWriteFailed_ = true;
      },
      [this](const char* data, std::size_t len) {
        if (OnDocData) OnDocData(*this, data, len);
      });
}

// Used for the first socket and again each time a pooled or spare socket takes its place, so
// whichever socket is current reports its events here. Send progress is not followed.
void THttpTransport::BindSocket(std::unique_ptr<TAsyncSocket> socket) {
  CtrlSocket_ = std::move(socket);
  CtrlSocket_->SetMultiThreaded(false);
  CtrlSocket_->OnDnsLookupDone = [this](TSocketBase&, std::uint16_t e) { SocketDnsLookupDone(e); };
  CtrlSocket_->OnSessionConnected = [this](TSocketBase&, std::uint16_t e) { SocketSessionConnected(e); };
  CtrlSocket_->OnDataAvailable = [this](TSocketBase&, std::uint16_t e) { SocketDataAvailable(e); };
  CtrlSocket_->OnDataSent = [](TSocketBase&, std::uint16_t) {};
  CtrlSocket_->OnSessionClosed = [this](TSocketBase&, std::uint16_t e) { SocketSessionClosed(e); };
  CtrlSocket_->OnError = [this](TSocketBase&) { SocketError(); };
}

// Life_ expires first, so guards held by handlers still on the stack stop reporting current. The
// timers, whose ticks call into CtrlSocket_, go before the sockets.
THttpTransport::~THttpTransport() {
  Life_.Expire();
  BandwidthTimer_.reset();
  SpeedLimitTimer_.reset();
  CtrlSocket_.reset();
  SpareSocket_.reset();
}

void THttpTransport::Trace(const std::string& text) {
  if (OnTrace) OnTrace(*this, text);
}

// OnStateChange fires only on a real change, so setting the same state twice reports once.
void THttpTransport::ChangeState(THttpState newState) {
  if (State_ == newState) return;
  State_ = newState;
  if (OnStateChange) OnStateChange(*this);
}

// --- starting ------------------------------------------------------------

void THttpTransport::StartGet() {
  StartRequest(THttpRequestKind::rqGet);
}
void THttpTransport::StartHead() { StartRequest(THttpRequestKind::rqHead); }
void THttpTransport::StartPost() { StartRequest(THttpRequestKind::rqPost); }
void THttpTransport::StartPut() { StartRequest(THttpRequestKind::rqPut); }
void THttpTransport::StartClose() { StartRequest(THttpRequestKind::rqClose); }

// A close request is accepted even while busy. The relocation count is reset only here, so
// restarts made through Restart keep counting toward LocationChangeMaxCount.
void THttpTransport::StartRequest(THttpRequestKind rq) {
  if (rq != THttpRequestKind::rqClose && Busy())
    throw EHttpException("HTTP component " + Name + " is busy", 1);
  if (RequestVer != "1.0" && RequestVer != "1.1") throw EHttpException("Insupported HTTP version", 5);
  if ((rq == THttpRequestKind::rqPost || rq == THttpRequestKind::rqPut) && !SendStream)
    throw EHttpException("HTTP component has nothing to post or put", 2);
  LocationChangeCurCount_ = 0;
  DoRequestAsync(rq);
}

// Bumping Generation_ makes any message still queued for an earlier request fail the check in
// HandleMessage. The per-request flags start clear.
void THttpTransport::DoRequestAsync(THttpRequestKind rq) {
  ++Generation_;
  ReadyPosted_ = false;
  RequestDoneFired_ = false;
  RestartPending_ = false;
  StaleRetried_ = false;
  SkipPoolOnce_ = false;
  RequestType_ = rq;
  RequestDoneError_ = 0;
  ResetResponse();
  EndSpeedLimitWait();

  // A close request reports 200 OK. If the socket is open, its close runs SocketSessionClosed,
  // which calls SetReady; otherwise readiness is posted at once.
  if (rq == THttpRequestKind::rqClose) {
    Head_.StatusCode = 200;
    Head_.ReasonPhrase = "OK";
    ChangeState(THttpState::hsClosing);
    if (CtrlSocket_->State() != TSocketState::ssClosed)
      CtrlSocket_->Close();  // the session-closed handling makes us ready
    else
      SetReady();
    return;
  }

  // Set before parsing, so a user and password written in the address replace these.
  ServerAuth_.SetCredentials(Username, Password);
  CurConnection_ = Connection;
  CurProxyConnection_ = ProxyConnection;
  ParseRequestUrl(URL);
  ServerAuth_.Reset();
  ProxyAuth_.Reset();
  // RefuseAddress has already scheduled readiness when it returns true.
  if (RefuseAddress()) return;

  // The allowance per sampling period is limit times period over 1000. For example, a limit of
  // 100000 with a sampling of 500 allows 50000 bytes per tick.
  if (Options & htoBandwidthControl) {
    BandwidthMaxCount_ = static_cast<std::int64_t>(BandwidthLimit) * BandwidthSampling / 1000;
    BandwidthCount_ = 0;
    if (!BandwidthTimer_) BandwidthTimer_ = std::make_unique<platform::Timer>(loop_, BandwidthSampling, [this] { BandwidthTick(); });
    BandwidthTimer_->SetInterval(BandwidthSampling);
    BandwidthTimer_->SetEnabled(true);
  }
  ContentCodingHnd_->SetEnabled((Options & htoEnableContentCoding) != 0);
  ContentCodingHnd_->SetUseQuality((Options & htoUseQuality) != 0);
  ConnectOrSend();
}

// Clears everything learned from one response. It runs at each start, before TLS in a tunnel and
// on each restart. StreamStartSize_ of -1 tells CutBackStreams that no body was begun.
void THttpTransport::ResetResponse() {
  Head_ = THttpResponseHead{};
  LastResponse_.clear();
  RcvdCount_ = 0;
  HeaderStarted_ = false;
  StatusLineSeen_ = false;
  HeaderDone_ = false;
  DocStarted_ = false;
  DocEnded_ = false;
  Framing_ = THttpBodyFraming::bfNone;
  StreamStartSize_ = -1;
  StreamWriteFailed_ = false;
  RcvdHeaderBytes_ = 0;
  ResponseDropped_ = false;
  AnswerBytesSeen_ = false;
  SkippingInterim_ = false;
  RelocationCounted_ = false;
  LineBuffer_.Clear();
  ChunkDecoder_.Reset();
}

// Defaults fill missing parts: scheme "http", the scheme's default port and path "/". Target_
// keeps the address without its fragment for the control-character check and as the relocation
// base.
void THttpTransport::ParseRequestUrl(const std::string& url) {
  // The fragment is the client's own; it never goes to the server.
  Target_ = StripFragment(url);
  THttpUrl u = ParseURL(Target_);
  Proto_ = u.Proto.empty() ? "http" : u.Proto;
  Hostname_ = u.Host;
  Port_ = u.Port.empty() ? DefaultPort(Proto_) : u.Port;
  UrlPath_ = u.Path.empty() ? "/" : u.Path;
  if (!u.User.empty()) ServerAuth_.SetCredentials(u.User, u.Pass);
  DocName_ = DocumentName(UrlPath_);
  if (Proxy.empty()) {
    Path_ = UrlPath_;
    ConnHost_ = Hostname_;
    ConnPort_ = Port_;
  } else {
    // Inside a tunnel the request goes to the server itself.
    Path_ = ThroughTunnel() ? UrlPath_ : AbsoluteUrl(Proto_, Hostname_, u.Port, UrlPath_);
    THttpUrl p = ParseURL(Proxy);
    ConnHost_ = p.Host;
    // ProxyPort is used when the proxy address names no port.
    ConnPort_ = p.Port.empty() ? ProxyPort : p.Port;
  }
}

// Leaves the status at 400 with kHttpErrInvalidAddress and Relocate off, so no restart follows the
// refusal.
bool THttpTransport::RefuseAddress() {
  // A line break in the address would end the request line and let the
  // address add header lines of its own.
  if (!HasControlCharacter(Target_)) return false;
  Head_.StatusCode = 400;
  Head_.ReasonPhrase = "Control character in the address";
  RequestDoneError_ = kHttpErrInvalidAddress;
  Head_.Relocate = false;
  if (CtrlSocket_->State() != TSocketState::ssClosed) {
    // Close may report the close at once. The flag makes SocketSessionClosed return without ending
    // this request as a failure.
    IgnoreSocketClose_ = true;
    CtrlSocket_->Close();
    IgnoreSocketClose_ = false;
  }
  SetReady();
  return true;
}

// An unused proxy clears address and credentials; the port still falls back to "80".
void THttpTransport::SetProxyServer(const base::TProxyServer& proxy) {
  const bool used = proxy.Used();
  Proxy = used ? proxy.Address : std::string();
  ProxyPort = used && !proxy.Port.empty() ? proxy.Port : std::string("80");
  ProxyUsername = used ? proxy.User : std::string();
  ProxyPassword = used ? proxy.Password : std::string();
}

// Only https through a proxy tunnels. Plain http through a proxy is sent to it in absolute form.
bool THttpTransport::ThroughTunnel() const { return Proto_ == "https" && !Proxy.empty(); }

std::string THttpTransport::TunnelTarget() const { return Hostname_ + ":" + Port_; }

// Each field is prefixed with its length, so "ab","c" gives "2:ab;1:c;" and "a","bc" gives
// "1:a;2:bc;". The host is lowercased, so case alone does not split connections. Credentials, TLS
// settings and SOCKS settings are all part of the key.
std::string THttpTransport::PoolKey() const {
  // Every field with its length, so that no two sets of fields read alike.
  std::string key;
  auto add = [&key](const std::string& field) { key += std::to_string(field.size()) + ":" + field + ";"; };
  add(Proto_);
  add(base::LowerCase(Hostname_));
  add(Port_);
  add(Proxy.empty() ? std::string() : ConnHost_ + ":" + ConnPort_);
  add(ProxyUsername);
  add(ProxyPassword);
  add(ServerAuth_.User());
  add(ServerAuth_.Password());
  add(TlsInsecure ? "insecure" : "verified");
  add(TlsCaFile);
  add(LocalAddr);
  add(SocksServer.empty() ? std::string() : SocksServer + ":" + SocksPort + ":" + SocksLevel);
  add(SocksServer.empty() ? std::string() : SocksUsercode);
  add(SocksServer.empty() ? std::string() : SocksPassword);
  add(std::to_string(static_cast<int>(SocksAuthentication)));
  return key;
}

bool THttpTransport::TakePooledConnection() {
  // SkipPoolOnce_ is consumed here whatever happens next. RepeatOnNewConnection sets it so its
  // retry does not take another idle connection.
  if (!Pool || std::exchange(SkipPoolOnce_, false)) return false;
  std::unique_ptr<TAsyncSocket> pooled = Pool->Take(PoolKey());
  if (!pooled) return false;
  // The old socket closes quietly, so its close does not end the request that is just starting.
  if (CtrlSocket_->State() != TSocketState::ssClosed) {
    IgnoreSocketClose_ = true;
    CtrlSocket_->Close();
    IgnoreSocketClose_ = false;
  }
  // The closed socket stands in for the next one this transport hands over.
  SpareSocket_ = std::move(CtrlSocket_);
  BindSocket(std::move(pooled));
  // Recorded as SocketDnsLookupDone would for a new connection, so later comparisons in
  // ConnectOrSend and StartRelocation see the pooled connection's end.
  ConnectedHost_ = ConnHost_;
  ConnectedPort_ = ConnPort_;
  ConnectedProto_ = Proto_;
  TlsConnection_ = Proto_ == "https";
  Tunnel_ = ThroughTunnel() ? TunnelTarget() : std::string();
  return true;
}

// Called once per request from the request-done message, after the pauses are lifted. The current
// socket is handed over and a replacement is bound.
void THttpTransport::ReleaseToPool() {
  // Only a connection whose last answer was read to its end, and that the
  // server keeps open, can carry the next request.
  if (!Pool || RequestDoneError_ != 0 || RequestType_ == THttpRequestKind::rqClose) return;
  if (CtrlSocket_->State() != TSocketState::ssConnected || Head_.CloseAfterResponse || !HeaderDone_) return;
  // A request body still on its way would reach the server in front of the
  // next request.
  if (!CtrlSocket_->AllSent()) return;
  // A body read until close ends with the connection, and an unfinished or dropped response leaves
  // bytes that would precede the next answer.
  if ((DocStarted_ && !DocEnded_) || Framing_ == THttpBodyFraming::bfUntilClose || ResponseDropped_) return;
  // A tunnel built for another server cannot carry a request keyed for this one.
  if (ThroughTunnel() && Tunnel_ != TunnelTarget()) return;
  // NTLM binds its steps to one connection, so the socket stays with this transport for the next
  // step.
  if (ServerAuth_.NtlmUnderWay() || ProxyAuth_.NtlmUnderWay()) return;
  Pool->Put(PoolKey(), std::move(CtrlSocket_));
  // The spare socket kept by TakePooledConnection is reused when there is one, otherwise a fresh
  // socket is made.
  BindSocket(SpareSocket_ ? std::move(SpareSocket_) : std::make_unique<TAsyncSocket>(loop_));
}

// Chooses among four ways forward: reuse the open connection, take a pooled one, send another
// CONNECT on a proxy connection without a tunnel, or close and start with a DNS lookup.
void THttpTransport::ConnectOrSend() {
  // A connection serves the same scheme, host and port again; through a
  // proxy an https connection serves only the server its tunnel leads to.
  const bool sameEnd = CtrlSocket_->State() == TSocketState::ssConnected && ConnectedHost_ == ConnHost_ &&
                       ConnectedPort_ == ConnPort_ && ConnectedProto_ == Proto_;
  if (sameEnd && (!ThroughTunnel() || Tunnel_ == TunnelTarget())) {
    ReusedConnection_ = true;
    ChangeState(THttpState::hsWaitingHeader);
    SendRequest();
    return;
  }
  if (!sameEnd && TakePooledConnection()) {
    ReusedConnection_ = true;
    // The request's connection stands, as a new one would after its
    // connect.
    const TEventGuard guard = Life_.Guard();
    ChangeState(THttpState::hsConnected);
    if (OnSessionConnected) OnSessionConnected(*this, 0);
    if (!guard.Current() || State_ != THttpState::hsConnected) return;
    ChangeState(THttpState::hsWaitingHeader);
    SendRequest();
    return;
  }
  ReusedConnection_ = false;
  TAsyncSocket& s = *CtrlSocket_;
  if (sameEnd && Tunnel_.empty()) {
    // The proxy refused a CONNECT and kept the connection (an answered
    // challenge): the next CONNECT goes on it.
    ChangeState(THttpState::hsWaitingProxyConnect);
    SendConnect();
    return;
  }
  // Quiet close, so the old connection's close does not count against the new request.
  if (s.State() != TSocketState::ssClosed) {
    IgnoreSocketClose_ = true;
    s.Close();
    IgnoreSocketClose_ = false;
  }
  Tunnel_.clear();
  TlsConnection_ = false;
  // Both states are reported, so observers see the connection drop before the lookup.
  ChangeState(THttpState::hsNotConnected);
  ChangeState(THttpState::hsDnsLookup);
  const TEventGuard guard = Life_.Guard();
  // A lookup that throws at once ends the request as 404 with the exception's text.
  try {
    s.DnsLookup(ConnHost_);
  } catch (const std::exception& e) {
    if (!guard.Current()) return;
    Head_.StatusCode = 404;
    Head_.ReasonPhrase = e.what();
    SetReady();
  }
}

// --- socket events -------------------------------------------------------

void THttpTransport::SocketError() {
  if (OnSocketError) OnSocketError(*this);
}

// Ignored unless a lookup is what this request waits for, e.g. after an abort. A failed lookup
// ends through SocketSessionClosed like a lost connection.
void THttpTransport::SocketDnsLookupDone(int error) {
  if (State_ != THttpState::hsDnsLookup) return;
  if (error != 0) {
    Head_.StatusCode = 404;
    Head_.ReasonPhrase = "can't resolve hostname to IP address";
    RequestDoneError_ = error;
    SocketSessionClosed(error);
    return;
  }
  ChangeState(THttpState::hsDnsLookupDone);
  TAsyncSocket& s = *CtrlSocket_;
  s.SetAddr(s.DnsResult());
  s.SetLocalAddr(LocalAddr);
  s.SetPort(ConnPort_);
  s.SetProto("tcp");
  // SOCKS server, port and level are set only when a server is named; user code, password and
  // authentication are passed either way.
  if (!SocksServer.empty()) {
    s.SetSocksServer(SocksServer);
    s.SetSocksPort(SocksPort);
    s.SetSocksLevel(SocksLevel);
  }
  s.SetSocksUsercode(SocksUsercode);
  s.SetSocksPassword(SocksPassword);
  s.SetSocksAuthentication(SocksAuthentication);
  ConnectedHost_ = ConnHost_;
  ConnectedPort_ = ConnPort_;
  ConnectedProto_ = Proto_;
  // Only http and https are spoken; another scheme ends as 501 before any connect.
  if (Proto_ != "http" && Proto_ != "https") {
    Head_.StatusCode = 501;
    Head_.ReasonPhrase = "Protocol \"" + Proto_ + "\" not implemented";
    RequestDoneError_ = s.LastError();
    SetReady();
    return;
  }
  if (Proto_ == "https") {
    s.SetTlsCaFile(TlsCaFile);
    s.SetInsecure(TlsInsecure);
    // Directly, TLS starts with the connection; through a proxy, once the
    // tunnel stands.
    if (Proxy.empty()) {
      s.StartTls(Hostname_);
      TlsConnection_ = true;
    }
  }
  // Connect may report failure at once; the guard covers handlers it runs before returning.
  const TEventGuard guard = Life_.Guard();
  s.Connect();
  if (!guard.Current()) return;
  // Neither connecting nor connected means the connect failed at once. The socket is aborted
  // quietly and readiness is posted with the socket's last error.
  if (s.State() != TSocketState::ssConnecting && s.State() != TSocketState::ssConnected) {
    const int err = s.LastError();
    Head_.StatusCode = 404;
    Head_.ReasonPhrase = "can't connect: " + ErrorReason(err);
    RequestDoneError_ = err;
    if (s.State() != TSocketState::ssClosed) {
      IgnoreSocketClose_ = true;
      s.Abort();
      IgnoreSocketClose_ = false;
    }
    SetReady();
  }
}

// A TLS failure reads "TLS: " with the socket's own text, or "handshake failed" when that text is
// empty; other errors go through ErrorReason.
std::string THttpTransport::ConnectFailureReason(int error) const {
  if (error == kTlsErrFailed) {
    const std::string& why = CtrlSocket_->TlsErrorText();
    return "TLS: " + (why.empty() ? std::string("handshake failed") : why);
  }
  return ErrorReason(error);
}

// Reached twice for a tunnel: first when TCP to the proxy stands (state hsDnsLookupDone), later
// when TLS inside the tunnel ends (state hsWaitingProxyConnect).
void THttpTransport::SocketSessionConnected(int error) {
  if (State_ == THttpState::hsWaitingProxyConnect) {
    // The TLS handshake inside the proxy's tunnel has ended.
    if (error != 0) {
      Head_.StatusCode = 404;
      Head_.ReasonPhrase = ConnectFailureReason(error);
      RequestDoneError_ = error;
      return;  // the socket closes next
    }
    // Recording the tunnel's end lets later requests and ReleaseToPool know which server this
    // connection reaches.
    Tunnel_ = TunnelTarget();
    ChangeState(THttpState::hsWaitingHeader);
    SendRequest();
    return;
  }
  if (State_ != THttpState::hsDnsLookupDone) return;
  const TEventGuard guard = Life_.Guard();
  if (error != 0) {
    Head_.StatusCode = 404;
    Head_.ReasonPhrase = ConnectFailureReason(error);
    RequestDoneError_ = error;
    // A connect error is reported to the caller as well; the socket's close then finishes the
    // request.
    if (OnSessionConnected) OnSessionConnected(*this, static_cast<std::uint16_t>(error));
    return;  // the socket closes next, and the session-closed handling follows
  }
  ChangeState(THttpState::hsConnected);
  if (OnSessionConnected) OnSessionConnected(*this, 0);
  if (!guard.Current() || State_ != THttpState::hsConnected) return;
  // Through a proxy, https starts with CONNECT; the request itself goes only once TLS inside the
  // tunnel is done.
  if (ThroughTunnel()) {
    ChangeState(THttpState::hsWaitingProxyConnect);
    SendConnect();
    return;
  }
  ChangeState(THttpState::hsWaitingHeader);
  SendRequest();
}

// For example, host example.org on port 443 sends "CONNECT example.org:443 HTTP/1.1" with "Host:
// example.org:443". OnBeforeHeaderSend and each OnCommand receive the lines and can change them
// before they are joined and sent.
void THttpTransport::SendConnect() {
  const TEventGuard guard = Life_.Guard();
  ProxyAuth_.SetCredentials(ProxyUsername, ProxyPassword);
  const std::string authority = TunnelTarget();
  std::vector<std::string> lines;
  lines.push_back("CONNECT " + authority + " HTTP/" + RequestVer);
  lines.push_back("Host: " + authority);
  if (!Agent.empty()) lines.push_back("User-Agent: " + Agent);
  if (!CurProxyConnection_.empty()) lines.push_back("Proxy-Connection: " + CurProxyConnection_);
  const std::string credentials = ProxyAuth_.AuthorizationValue();
  if (!credentials.empty()) lines.push_back("Proxy-Authorization: " + credentials);
  if (OnBeforeHeaderSend) OnBeforeHeaderSend(*this, "CONNECT", lines);
  if (!guard.Current()) return;
  for (auto& line : lines) {
    if (OnCommand) OnCommand(*this, line);
    if (!guard.Current()) return;
  }
  const std::string header = RequestHeaderText(lines);
  CtrlSocket_->Send(header.data(), static_cast<int>(header.size()));
}

// Called on a 2xx answer to CONNECT. The CONNECT header state is cleared, so the server's answer
// is read from a clean start.
void THttpTransport::OpenTunnel() {
  // The proxy's answer is not the document's; TLS with the server follows,
  // and OnSessionConnected of the socket tells its end.
  ResetResponse();
  TlsConnection_ = true;
  CtrlSocket_->StartTls(Hostname_);
}

// Builds the header from the properties and the auth state, passes it through the caller's events,
// sends it, and then the body for POST and PUT.
void THttpTransport::SendRequest() {
  const TEventGuard guard = Life_.Guard();
  const std::string method = RequestMethod(RequestType_);
  const bool hasBody = RequestType_ == THttpRequestKind::rqPost || RequestType_ == THttpRequestKind::rqPut;
  ProxyAuth_.SetCredentials(ProxyUsername, ProxyPassword);
  const bool ntlmUnderWay = ServerAuth_.NtlmUnderWay() || ProxyAuth_.NtlmUnderWay();
  THttpRequestFields f;
  f.Method = method;
  f.Path = Path_;
  f.Version = RequestVer;
  f.From = Sender;
  f.Accept = Accept;
  // As a browser would send it for this request, a relocated one included.
  f.Referer = Reference.empty() ? std::string() : RefererFor(Reference, URL);
  f.Connection = CurConnection_;
  f.AcceptLanguage = AcceptLanguage;
  f.AcceptEncoding = ContentCodingHnd_->AcceptEncodingValue();
  f.ContentType = ContentTypePost;
  f.UserAgent = Agent;
  f.Host = Hostname_;
  f.Port = Port_;
  f.DefaultPort = DefaultPort(Proto_);
  f.NoCache = NoCache;
  // Inside a tunnel the proxy sees nothing: its fields would only reach the
  // server, its credentials included.
  const bool tunnel = ThroughTunnel();
  // Outside a tunnel the proxy reads the request, so it gets its own connection field.
  if (!tunnel) f.ProxyConnection = CurProxyConnection_;
  // The body waits until an NTLM exchange is through.
  if (hasBody && !ntlmUnderWay && SendStream)
    f.ContentLength = std::max<std::int64_t>(0, SendStream->Size() - SendStream->Position());
  f.ModifiedSince = ModifiedSince;
  // The server's credentials wait while the proxy's NTLM exchange takes its
  // first step.
  if (tunnel || !ProxyAuth_.NtlmFirstStep()) f.Authorization = ServerAuth_.AuthorizationValue();
  if (!tunnel) f.ProxyAuthorization = ProxyAuth_.AuthorizationValue();
  // A CookieSource callback, when set, supplies cookies for this address and referrer in place of
  // the fixed Cookie.
  f.Cookie = CookieSource ? CookieSource(URL, Reference) : Cookie;
  // A range is asked for once.
  f.RangeBegin = std::exchange(ContentRangeBegin, std::string());
  f.RangeEnd = std::exchange(ContentRangeEnd, std::string());
  std::vector<std::string> lines = RequestHeaderLines(f);

  // Event order: OnRequestHeaderBegin, OnBeforeHeaderSend with the editable lines, OnCommand per
  // line, OnRequestHeaderEnd, then the send. Any of them may abort, which the guard checks after
  // each.
  if (OnRequestHeaderBegin) OnRequestHeaderBegin(*this);
  if (!guard.Current()) return;
  if (OnBeforeHeaderSend) OnBeforeHeaderSend(*this, method, lines);
  if (!guard.Current()) return;
  for (auto& line : lines) {
    if (OnCommand) OnCommand(*this, line);
    if (!guard.Current()) return;
  }
  if (OnRequestHeaderEnd) OnRequestHeaderEnd(*this);
  if (!guard.Current()) return;
  const std::string header = RequestHeaderText(lines);
  CtrlSocket_->Send(header.data(), static_cast<int>(header.size()));
  if (!guard.Current()) return;
  // During NTLM the body is held back; the restart after the exchange sends it.
  if (hasBody && !ntlmUnderWay) SendBody();
}

// Reads until the stream returns 0 bytes. A negative Send result ends the loop without OnSendEnd.
void THttpTransport::SendBody() {
  const TEventGuard guard = Life_.Guard();
  if (OnSendBegin) OnSendBegin(*this);
  std::vector<char> block(kSendBlock);
  while (guard.Current() && SendStream) {
    std::size_t n = SendStream->Read(block.data(), block.size());
    if (n == 0) break;
    if (OnSendData) OnSendData(*this, block.data(), n);
    if (!guard.Current()) return;
    if (CtrlSocket_->Send(block.data(), static_cast<int>(n)) < 0) return;
  }
  if (guard.Current() && OnSendEnd) OnSendEnd(*this);
}

void THttpTransport::SocketDataAvailable(int /*error*/) {
  // The buffer grows once to kReceiveBlock and is kept for later reads.
  if (ReceiveBuffer_.size() < kReceiveBlock) ReceiveBuffer_.resize(kReceiveBlock);
  std::size_t size = ReceiveBuffer_.size();
  // Called while we rest the socket, it is closing and hands over its last
  // bytes now or never: they are read whole and charged.
  const bool limited = SpeedLimiter && !(SpeedLimitPaused_ && CtrlSocket_->NotificationsPaused());
  // Grant may give fewer bytes than asked; zero means the budget is spent, so the socket is paused
  // and a timer waits.
  if (limited) {
    size = SpeedLimiter->Grant(size);
    if (size == 0) {
      WaitForSpeedLimit();
      return;
    }
  }
  int n = CtrlSocket_->Receive(ReceiveBuffer_.data(), static_cast<int>(size));
  // A limited read settles the grant against what was read. A read made without a grant is still
  // charged, so the limiter counts every byte.
  if (limited)
    SpeedLimiter->Settle(size, n > 0 ? static_cast<std::size_t>(n) : 0);
  else if (SpeedLimiter && n > 0)
    SpeedLimiter->Charge(static_cast<std::size_t>(n));
  if (n <= 0) return;
  AnswerBytesSeen_ = true;
  if (OnDataReceived) {
    const TEventGuard guard = Life_.Guard();
    OnDataReceived(*this, static_cast<std::size_t>(n));
    if (!guard.Current()) return;
  }
  // Bytes are counted per sampling period; going over pauses the socket's notifications until
  // BandwidthTick brings the count back under.
  if (Options & htoBandwidthControl) {
    BandwidthCount_ += n;
    if (BandwidthCount_ > BandwidthMaxCount_ && !BandwidthPaused_) {
      BandwidthPaused_ = true;
      CtrlSocket_->PauseNotifications();
    }
  }
  // A HEAD answer has no body, so bytes after its header end the connection.
  if (State_ == THttpState::hsWaitingBody && HeaderDone_ && RequestType_ == THttpRequestKind::rqHead) {
    CtrlSocket_->Close();
    return;
  }
  // Bytes arriving while no answer is awaited belong to no request.
  if (State_ != THttpState::hsWaitingHeader && State_ != THttpState::hsWaitingBody &&
      State_ != THttpState::hsWaitingProxyConnect) {
    DropConnectionForStrayBytes();  // not ours
    return;
  }
  ProcessBytes(ReceiveBuffer_.data(), static_cast<std::size_t>(n));
}

// --- response ------------------------------------------------------------

void THttpTransport::ProcessBytes(const char* data, std::size_t len) {
  const TEventGuard guard = Life_.Guard();
  std::size_t off = 0;
  std::string line;
  while (off < len) {
    if (!guard.Current()) return;
    // The proxy's answer to CONNECT is read as a header too, until TLS
    // begins in the tunnel.
    const bool proxyAnswer = State_ == THttpState::hsWaitingProxyConnect && !TlsConnection_;
    if (!HeaderDone_ && (State_ == THttpState::hsWaitingHeader || State_ == THttpState::hsWaitingBody || proxyAnswer)) {
      bool gotLine = false, hadCR = false;
      off += LineBuffer_.Feed(data + off, len - off, line, gotLine, hadCR);
      if (gotLine) ProcessHeaderLine(line, hadCR);
    } else if (State_ == THttpState::hsWaitingBody) {
      std::size_t used = ProcessBody(data + off, len - off);
      // Nothing taken while the body is still open ends this block's handling.
      if (used == 0 && State_ == THttpState::hsWaitingBody) return;
      off += used;
    } else {
      // Past the end of the body, e.g. after a length was met and BodyComplete moved on, leftover
      // bytes drop the connection.
      DropConnectionForStrayBytes();  // after the response
      return;
    }
  }
}

// Stores each header line in Head_.Lines and fires events. It recognises interim answers,
// headerless HTML responses and the blank end line.
void THttpTransport::ProcessHeaderLine(std::string& line, bool hadCR) {
  const TEventGuard guard = Life_.Guard();
  if (ResponseDropped_) return;
  // A header without end would grow the stored lines without bound; interim
  // answers count too, so that an endless run of them ends as well.
  RcvdHeaderBytes_ += line.size() + 2;
  if (RcvdHeaderBytes_ > kMaxHeaderBytes) {
    RefuseResponse(kHttpErrBodyIncomplete, {});
    return;
  }
  if (SkippingInterim_) {
    // An interim answer's fields are not the response's.
    if (line.empty()) SkippingInterim_ = false;
    return;
  }
  // For example, "HTTP/1.1 100 Continue" and its fields are skipped up to their blank line, and
  // the next status line is read as the response.
  if (!StatusLineSeen_ && line.starts_with("HTTP/")) {
    const TStatusLine status = ParseStatusLine(line);
    if (status.valid && IsInterimStatus(status.statusCode)) {
      SkippingInterim_ = true;
      return;
    }
  }
  LastResponse_ = line;
  if (!HeaderStarted_) {
    HeaderStarted_ = true;
    if (OnHeaderBegin) OnHeaderBegin(*this);
    if (!guard.Current()) return;
  }
  if (!StatusLineSeen_) {
    // Such a response is read until the connection closes. Its first line goes to the body with
    // its own line end.
    if (Head_.Lines.empty() && base::StartsText(line, "<HTML>")) {
      // A response without a header: the whole of it is the document.
      if (Head_.ContentType.empty()) Head_.ContentType = "text/html";
      HeaderDone_ = true;
      Framing_ = THttpBodyFraming::bfUntilClose;
      ChangeState(THttpState::hsWaitingBody);
      if (OnHeaderEnd) OnHeaderEnd(*this);
      if (!guard.Current() || State_ != THttpState::hsWaitingBody) return;
      // The line end stays with the line: the document arrives byte for byte.
      std::string first = line + (hadCR ? "\r\n" : "\n");
      ProcessBody(first.data(), first.size());
      return;
    }
    // Lines before any status line are passed to OnDataPush2 and are not kept.
    if (!line.starts_with("HTTP/")) {
      if (OnDataPush2) OnDataPush2(*this, line);
      return;
    }
    StatusLineSeen_ = true;
    if (!Head_.TakeStatusLine(line, RequestVer)) {
      RefuseResponse(kHttpErrInvalidResponse, "Invalid status line");
      return;
    }
  } else if (line.empty()) {
    HeaderEnded();
    return;
  } else {
    // A proxy's answer to CONNECT relocates nothing.
    const TLocationBase target{FollowRelocation && RequestType_ != THttpRequestKind::rqPut &&
                                   State_ != THttpState::hsWaitingProxyConnect,
                               Proto_, Hostname_, Port_, UrlPath_};
    std::optional<THttpHeaderField> field = Head_.TakeField(line, target);
    // Each Set-Cookie field is offered to OnCookie, which may abort.
    if (field && field->name == "set-cookie") {
      bool accept = true;
      if (OnCookie) OnCookie(*this, field->value, accept);
      if (!guard.Current()) return;
    }
  }
  // The status line and fields are kept; the blank end line returned earlier and is not stored.
  Head_.Lines.push_back(line);
  if (OnHeaderData) OnHeaderData(*this);
}

// Decides how the body is framed, or whether the response ends here. An answer to CONNECT either
// opens the tunnel or becomes the request's answer.
void THttpTransport::HeaderEnded() {
  const TEventGuard guard = Life_.Guard();
  HeaderDone_ = true;
  if (OnHeaderEnd) OnHeaderEnd(*this);
  if (!guard.Current()) return;
  if (State_ == THttpState::hsWaitingProxyConnect) {
    // Any 2xx to CONNECT means the tunnel stands.
    if (Head_.StatusCode >= 200 && Head_.StatusCode <= 299) {
      OpenTunnel();
      return;
    }
    // A refusal (407, 403, 502) is the answer to the request.
    ChangeState(THttpState::hsWaitingHeader);
  }
  if (State_ != THttpState::hsWaitingHeader && State_ != THttpState::hsWaitingBody) return;
  // A Location with a refused scheme ends the request instead of relocating.
  if (!Head_.RefusedScheme.empty()) {
    RefuseResponse(kHttpErrRelocationRefused, "Relocation to \"" + Head_.RefusedScheme + "\" refused");
    return;
  }
  // A relocation status that names no target is no relocation: its body is
  // the document, and is read like any other.
  Framing_ = BodyFraming(Head_.StatusCode, Head_.ContentLength, Head_.TransferEncoding,
                         RequestType_ == THttpRequestKind::rqHead, Head_.ContentLengthConflict,
                         !base::Trim(Head_.Location).empty());
  if (Framing_ == THttpBodyFraming::bfInvalid) {
    RefuseResponse(kHttpErrInvalidResponse, "Conflicting Content-Length values");
    return;
  }
  // A length beside a transfer coding does not delimit the body.
  if (Framing_ == THttpBodyFraming::bfChunked || Framing_ == THttpBodyFraming::bfUntilClose) Head_.ContentLength = -1;
  // With no body the response ends with its header.
  if (Framing_ == THttpBodyFraming::bfNone) {
    ChangeState(THttpState::hsBodyReceived);
    EndOfResponse();
    return;
  }
  // DocName_ may be adjusted to the content type before the body begins.
  DocName_ = HtmlDocumentName(DocName_, Head_.ContentType);
  ChangeState(THttpState::hsWaitingBody);
}

// Returns how many of the bytes it took; ProcessBytes advances by that.
std::size_t THttpTransport::ProcessBody(const char* data, std::size_t len) {
  const TEventGuard guard = Life_.Guard();
  auto gone = [&] { return !guard.Current() || State_ != THttpState::hsWaitingBody; };
  // On the first body bytes, OnDocBegin fires, decoders are set for Content-Encoding, and the
  // stream's size is noted so a restart can cut back what this body wrote.
  if (!DocStarted_) {
    DocStarted_ = true;
    if (OnDocBegin) OnDocBegin(*this);
    if (gone()) return len;
    ContentCodingHnd_->SetupDecoders(Head_.ContentEncoding);
    StreamStartSize_ = RcvdStream ? RcvdStream->Size() : -1;
  }
  if (Framing_ == THttpBodyFraming::bfChunked) {
    const char* payload = nullptr;
    std::size_t payloadLen = 0;
    // The decoder takes the chunk framing and hands out the payload bytes found in this block.
    std::size_t used = ChunkDecoder_.Feed(data, len, payload, payloadLen);
    if (payloadLen) {
      RcvdCount_ += static_cast<std::int64_t>(payloadLen);
      DeliverBody(payload, payloadLen);
      if (gone()) return used;
    }
    if (ChunkDecoder_.GetState() == THttpChunkDecoder::State::Done) {
      BodyComplete();
    } else if (ChunkDecoder_.GetState() == THttpChunkDecoder::State::Error) {
      // Framing that cannot be trusted.
      FailBody();
    }
    return used;
  }
  if (Framing_ == THttpBodyFraming::bfLength) {
    // Takes no more than what remains of the length. For example, ContentLength 1000, RcvdCount_
    // 900 and len 300 take 100; the other 200 are left to ProcessBytes.
    std::size_t take = static_cast<std::size_t>(std::min<std::int64_t>(static_cast<std::int64_t>(len), Head_.ContentLength - RcvdCount_));
    RcvdCount_ += static_cast<std::int64_t>(take);
    if (take) DeliverBody(data, take);
    if (gone()) return take;
    if (RcvdCount_ >= Head_.ContentLength) BodyComplete();
    return take;
  }
  // Without a length, e.g. until close, every byte belongs to the body.
  RcvdCount_ += static_cast<std::int64_t>(len);
  DeliverBody(data, len);
  return len;
}

// A short write to RcvdStream, flagged by the sink, ends the body as a failure.
void THttpTransport::DeliverBody(const char* data, std::size_t len) {
  const TEventGuard guard = Life_.Guard();
  ContentCodingHnd_->Write(data, len);
  if (!guard.Current() || State_ != THttpState::hsWaitingBody) return;
  if (StreamWriteFailed_) FailBody();
}

// ResponseDropped_ makes later header lines return at once and keeps the connection out of the
// pool. Readiness follows through the close or at once.
void THttpTransport::RefuseResponse(int error, const std::string& reason) {
  // Nothing more of this response is read, and the connection goes with it.
  ResponseDropped_ = true;
  RequestDoneError_ = error;
  if (!reason.empty()) Head_.ReasonPhrase = reason;
  Head_.Relocate = false;
  if (CtrlSocket_->State() != TSocketState::ssClosed)
    CtrlSocket_->Close();
  else
    SetReady();
}

// OnDocEnd still fires, so callers see the document end, with kHttpErrBodyIncomplete set.
void THttpTransport::FailBody() {
  const TEventGuard guard = Life_.Guard();
  // The body ends here as a failure, and the connection goes with it.
  RequestDoneError_ = kHttpErrBodyIncomplete;
  Head_.Relocate = false;
  ChangeState(THttpState::hsBodyReceived);
  ContentCodingHnd_->FinishDecoders();
  DocEnded_ = true;
  if (OnDocEnd) OnDocEnd(*this);
  if (!guard.Current()) return;
  if (CtrlSocket_->State() != TSocketState::ssClosed)
    CtrlSocket_->Close();
  else
    SetReady();
}

// The state check after OnDocEnd stops if a handler moved on, e.g. by aborting.
void THttpTransport::BodyComplete() {
  const TEventGuard guard = Life_.Guard();
  ChangeState(THttpState::hsBodyReceived);
  ContentCodingHnd_->FinishDecoders();
  DocEnded_ = true;
  if (OnDocEnd) OnDocEnd(*this);
  if (!guard.Current() || State_ != THttpState::hsBodyReceived) return;
  EndOfResponse();
}

// A relocation restarts. A kept connection becomes ready now. A closing one becomes ready through
// the session-closed handling.
void THttpTransport::EndOfResponse() {
  if (Head_.Relocate) {
    StartRelocation();
    return;
  }
  if (!Head_.CloseAfterResponse) {
    SetReady();
    return;
  }
  if (CtrlSocket_->State() != TSocketState::ssClosed)
    CtrlSocket_->Close();  // the session-closed handling makes us ready
  else
    SetReady();
}

// The close is quiet; the current request ends as it would have.
void THttpTransport::DropConnectionForStrayBytes() {
  // The rest of such bytes could come in front of the next answer: the
  // connection carries no other request.
  Head_.CloseAfterResponse = true;
  if (CtrlSocket_->State() == TSocketState::ssClosed) return;
  IgnoreSocketClose_ = true;
  CtrlSocket_->Close();
  IgnoreSocketClose_ = false;
}

// Each check keeps the retry to one try, on a connection that was reused, before any answer byte.
bool THttpTransport::RepeatOnNewConnection() {
  // A kept connection the server closed while the request was on its way
  // (its idle time ran out at that moment): nothing of an answer came, so
  // the request was not taken, and it goes once more on a new connection.
  // Only requests that may be repeated without harm.
  if (!ReusedConnection_ || StaleRetried_ || State_ != THttpState::hsWaitingHeader || AnswerBytesSeen_) return false;
  if (RequestType_ != THttpRequestKind::rqGet && RequestType_ != THttpRequestKind::rqHead) return false;
  StaleRetried_ = true;
  ReusedConnection_ = false;
  // The retry goes on a new connection, not another idle one from the pool.
  SkipPoolOnce_ = true;
  Tunnel_.clear();
  RestartIsRelocation_ = false;
  PostRestart();
  return true;
}

// Decides whether the request ended well or broken when the connection closes: an unfinished
// header, an unfinished body or no answer. It also continues a relocation that needed the close.
void THttpTransport::SocketSessionClosed(int error) {
  if (IgnoreSocketClose_) return;
  if (RepeatOnNewConnection()) return;
  const TEventGuard guard = Life_.Guard();
  const bool aborting = State_ == THttpState::hsAborting;
  const bool receiving = State_ == THttpState::hsWaitingHeader || State_ == THttpState::hsWaitingBody ||
                         State_ == THttpState::hsWaitingProxyConnect;
  // A TLS stream ends as its connection does only with close_notify;
  // without it a body that runs until the close may have been cut short.
  const bool endSeen = !TlsConnection_ || CtrlSocket_->CloseNotifySeen();
  Tunnel_.clear();
  if (error != 0 && RequestDoneError_ == 0) {
    RequestDoneError_ = error;
    if (error == kTlsErrFailed) Head_.ReasonPhrase = ConnectFailureReason(error);
  }
  // A header cut off still fires OnHeaderEnd; a Location already read still relocates.
  if (HeaderStarted_ && !HeaderDone_) {
    if (OnHeaderEnd) OnHeaderEnd(*this);
    if (!guard.Current()) return;
    if (Head_.Relocate && !aborting) {
      RelocationAfterClose();
      return;
    }
    if (!aborting && RequestDoneError_ == 0) RequestDoneError_ = kHttpErrBodyIncomplete;
  } else if (DocStarted_ && !DocEnded_) {
    // A body is whole only if it runs until close and the end was seen, or if its length was
    // reached.
    const bool complete = (Framing_ == THttpBodyFraming::bfUntilClose && endSeen) ||
                          (Framing_ == THttpBodyFraming::bfLength && RcvdCount_ >= Head_.ContentLength);
    if (!complete && !aborting && RequestDoneError_ == 0) RequestDoneError_ = kHttpErrBodyIncomplete;
    DocEnded_ = true;
    ContentCodingHnd_->FinishDecoders();
    if (OnDocEnd) OnDocEnd(*this);
    if (!guard.Current()) return;
  } else if (receiving && !aborting && RequestDoneError_ == 0 &&
             !(HeaderDone_ && Framing_ == THttpBodyFraming::bfUntilClose && endSeen)) {
    // Closed before any response, or before the announced body began.
    RequestDoneError_ = kHttpErrBodyIncomplete;
  }
  // The relocation that closed the connection on purpose continues here.
  if (Head_.Relocate && !aborting) {
    RelocationAfterClose();
    return;
  }
  if (OnSessionClosed) OnSessionClosed(*this, static_cast<std::uint16_t>(error));
  if (!guard.Current()) return;
  // The request may already be ready, e.g. after an abort or refusal.
  if (State_ != THttpState::hsReady) SetReady();
}

// --- relocation ----------------------------------------------------------

bool THttpTransport::CountRelocation() {
  ++LocationChangeCurCount_;
  if (LocationChangeCurCount_ <= LocationChangeMaxCount) return false;
  bool allow = false;
  if (OnLocationChangeExceeded) OnLocationChangeExceeded(*this, LocationChangeCurCount_, allow);
  if (allow) return false;
  Head_.Relocate = false;
  return true;
}

// Relocating to another end, or after a response that closes the connection, first closes it;
// otherwise the restart is posted on the kept connection.
void THttpTransport::StartRelocation() {
  if (CountRelocation()) {
    EndOfResponse();
    return;
  }
  // Counted once, whether or not the connection has to close first.
  RelocationCounted_ = true;
  THttpUrl target = ParseURL(StripFragment(Head_.Location));
  const std::string proto = target.Proto.empty() ? "http" : target.Proto;
  const std::string port = target.Port.empty() ? DefaultPort(proto) : target.Port;
  // Through a proxy the connection goes to the proxy; an https one is
  // besides bound to the server its tunnel leads to.
  const bool otherEnd = Proxy.empty()
                            ? target.Host != ConnectedHost_ || port != ConnectedPort_ || proto != ConnectedProto_
                            : proto != ConnectedProto_ || (proto == "https" && target.Host + ":" + port != Tunnel_);
  if ((otherEnd || Head_.CloseAfterResponse) && CtrlSocket_->State() != TSocketState::ssClosed) {
    CtrlSocket_->Close();  // the session-closed handling goes on with the relocation
    return;
  }
  if (otherEnd || Head_.CloseAfterResponse) {
    RelocationAfterClose();
    return;
  }
  RestartIsRelocation_ = true;
  PostRestart();
}

// Counts the relocation unless StartRelocation already did. A POST continues as a GET.
void THttpTransport::RelocationAfterClose() {
  if (!RelocationCounted_ && CountRelocation()) {
    if (OnSessionClosed) OnSessionClosed(*this, 0);
    SetReady();
    return;
  }
  if (RequestType_ == THttpRequestKind::rqPost) RequestType_ = THttpRequestKind::rqGet;
  RestartIsRelocation_ = true;
  PostRestart();
}

// Posted with Generation_, so the restart runs after the current handlers unwind, and not at all
// once a newer request began.
void THttpTransport::PostRestart() {
  RestartPending_ = true;
  Window_->PostToSelf(kMsgHttpStartRequest, static_cast<std::uintptr_t>(Generation_));
}

// The received stream loses what this response's body wrote, and the send stream goes back to its
// start for resending.
void THttpTransport::CutBackStreams() {
  if (RcvdStream && StreamStartSize_ >= 0) {
    RcvdStream->SetSize(StreamStartSize_);
    RcvdStream->Seek(StreamStartSize_);
  }
  if (SendStream) SendStream->Seek(0);
}

// Runs the posted restart, for a relocation, a challenge answer or a stale-connection retry. A
// relocation moves URL to the Location first.
void THttpTransport::Restart() {
  RestartPending_ = false;
  const TEventGuard guard = Life_.Guard();
  if (RestartIsRelocation_) {
    RestartIsRelocation_ = false;
    const std::string target = StripFragment(Head_.Location);
    if (OnLocationChange) OnLocationChange(*this);
    if (!guard.Current()) return;
    CutBackStreams();
    const std::string oldHost = Hostname_;
    ResetResponse();
    URL = target;
    ParseRequestUrl(target);
    // Compared without case.
    if (!base::SameText(Hostname_, oldHost)) {
      // Credentials for one host are not handed to another.
      ServerAuth_.Reset();
    }
  } else {
    CutBackStreams();
    ResetResponse();
  }
  ReadyPosted_ = false;
  RequestDoneFired_ = false;
  RequestDoneError_ = 0;
  if (RefuseAddress()) return;  // a relocation target is checked as the first address was
  ConnectOrSend();
}

// --- becoming ready ------------------------------------------------------

void THttpTransport::SetReady() {
  if (ReadyPosted_) return;
  ReadyPosted_ = true;
  Window_->PostToSelf(kMsgHttpSetReady, static_cast<std::uintptr_t>(Generation_));
}

// Every message carries the generation it was posted for. Request-done fires OnRequestDone once,
// after the pauses are lifted and the connection is offered to the pool.
void THttpTransport::HandleMessage(std::uint32_t msg, std::uintptr_t wparam, std::intptr_t) {
  if (static_cast<std::uint64_t>(wparam) != Generation_) return;  // for an earlier request
  switch (msg) {
    case kMsgHttpSetReady:
      OnSetReady();
      break;
    case kMsgHttpRequestDone:
      if (!RequestDoneFired_) {
        RequestDoneFired_ = true;
        if (BandwidthTimer_) BandwidthTimer_->SetEnabled(false);
        if (BandwidthPaused_) {
          BandwidthPaused_ = false;
          CtrlSocket_->ResumeNotifications();
        }
        EndSpeedLimitWait();
        ReleaseToPool();
        if (OnRequestDone) OnRequestDone(*this, RequestType_, static_cast<std::uint16_t>(RequestDoneError_));
      }
      break;
    case kMsgHttpStartRequest:
      if (RestartPending_) Restart();
      break;
    default:
      break;
  }
}

// A challenge answered with credentials restarts the request instead of ending it; an aborted
// request is never answered.
void THttpTransport::OnSetReady() {
  ReadyPosted_ = false;
  ChangeState(THttpState::hsReady);
  if (RequestDoneError_ != kHttpErrAborted && AnswerChallenge()) return;
  Window_->PostToSelf(kMsgHttpRequestDone, static_cast<std::uintptr_t>(Generation_));
}

// Both targets settle with whether this status challenged them. Only a challenge whose target has
// a user is answered, and the streams are cut back for resending.
bool THttpTransport::AnswerChallenge() {
  ServerAuth_.Settle(Head_.StatusCode == 401);
  ProxyAuth_.Settle(Head_.StatusCode == 407);
  ProxyAuth_.SetCredentials(ProxyUsername, ProxyPassword);
  bool answered = false;
  if (Head_.StatusCode == 401 && !ServerAuth_.User().empty())
    answered = AnswerAuth(ServerAuth_, Head_.WWWAuthInfos, CurConnection_);
  else if (Head_.StatusCode == 407 && !ProxyAuth_.User().empty())
    answered = AnswerAuth(ProxyAuth_, Head_.ProxyAuthInfos, CurProxyConnection_);
  if (!answered) return false;
  CutBackStreams();
  RestartIsRelocation_ = false;
  PostRestart();
  return true;
}

bool THttpTransport::AnswerAuth(THttpAuthTarget& target, const std::vector<std::string>& challenges,
                                std::string& connection) {
  if (!target.Answer(challenges, !(Options & htoNoNTLMAuth), !(Options & htoNoBasicAuth), NtlmWorkstationName()))
    return false;
  // The exchange needs the connection kept between its steps.
  if (target.NtlmFirstStep() && (RequestVer == "1.0" || Head_.ResponseVer == "1.0")) connection = "Keep-alive";
  return true;
}

// --- abort and the waiting GET -------------------------------------------

void THttpTransport::AbortRequest() {
  if (Busy() || !RequestDoneFired_) {
    const TEventGuard guard = Life_.Guard();
    ChangeState(THttpState::hsAborting);
    RestartPending_ = false;
    Head_.Relocate = false;
    CtrlSocket_->CancelDnsLookup();
    Head_.StatusCode = 404;
    Head_.ReasonPhrase = "Connection aborted on request";
    RequestDoneError_ = kHttpErrAborted;
    CtrlSocket_->Abort();  // the session-closed handling runs now (OnDocEnd, OnSessionClosed)
    if (!guard.Current()) return;
    // Readiness is posted for the aborted request; the request-done message then fires
    // OnRequestDone.
    ChangeState(THttpState::hsReady);
    SetReady();
    return;
  }
  if (CtrlSocket_->State() != TSocketState::ssClosed) {
    IgnoreSocketClose_ = true;
    CtrlSocket_->Close();
    IgnoreSocketClose_ = false;
  }
  Head_.StatusCode = 200;
  Head_.ReasonPhrase = "OK";
  RequestDoneError_ = 0;
  if (OnRequestDone) OnRequestDone(*this, RequestType_, 0);
}

// Runs the event loop until OnRequestDone has fired. It aborts if the loop terminates and throws
// for error statuses.
void THttpTransport::GetAndWait() {
  StartGet();
  const TEventGuard guard = Life_.Guard();
  while (guard.Current() && !RequestDoneFired_) {
    if (MultiThreaded) {
      loop_.ProcessPending();
      std::this_thread::yield();
    } else {
      loop_.WaitAndProcess(1000);
    }
    // Once the object is gone, nothing of it is touched.
    if (!guard.Alive()) return;
    if (loop_.Terminated()) {
      AbortRequest();
      break;
    }
  }
  // 401 and 407 do not throw, since their answers carry the challenge.
  if (Head_.StatusCode > 399 && Head_.StatusCode != 401 && Head_.StatusCode != 407)
    throw EHttpException(Head_.ReasonPhrase, static_cast<std::uint16_t>(Head_.StatusCode));
}

// Each tick subtracts one period's allowance. For example, with 50000 allowed, a count of 120000
// drops to 70000 and stays paused; the next tick gives 20000 and resumes.
void THttpTransport::BandwidthTick() {
  BandwidthCount_ = std::max<std::int64_t>(0, BandwidthCount_ - BandwidthMaxCount_);
  if (BandwidthPaused_ && BandwidthCount_ <= BandwidthMaxCount_) {
    BandwidthPaused_ = false;
    CtrlSocket_->ResumeNotifications();
  }
}

// Notifications stay paused until the limiter's retry delay reaches zero; the delay is at least 1
// ms.
void THttpTransport::WaitForSpeedLimit() {
  SpeedLimitPaused_ = true;
  CtrlSocket_->PauseNotifications();
  if (!SpeedLimitTimer_) SpeedLimitTimer_ = std::make_unique<platform::Timer>(loop_, 1, [this] { SpeedLimitTick(); });
  SpeedLimitTimer_->SetInterval(std::max(1, SpeedLimiter->RetryDelayMs()));
  SpeedLimitTimer_->SetEnabled(true);
}

// A positive delay re-arms the timer with it; zero, or no limiter, ends the wait.
void THttpTransport::SpeedLimitTick() {
  const int delay = SpeedLimiter ? SpeedLimiter->RetryDelayMs() : 0;
  if (delay > 0) {
    SpeedLimitTimer_->SetInterval(delay);
    return;
  }
  EndSpeedLimitWait();
}

// Notifications resume only if the bandwidth pause is not holding them too.
void THttpTransport::EndSpeedLimitWait() {
  if (SpeedLimitTimer_) SpeedLimitTimer_->SetEnabled(false);
  if (!SpeedLimitPaused_) return;
  SpeedLimitPaused_ = false;
  if (!BandwidthPaused_) CtrlSocket_->ResumeNotifications();
}

}  // namespace net
