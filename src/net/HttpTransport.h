// THttpTransport: the HTTP/1.0 and 1.1 client component. One object performs
// one request at a time over the TAsyncSocket it owns: it parses URL, connects
// directly or through a proxy, writes the request header, reads the response
// header, follows relocations, answers Basic and NTLM challenges of the server
// and of the proxy, and hands the body (through the content-coding handler) to
// the receive stream and to OnDocData. Nothing blocks except GetAndWait, which
// runs the loop while it waits.
//
// Events, in the order of a plain GET answered with a length-delimited body
// and a close: OnSessionConnected, the request header events, OnHeaderBegin,
// OnHeaderData per line, OnHeaderEnd, OnDocBegin, OnDocData per fragment,
// OnDocEnd, OnSessionClosed, OnRequestDone. Becoming ready and OnRequestDone
// come from messages the component posts to itself (kMsgHttpRequestDone,
// kMsgHttpSetReady, kMsgHttpStartRequest), after the current event returns.
//
// OnRequestDone's error: 0 on success, kHttpErrAborted after AbortRequest,
// kHttpErrBodyIncomplete when the response ended before its header or body was
// complete (short of its Content-Length, chunks cut off or malformed), its
// header passed kMaxHeaderBytes, or the receive stream could not take the body
// (a full disk); kHttpErrInvalidResponse for a status line that is not
// "HTTP/" x.y, a blank and three digits, or Content-Length values that differ
// (ReasonPhrase says which); kHttpErrRelocationRefused for a relocation to a
// scheme other than http and https (ReasonPhrase names it); kHttpErrInvalidAddress,
// with status 400, for an address (URL or relocation target) that still holds
// a control character: no request is sent; kTlsErrFailed (net/TlsSocket.h),
// with status 404 and the reason "TLS: " + the socket's TlsErrorText, for a
// refused certificate, a failed handshake or a TLS stream that failed;
// otherwise the socket's or the name lookup's Winsock number. HTTP error
// statuses are told only through StatusCode() (GetAndWait raises for them).
//
// "http" and "https" are spoken (port 80 and 443 by default), IPv4 only; any
// other scheme ends with 501. https runs TLS through the socket's TLS layer,
// the URL's host being the name the certificate must carry (verified against
// the system's store or TlsCaFile; TlsInsecure skips that). Through a proxy
// an https request first opens a tunnel: "CONNECT host:port" in the state
// hsWaitingProxyConnect, the proxy's Basic or NTLM challenge answered as for
// any request, its refusal (407 unanswered, 403, 502) being the request's
// answer; on a 2xx TLS starts inside the tunnel and the request follows with
// its own path, without the proxy's fields. A connection is reused only for
// the same scheme, host and port (through a proxy: the same proxy, and for
// https the same tunnel's end). Relocations go between http and https either
// way. A TLS body that runs until the close is complete only when the server
// ended the stream with close_notify; otherwise it was cut short
// (kHttpErrBodyIncomplete).
//
// The "#" fragment of an address is never sent. Interim answers (1xx but
// 101) are skipped whole, without events. A relocation counts once, whether
// or not it needs a new connection. The body is delimited as BodyFraming
// (net/HttpResponseHead.h) says; a length beside a transfer coding reads as
// -1. OnDataReceived fires for every receive from the socket, header bytes
// included, before they are read: a stall timer restarts on it.
//
// With a SpeedLimiter each receive reads at most what it grants; while it
// grants nothing the socket's notifications rest and a timer asks again. The
// last bytes of a closing connection are read whole and charged. A rest ends
// with its request (done, aborted, or the transport destroyed).
//
// What an event handler may do to the transport that raised the event:
//  - destroy it, from any event;
//  - call AbortRequest from the response events (OnHeaderBegin to OnDocEnd):
//    OnDocEnd and OnSessionClosed of the aborted response fire before
//    AbortRequest returns, OnRequestDone follows from the loop;
//  - start a new request once the transport is ready: in OnRequestDone, or
//    after AbortRequest.
// After any of these the transport drops the rest of the work of the event
// that called the handler, and fires nothing more for the earlier request.
// One check does it: before each handler the transport takes a TEventGuard
// (net/EventGuard.h) on its request generation, counted per start; Current()
// after the handler says the transport lives and works on the same request.
// The messages it posts to itself carry the generation too, and are dropped
// for an earlier request. Changing the request's properties from a handler
// while the request runs is not guarded.
#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/ProxyServer.h"
#include "net/AsyncSocket.h"
#include "net/ConnectionPool.h"
#include "net/ContentCodingHandler.h"
#include "net/EventGuard.h"
#include "net/HttpAuthTarget.h"
#include "net/HttpException.h"
#include "net/HttpRequestHeader.h"
#include "net/HttpResponseHead.h"
#include "net/HttpResponseParser.h"
#include "net/SpeedLimiter.h"
#include "net/Stream.h"
#include "platform/EventLoop.h"

namespace net {

// States of a request; busy whenever not hsReady.
enum class THttpState {
  hsReady,                // idle; a request may start
  hsNotConnected,         // a new connection is needed
  hsConnected,            // connected, request header not yet sent
  hsDnsLookup,            // resolving the host (or proxy) name
  hsDnsLookupDone,        // resolved; connecting
  hsWaitingHeader,        // request sent; reading the response header
  hsWaitingBody,          // reading the body
  hsBodyReceived,         // the whole body has arrived
  hsWaitingProxyConnect,  // https through a proxy: CONNECT sent, its answer or the TLS handshake in the tunnel awaited
  hsClosing,              // a close request is under way
  hsAborting,             // AbortRequest is under way
};

enum THttpTransportOption : unsigned {
  htoNoBasicAuth = 1,
  htoNoNTLMAuth = 2,
  htoBandwidthControl = 4,
  htoEnableContentCoding = 8,
  htoUseQuality = 16,
};

// Done-errors of our own.
constexpr int kHttpErrAborted = 3;
constexpr int kHttpErrBodyIncomplete = 4;
constexpr int kHttpErrInvalidResponse = 5;
constexpr int kHttpErrRelocationRefused = 6;
constexpr int kHttpErrInvalidAddress = 7;
// A response header longer than this (its lines added up) ends the request
// with kHttpErrBodyIncomplete.
constexpr std::size_t kMaxHeaderBytes = 1 << 20;

// Messages the component posts to its own window.
constexpr std::uint32_t kMsgHttpRequestDone = 1025;
constexpr std::uint32_t kMsgHttpSetReady = 1026;
constexpr std::uint32_t kMsgHttpStartRequest = 1027;

class THttpTransport {
 public:
  using Event = std::function<void(THttpTransport& sender)>;
  using ErrorEvent = std::function<void(THttpTransport& sender, std::uint16_t errCode)>;
  using DataEvent = std::function<void(THttpTransport& sender, const char* buffer, std::size_t len)>;

  explicit THttpTransport(platform::EventLoop& loop);
  ~THttpTransport();
  THttpTransport(const THttpTransport&) = delete;
  THttpTransport& operator=(const THttpTransport&) = delete;

  // --- configuration (published properties, with their defaults) ---
  std::string Name = "HttpTransport";
  std::string URL;
  std::string Proxy;
  std::string ProxyPort = "80";
  std::string Username;
  std::string Password;
  std::string ProxyUsername;
  std::string ProxyPassword;
  // Sets Proxy, ProxyPort (80 when the proxy names none), ProxyUsername and
  // ProxyPassword from one value; a proxy that is not used clears them.
  void SetProxyServer(const base::TProxyServer& proxy);
  std::string Agent;
  std::string Accept;
  std::string AcceptLanguage;
  std::string Sender;
  std::string Reference;  // the page a request comes from; see RefererPolicy.h
  std::string Connection;
  std::string ProxyConnection;
  bool NoCache = false;
  std::time_t ModifiedSince = 0;  // UTC; 0: not sent
  std::string Cookie;
  // When set, each request (a relocation's too) carries the cookies this
  // gives for the request's own address, made from the page Reference names,
  // in place of Cookie ("": none).
  std::function<std::string(const std::string& address, const std::string& page)> CookieSource;
  std::string ContentTypePost = "application/x-www-form-urlencoded";
  std::string ContentRangeBegin;
  std::string ContentRangeEnd;
  std::string RequestVer = "1.0";  // only "1.0" and "1.1"
  bool FollowRelocation = true;
  int LocationChangeMaxCount = 5;
  int BandwidthLimit = 10000;     // bytes per second, with htoBandwidthControl
  int BandwidthSampling = 1000;   // ms
  unsigned Options = 0;           // THttpTransportOption bits
  std::string LocalAddr = "0.0.0.0";
  std::string SocksServer;
  std::string SocksLevel = "5";
  std::string SocksPort;
  std::string SocksUsercode;
  std::string SocksPassword;
  TSocksAuthentication SocksAuthentication = TSocksAuthentication::saNoAuthentication;
  bool MultiThreaded = false;
  // https: skip verifying the server's certificate (never in the desktop
  // program), and a PEM file of trusted authorities instead of the system's
  // store ("": the store, where SSL_CERT_FILE and SSL_CERT_DIR count).
  bool TlsInsecure = false;
  std::string TlsCaFile;
  // Kept connections shared with other transports (null: none). A request
  // takes a kept connection to its server before it connects, and a request
  // that ended cleanly on a connection the server keeps open leaves it
  // there; see ConnectionPool.h. Keeping needs RequestVer "1.1".
  std::shared_ptr<TConnectionPool> Pool;
  // Sets Pool, and the request version that lets servers keep connections
  // ("1.1"; back to "1.0" without a pool).
  void UsePool(std::shared_ptr<TConnectionPool> pool) {
    Pool = std::move(pool);
    RequestVer = Pool ? "1.1" : "1.0";
  }
  // Not owned. Body bytes go here (a refused or relocated response's bytes
  // are cut off again).
  TStream* RcvdStream = nullptr;
  TStream* SendStream = nullptr;
  // Shared by every transport of a session: each receive reads at most what
  // it grants, and the socket rests while it grants nothing. nullptr: no
  // limit.
  std::shared_ptr<TSpeedLimiter> SpeedLimiter;

  // --- events ---
  std::function<void(THttpTransport& sender, int relocationCount, bool& allowMoreRelocations)> OnLocationChangeExceeded;
  std::function<void(THttpTransport& sender, const std::string& text)> OnTrace;
  ErrorEvent OnSessionConnected;
  ErrorEvent OnSessionClosed;
  Event OnHeaderData;
  std::function<void(THttpTransport& sender, std::string& line)> OnCommand;
  Event OnHeaderBegin;
  Event OnHeaderEnd;
  Event OnRequestHeaderBegin;
  Event OnRequestHeaderEnd;
  Event OnDocBegin;
  DataEvent OnDocData;
  Event OnDocEnd;
  Event OnSendBegin;
  DataEvent OnSendData;
  Event OnSendEnd;
  Event OnStateChange;
  std::function<void(THttpTransport& sender, THttpRequestKind rqType, std::uint16_t errCode)> OnRequestDone;
  Event OnLocationChange;
  std::function<void(THttpTransport& sender, const std::string& data, bool& accept)> OnCookie;
  Event OnDataPush;
  std::function<void(THttpTransport& sender, const std::string& line)> OnDataPush2;
  Event OnSocksConnected;
  Event OnSocksAuthState;
  ErrorEvent OnSocksError;
  Event OnSocketError;
  std::function<void(THttpTransport& sender, const std::string& method, std::vector<std::string>& headers)>
      OnBeforeHeaderSend;
  // Every receive from the socket, with the number of bytes, before they are
  // read (header, body, or bytes that are dropped).
  std::function<void(THttpTransport& sender, std::size_t len)> OnDataReceived;

  // --- requests ---
  void StartGet();
  void StartHead();
  void StartPost();
  void StartPut();
  void StartClose();
  // StartGet, then runs the loop until the request is done. Raises
  // EHttpException(reason, status) for a final status above 399 other than
  // 401 and 407.
  void GetAndWait();
  void AbortRequest();

  // --- state and response data ---
  THttpState State() const { return State_; }
  bool Busy() const { return State_ != THttpState::hsReady; }
  THttpRequestKind RequestType() const { return RequestType_; }
  int StatusCode() const { return Head_.StatusCode; }
  const std::string& ReasonPhrase() const { return Head_.ReasonPhrase; }
  const std::string& ResponseVer() const { return Head_.ResponseVer; }
  const std::vector<std::string>& RcvdHeader() const { return Head_.Lines; }
  const std::string& LastResponse() const { return LastResponse_; }  // the header line just read
  std::int64_t ContentLength() const { return Head_.ContentLength; }
  const std::string& ContentType() const { return Head_.ContentType; }
  const std::string& TransferEncoding() const { return Head_.TransferEncoding; }
  const std::string& ContentEncoding() const { return Head_.ContentEncoding; }
  const std::string& RcvdContentRangeBegin() const { return Head_.ContentRangeBegin; }
  const std::string& RcvdContentRangeEnd() const { return Head_.ContentRangeEnd; }
  const std::string& AcceptRanges() const { return Head_.AcceptRanges; }
  const std::vector<std::string>& WWWAuthInfos() const { return Head_.WWWAuthInfos; }
  const std::vector<std::string>& ProxyAuthInfos() const { return Head_.ProxyAuthInfos; }
  const std::string& Location() const { return Head_.Location; }
  bool CloseAfterResponse() const { return Head_.CloseAfterResponse; }
  std::int64_t RcvdCount() const { return RcvdCount_; }
  const std::string& DocName() const { return DocName_; }
  int LocationChangeCurCount() const { return LocationChangeCurCount_; }
  int RequestDoneError() const { return RequestDoneError_; }
  // Whether the request runs (or ran) on a connection an earlier request
  // used, its own or one from the pool.
  bool ConnectionReused() const { return ReusedConnection_; }
  const std::string& Hostname() const { return Hostname_; }   // of the request target
  const std::string& Port() const { return Port_; }
  const std::string& Path() const { return Path_; }           // request path as sent
  THttpBasicState AuthBasicState() const { return ServerAuth_.BasicState(); }
  THttpBasicState ProxyAuthBasicState() const { return ProxyAuth_.BasicState(); }
  THttpNTLMState AuthNTLMState() const { return ServerAuth_.NtlmState(); }
  THttpNTLMState ProxyAuthNTLMState() const { return ProxyAuth_.NtlmState(); }
  TAsyncSocket& CtrlSocket() { return *CtrlSocket_; }
  TCodingHandler& ContentCodingHandler() { return *ContentCodingHnd_; }
  // The socket rests until SpeedLimiter grants bytes again.
  bool WaitingForSpeedLimit() const { return SpeedLimitPaused_; }

 private:
  void StartRequest(THttpRequestKind rq);
  void DoRequestAsync(THttpRequestKind rq);
  void ResetResponse();
  void ParseRequestUrl(const std::string& url);
  // Ends the request without sending it when the target holds a control
  // character; true when it did.
  bool RefuseAddress();
  void BindSocket(std::unique_ptr<TAsyncSocket> socket);
  // What a kept connection must match to carry this request.
  std::string PoolKey() const;
  // Takes a kept connection for this request from the pool; false when the
  // pool has none.
  bool TakePooledConnection();
  // Leaves the connection in the pool when it can carry another request.
  void ReleaseToPool();
  // Repeats the request on a new connection when a kept one closed before
  // any of the answer came; true when it does.
  bool RepeatOnNewConnection();
  // Bytes came that belong to no answer: they are dropped, and the
  // connection is closed.
  void DropConnectionForStrayBytes();
  void ConnectOrSend();
  // https through a proxy.
  bool ThroughTunnel() const;
  std::string TunnelTarget() const;  // host ":" port
  void SendConnect();
  void OpenTunnel();
  // The reason of a failed connection: "TLS: " + why, or the Winsock text
  // and number.
  std::string ConnectFailureReason(int error) const;
  void SendRequest();
  void SendBody();
  void ChangeState(THttpState newState);
  void SetReady();
  void Trace(const std::string& text);

  // Socket events.
  void SocketDnsLookupDone(int error);
  void SocketSessionConnected(int error);
  void SocketDataAvailable(int error);
  void SocketSessionClosed(int error);
  void SocketError();

  // Receiving.
  void ProcessBytes(const char* data, std::size_t len);
  void ProcessHeaderLine(std::string& line, bool hadCR);
  void HeaderEnded();
  // Consumes body bytes; returns how many were taken.
  std::size_t ProcessBody(const char* data, std::size_t len);
  void DeliverBody(const char* data, std::size_t len);
  // Ends the body as a failure (kHttpErrBodyIncomplete) and closes.
  void FailBody();
  // Drops the rest of the response with `error` (and `reason` as the reason
  // phrase when not empty) and closes.
  void RefuseResponse(int error, const std::string& reason);
  void BodyComplete();
  void EndOfResponse();

  // Relocation.
  // Counts one relocation; true (and the relocation dropped) when the
  // count passes the limit and OnLocationChangeExceeded does not lift it.
  bool CountRelocation();
  void StartRelocation();
  void RelocationAfterClose();
  void Restart();

  // Posted messages.
  void HandleMessage(std::uint32_t msg, std::uintptr_t wparam, std::intptr_t lparam);
  void OnSetReady();
  bool AnswerChallenge();
  // Answers the refusal of `target` with the challenges it carried; an NTLM
  // exchange keeps `connection` alive between its steps.
  bool AnswerAuth(THttpAuthTarget& target, const std::vector<std::string>& challenges, std::string& connection);
  void CutBackStreams();
  void PostRestart();

  void BandwidthTick();
  // Rests the socket until the speed limiter grants again; the end of the
  // rest, and of the retries, at a request's end.
  void WaitForSpeedLimit();
  void SpeedLimitTick();
  void EndSpeedLimitWait();

  platform::EventLoop& loop_;
  std::unique_ptr<platform::CallbackTarget> Window_;  // receives the posted messages
  std::unique_ptr<TAsyncSocket> CtrlSocket_;
  std::unique_ptr<TAsyncSocket> SpareSocket_;  // closed; the next one after a hand-over to the pool
  std::unique_ptr<TCodingHandler> ContentCodingHnd_;
  std::unique_ptr<platform::Timer> BandwidthTimer_;
  std::unique_ptr<platform::Timer> SpeedLimitTimer_;

  THttpState State_ = THttpState::hsReady;
  THttpRequestKind RequestType_ = THttpRequestKind::rqGet;
  std::uint64_t Generation_ = 0;  // one per request start; stale posts are dropped
  TLifeToken Life_{Generation_};  // guards every continuation after an event handler
  bool ReadyPosted_ = false;
  bool RequestDoneFired_ = true;
  bool IgnoreSocketClose_ = false;
  bool RestartPending_ = false;
  bool RestartIsRelocation_ = false;
  bool ReusedConnection_ = false;  // the request went on a connection used before
  bool StaleRetried_ = false;      // the request was repeated once on a new connection
  bool SkipPoolOnce_ = false;      // the next connect makes a new connection

  // This request.
  std::string CurConnection_, CurProxyConnection_;
  std::string Target_;    // the absolute or given URL of the current request
  std::string Proto_;     // of the target
  std::string Hostname_;  // of the target
  std::string Port_;      // of the target, the scheme's default when none
  std::string UrlPath_;   // the target's own path (for relative locations)
  std::string Path_;      // request path (absolute through a proxy, but in a tunnel)
  std::string ConnHost_, ConnPort_;          // where the socket goes
  std::string ConnectedHost_, ConnectedPort_, ConnectedProto_;  // for reuse
  std::string Tunnel_;         // host ":" port the connection's tunnel leads to, once TLS in it stands
  bool TlsConnection_ = false;  // the connection speaks (or is about to speak) TLS

  // Response.
  THttpResponseHead Head_;
  std::string LastResponse_;
  std::int64_t RcvdCount_ = 0;
  std::string DocName_;
  int LocationChangeCurCount_ = 0;
  int RequestDoneError_ = 0;
  bool HeaderStarted_ = false;  // OnHeaderBegin fired for this response
  bool StatusLineSeen_ = false;
  bool HeaderDone_ = false;
  bool DocStarted_ = false;
  bool DocEnded_ = false;
  THttpBodyFraming Framing_ = THttpBodyFraming::bfNone;  // decided when the header ends
  std::int64_t StreamStartSize_ = -1;  // receive stream size when the body began
  bool StreamWriteFailed_ = false;     // the receive stream took fewer bytes than given
  std::size_t RcvdHeaderBytes_ = 0;    // header lines of this response, line ends counted
  bool ResponseDropped_ = false;       // refused (too large, invalid): the rest is not read
  bool AnswerBytesSeen_ = false;       // some of the answer has arrived
  bool SkippingInterim_ = false;       // reading past an interim (1xx) answer's lines
  bool RelocationCounted_ = false;     // this response's relocation has been counted
  THttpLineBuffer LineBuffer_;
  THttpChunkDecoder ChunkDecoder_;
  std::vector<char> ReceiveBuffer_;

  // Authentication, per target. The proxy's credentials are the properties,
  // read at each use; the server's are those of the request (Username and
  // Password, or the URL's own).
  THttpAuthTarget ServerAuth_{"Auth"};
  THttpAuthTarget ProxyAuth_{"ProxyAuth"};

  // Bandwidth control.
  std::int64_t BandwidthCount_ = 0;
  std::int64_t BandwidthMaxCount_ = 0;
  bool BandwidthPaused_ = false;

  bool SpeedLimitPaused_ = false;  // we rest the socket for SpeedLimiter
};

}  // namespace net
