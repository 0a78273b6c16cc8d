// A scriptable HTTP test server on 127.0.0.1 with an ephemeral port. It runs
// on threads of its own (one accepting, one per connection), so a test drives
// the client's loop with RunUntil while the server answers.
//
// Every request received is recorded whole (line, header lines, body). The
// answer to a request is a Reply: a script of steps (send bytes, send them in
// pieces, wait, stall until the client goes, close, reset). Replies are taken
// from the queue filled by AddReply, one per request in arrival order; when the
// queue is empty the handler set by SetHandler answers; without either the
// server answers "HTTP/1.0 404 Not Found" and closes. After the last step the
// connection is closed unless the reply asks to keep it for the next request.
//
// EnableTls makes it an https server: every connection begins with a TLS
// handshake (OpenSSL over memory BIOs, so the raw records can be written in
// pieces) and the scripts speak plaintext inside it; a connection ends with
// close_notify unless its reply truncates or resets it. A plain server can
// play an HTTP proxy: a reply may end in a tunnel to another test server.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/TestCertificates.h"

struct ssl_ctx_st;

namespace testsupport {

struct TlsServerSetup {
  std::string certFile;  // PEM, see TestCertificates
  std::string keyFile;
  // The newest version offered: 0 for TLS 1.3, else OpenSSL's number
  // (0x0303 TLS 1.2, 0x0302 TLS 1.1; TLS 1.1 and older are really offered).
  int maxVersion = 0;
  // Every raw write, the handshake's included, in pieces of this many bytes
  // with `rawPieceDelayMs` between them (0: whole).
  std::size_t rawPieceSize = 0;
  int rawPieceDelayMs = 1;
};

struct RecordedRequest {
  std::string raw;                   // header and body as received
  std::string requestLine;           // e.g. "GET /x HTTP/1.0"
  std::vector<std::string> headers;  // the lines after the request line, without CR LF
  std::string body;                  // per Content-Length
  int connection = 0;                // 1-based number of the connection it came on
  int indexOnConnection = 0;         // 1-based number on that connection

  // The value of the first header named `name` (compared without regard to
  // case), "" when absent.
  std::string Header(const std::string& name) const;
  bool HasHeader(const std::string& name) const;
  // The request target: "GET /x HTTP/1.0" gives "/x".
  std::string Target() const;
};

class Reply {
 public:
  struct Step {
    enum Kind { kSend, kDelay, kStall, kClose, kReset, kTruncate, kTunnel } kind;
    std::string bytes;
    int ms = 0;
  };

  // A whole response from its parts: status line, header lines, body.
  static Reply Response(const std::string& statusLine, const std::vector<std::string>& headers,
                        const std::string& body);
  // Raw bytes in one write.
  static Reply Bytes(const std::string& bytes);
  // "HTTP/1.0 200 OK" with `body` and its Content-Length.
  static Reply Ok(const std::string& body);

  Reply& Send(const std::string& bytes);
  // The bytes in writes of `pieceSize`, with `delayMs` between them so that
  // each arrives on its own.
  Reply& SendInPieces(const std::string& bytes, std::size_t pieceSize, int delayMs = 5);
  // The bytes cut at the given sizes (the rest in one last write).
  Reply& SendSplit(const std::string& bytes, const std::vector<std::size_t>& sizes, int delayMs = 5);
  Reply& Delay(int ms);
  // Sends nothing more until the client closes or the server stops.
  Reply& Stall();
  Reply& Close();
  // Closes with a reset (SO_LINGER 0).
  Reply& Reset();
  // Closes without TLS's close_notify (plain connections: Close).
  Reply& Truncate();
  // Acts as a proxy's CONNECT tunnel (plain servers only): connects to
  // 127.0.0.1:`port` and relays bytes both ways until either side ends; then
  // the connection closes.
  Reply& TunnelTo(std::uint16_t port);
  // After the steps, wait for the next request on the same connection.
  Reply& KeepAlive();

  const std::vector<Step>& Steps() const { return steps_; }
  bool KeepsAlive() const { return keepAlive_; }

 private:
  std::vector<Step> steps_;
  bool keepAlive_ = false;
};

class TestHttpServer {
 public:
  using Handler = std::function<Reply(const RecordedRequest&)>;

  TestHttpServer();
  ~TestHttpServer();  // Stop()s
  TestHttpServer(const TestHttpServer&) = delete;
  TestHttpServer& operator=(const TestHttpServer&) = delete;

  // Ends every thread: stalls end, open connections close, and no handler
  // runs after it returns (nor is a new connection served). Idempotent.
  void Stop();

  std::uint16_t Port() const { return port_; }
  // "127.0.0.1:" + port
  std::string HostPort() const;
  // "http://127.0.0.1:" + port + path ("https://" once TLS is on)
  std::string Url(const std::string& path = "/") const;

  // Before the first connection; throws std::runtime_error when OpenSSL
  // refuses the files.
  void EnableTls(const TlsServerSetup& setup);
  // With `pair`'s certificate and key, every version offered, writes whole.
  void EnableTls(const CertificatePair& pair);
  bool Tls() const { return tlsCtx_ != nullptr; }
  // Handshakes that failed, and those that resumed a session.
  int TlsHandshakeFailures() const { return tlsFailures_.load(); }
  int TlsSessionsResumed() const { return tlsResumed_.load(); }

  void AddReply(Reply reply);
  void SetHandler(Handler handler);
  // A handler that answers from `files` (request target -> body): "200 OK"
  // with the body and its length, else an empty "404 Not Found". The map is
  // read at each request, so a test may add files later; it must outlive the
  // server's use of it.
  void ServeFiles(const std::map<std::string, std::string>& files);

  std::vector<RecordedRequest> Requests() const;
  std::size_t RequestCount() const;
  int ConnectionCount() const { return connections_.load(); }
  // Connections whose peer has closed (or that the script closed).
  int ClosedConnectionCount() const { return closedConnections_.load(); }

 private:
  struct Connection;

  void AcceptLoop();
  void Serve(int fd, int connection);
  bool ReadRequest(Connection& c, std::string& pending, RecordedRequest& out);
  // Bytes (plaintext) appended to `into`; false at the end, on failure or stop.
  bool ReadSome(Connection& c, std::string& into);
  bool WaitReadable(int fd, int timeoutMs);
  bool SleepMs(int ms);
  bool SendAll(Connection& c, const std::string& bytes);
  bool SendRaw(int fd, const char* data, std::size_t len, bool inPieces);
  bool TlsAccept(Connection& c);
  // Waits for raw bytes and gives them to OpenSSL; false at the end, on
  // failure or stop.
  bool FeedTls(Connection& c);
  void Relay(int fd, const std::string& pending, std::uint16_t port);
  bool FlushTls(Connection& c);
  Reply NextReply(const RecordedRequest& request);

  int listenFd_ = -1;
  int stopPipe_[2] = {-1, -1};
  std::uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<int> connections_{0};
  std::atomic<int> closedConnections_{0};
  std::thread acceptThread_;
  mutable std::mutex mutex_;
  std::vector<std::thread> connectionThreads_;
  std::vector<Reply> queue_;
  Handler handler_;
  std::vector<RecordedRequest> requests_;
  ssl_ctx_st* tlsCtx_ = nullptr;
  TlsServerSetup tls_;
  std::atomic<int> tlsFailures_{0};
  std::atomic<int> tlsResumed_{0};
};

}  // namespace testsupport
