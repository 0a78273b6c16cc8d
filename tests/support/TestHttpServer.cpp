// The scriptable HTTP test server.
#include "support/TestHttpServer.h"

#include "base/TextRoutines.h"

#include <arpa/inet.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <stdexcept>

namespace testsupport {

// A served connection: the descriptor, and the TLS session over memory BIOs
// when the server speaks TLS.
struct TestHttpServer::Connection {
  // The accepted socket, owned by Serve, which shuts it down and closes it. It stays null for a
  // plain connection, and SendAll and ReadSome branch on that.
  int fd = -1;
  SSL* ssl = nullptr;
};

namespace {

// Skips spaces and tabs after the colon and before the end: "Host:  a b \t" with the colon at 4
// gives "a b". A colon at the end gives "".
std::string TrimmedValue(const std::string& line, std::size_t colon) {
  std::size_t b = colon + 1;
  while (b < line.size() && (line[b] == ' ' || line[b] == '\t')) ++b;
  std::size_t e = line.size();
  while (e > b && (line[e - 1] == ' ' || line[e - 1] == '\t')) --e;
  return line.substr(b, e - b);
}

}  // namespace

// --- RecordedRequest -----------------------------------------------------

std::string RecordedRequest::Target() const {
  // Takes the text between the first and the last space: "GET /x HTTP/1.0" has spaces at 3 and 6,
  // giving substr(4, 2) = "/x". A line with fewer than two spaces gives "".
  const std::size_t first = requestLine.find(' ');
  const std::size_t last = requestLine.rfind(' ');
  if (first == std::string::npos || last <= first) return {};
  return requestLine.substr(first + 1, last - first - 1);
}

// Lines without a colon are skipped and the first matching name wins. Both names are lowercased
// before comparing.
std::string RecordedRequest::Header(const std::string& name) const {
  const std::string wanted = base::LowerCase(name);
  for (const auto& line : headers) {
    auto colon = line.find(':');
    if (colon == std::string::npos) continue;
    if (base::LowerCase(line.substr(0, colon)) == wanted) return TrimmedValue(line, colon);
  }
  return "";
}

// Unlike Header, this tells a header that is present with an empty value from one that is absent.
bool RecordedRequest::HasHeader(const std::string& name) const {
  const std::string wanted = base::LowerCase(name);
  for (const auto& line : headers) {
    auto colon = line.find(':');
    if (colon != std::string::npos && base::LowerCase(line.substr(0, colon)) == wanted) return true;
  }
  return false;
}

// --- Reply ---------------------------------------------------------------

Reply Reply::Response(const std::string& statusLine, const std::vector<std::string>& headers, const std::string& body) {
  // Adds no Content-Length or other header of its own, so the caller's list must say how the body
  // ends. The body follows the blank line unchanged.
  std::string bytes = statusLine + "\r\n";
  for (const auto& h : headers) bytes += h + "\r\n";
  bytes += "\r\n" + body;
  return Bytes(bytes);
}

Reply Reply::Bytes(const std::string& bytes) {
  Reply r;
  r.Send(bytes);
  return r;
}

Reply Reply::Ok(const std::string& body) {
  return Response("HTTP/1.0 200 OK", {"Content-Length: " + std::to_string(body.size())}, body);
}

Reply& Reply::Send(const std::string& bytes) {
  steps_.push_back({Step::kSend, bytes, 0});
  return *this;
}

// A size of 0 is taken as 1, otherwise i would never advance. Delays go only between pieces: 10
// bytes in pieces of 4 give sends of 4, 4 and 2 with two delays. Empty bytes add no step.
Reply& Reply::SendInPieces(const std::string& bytes, std::size_t pieceSize, int delayMs) {
  if (pieceSize == 0) pieceSize = 1;
  for (std::size_t i = 0; i < bytes.size(); i += pieceSize) {
    if (i) Delay(delayMs);
    Send(bytes.substr(i, pieceSize));
  }
  return *this;
}

// "abcdefgh" with sizes {3, 2} gives "abc", a delay, "de", a delay, "fgh". Sizes beyond the end
// are clipped by substr, and the remainder write happens only while bytes are left.
Reply& Reply::SendSplit(const std::string& bytes, const std::vector<std::size_t>& sizes, int delayMs) {
  std::size_t at = 0;
  for (std::size_t size : sizes) {
    if (at >= bytes.size()) break;
    if (at) Delay(delayMs);
    Send(bytes.substr(at, size));
    at += size;
  }
  if (at < bytes.size()) {
    if (at) Delay(delayMs);
    Send(bytes.substr(at));
  }
  return *this;
}

Reply& Reply::Delay(int ms) {
  steps_.push_back({Step::kDelay, {}, ms});
  return *this;
}

Reply& Reply::Stall() {
  steps_.push_back({Step::kStall, {}, 0});
  return *this;
}

Reply& Reply::Close() {
  steps_.push_back({Step::kClose, {}, 0});
  return *this;
}

Reply& Reply::Reset() {
  steps_.push_back({Step::kReset, {}, 0});
  return *this;
}

Reply& Reply::Truncate() {
  steps_.push_back({Step::kTruncate, {}, 0});
  return *this;
}

// The port is kept in the step's ms field, and Serve casts it back.
Reply& Reply::TunnelTo(std::uint16_t port) {
  steps_.push_back({Step::kTunnel, {}, port});
  return *this;
}

Reply& Reply::KeepAlive() {
  keepAlive_ = true;
  return *this;
}

// --- TestHttpServer ------------------------------------------------------

TestHttpServer::TestHttpServer() {
  // Stop writes a byte that is never read, so the read end stays readable. Every later poll on it
  // (WaitReadable, SleepMs, Relay) wakes at once, not just the one pending at the time.
  if (pipe2(stopPipe_, O_CLOEXEC | O_NONBLOCK) != 0) throw std::runtime_error("pipe2 failed");
  listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listenFd_ < 0) throw std::runtime_error("socket failed");
  int one = 1;
  setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  // Port 0 on loopback lets the kernel choose a free port, and getsockname reads it back into
  // port_.
  if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listenFd_, 64) != 0)
    throw std::runtime_error("bind/listen failed");
  socklen_t len = sizeof addr;
  getsockname(listenFd_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  // Started only once the socket is listening and port_ is known.
  acceptThread_ = std::thread([this] { AcceptLoop(); });
}

TestHttpServer::~TestHttpServer() {
  // Stop joins every thread first, so none still uses the descriptors or the context freed below.
  Stop();
  if (listenFd_ >= 0) ::close(listenFd_);
  ::close(stopPipe_[0]);
  ::close(stopPipe_[1]);
  SSL_CTX_free(tlsCtx_);
}

void TestHttpServer::EnableTls(const CertificatePair& pair) {
  TlsServerSetup setup;
  setup.certFile = pair.certFile;
  setup.keyFile = pair.keyFile;
  EnableTls(setup);
}

// With maxVersion 0 OpenSSL's default range stays. On any refusal the new context is freed before
// throwing, and the context already in use is kept.
void TestHttpServer::EnableTls(const TlsServerSetup& setup) {
  SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
  bool ok = ctx != nullptr;
  if (ok && setup.maxVersion != 0) {
    if (setup.maxVersion < TLS1_2_VERSION) {
      // Really offer the old version: the default security level refuses it.
      SSL_CTX_set_security_level(ctx, 0);
      ok = SSL_CTX_set_min_proto_version(ctx, TLS1_VERSION) == 1;
    }
    ok = ok && SSL_CTX_set_max_proto_version(ctx, setup.maxVersion) == 1;
  }
  ok = ok && SSL_CTX_use_certificate_file(ctx, setup.certFile.c_str(), SSL_FILETYPE_PEM) == 1 &&
       SSL_CTX_use_PrivateKey_file(ctx, setup.keyFile.c_str(), SSL_FILETYPE_PEM) == 1 &&
       SSL_CTX_check_private_key(ctx) == 1;
  if (!ok) {
    SSL_CTX_free(ctx);
    throw std::runtime_error("test server: TLS setup refused for " + setup.certFile);
  }
  // Swapped under mutex_ because Serve reads tlsCtx_ under the same lock when it makes a session.
  // tls_ is read by SendRaw for the piece size and delay.
  std::lock_guard lock(mutex_);
  SSL_CTX_free(tlsCtx_);
  tlsCtx_ = ctx;
  tls_ = setup;
}

void TestHttpServer::Stop() {
  // The flag is set before the pipe byte, so woken threads see it. The accept thread is joined
  // before the swap, so no connection thread is added afterwards. The others are joined outside
  // the lock, because Serve takes mutex_ while it runs.
  stopping_ = true;
  char c = 'x';
  ssize_t w = ::write(stopPipe_[1], &c, 1);
  (void)w;
  if (acceptThread_.joinable()) acceptThread_.join();
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(mutex_);
    threads.swap(connectionThreads_);
  }
  for (auto& t : threads)
    if (t.joinable()) t.join();
}

std::string TestHttpServer::HostPort() const { return "127.0.0.1:" + std::to_string(port_); }

std::string TestHttpServer::Url(const std::string& path) const {
  return (Tls() ? "https://" : "http://") + HostPort() + path;
}

// The queue is shared by all connections and consumed oldest first by NextReply.
void TestHttpServer::AddReply(Reply reply) {
  std::lock_guard lock(mutex_);
  queue_.push_back(std::move(reply));
}

void TestHttpServer::SetHandler(Handler handler) {
  std::lock_guard lock(mutex_);
  handler_ = std::move(handler);
}

void TestHttpServer::ServeFiles(const std::map<std::string, std::string>& files) {
  // Looks up the request target exactly, so a query string is part of the key.
  SetHandler([&files](const RecordedRequest& request) {
    const auto found = files.find(request.Target());
    if (found == files.end()) return Reply::Response("HTTP/1.0 404 Not Found", {"Content-Length: 0"}, "");
    return Reply::Ok(found->second);
  });
}

std::vector<RecordedRequest> TestHttpServer::Requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

std::size_t TestHttpServer::RequestCount() const {
  std::lock_guard lock(mutex_);
  return requests_.size();
}

// Returns false on timeout, on a poll error other than EINTR, or when the stop pipe is readable,
// even if fd is ready too. Hang-up or error also sets revents, so the caller's recv then reports
// the end.
bool TestHttpServer::WaitReadable(int fd, int timeoutMs) {
  pollfd fds[2] = {{fd, POLLIN, 0}, {stopPipe_[0], POLLIN, 0}};
  for (;;) {
    int r = ::poll(fds, 2, timeoutMs);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    if (fds[1].revents) return false;
    return fds[0].revents != 0;
  }
}

// Remaining time is recomputed each round, so an interrupted poll resumes without lengthening the
// sleep. A zero or negative ms returns at once without polling. The result is false when stopped.
bool TestHttpServer::SleepMs(int ms) {
  pollfd fd{stopPipe_[0], POLLIN, 0};
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count();
    if (left <= 0) return !stopping_;
    int r = ::poll(&fd, 1, static_cast<int>(left));
    if (r > 0) return false;
  }
}

// Pieces are used only for TLS records (inPieces) with rawPieceSize set. With len 10 and pieces of
// 4 it sends 0–4, sleeps, 4–8, sleeps, 8–10. The inner loop resumes partial sends, and
// MSG_NOSIGNAL turns a closed peer into a false result, not SIGPIPE.
bool TestHttpServer::SendRaw(int fd, const char* data, std::size_t len, bool inPieces) {
  const std::size_t piece = inPieces && tls_.rawPieceSize > 0 ? tls_.rawPieceSize : len;
  std::size_t done = 0;
  while (done < len) {
    if (done && piece < len && !SleepMs(tls_.rawPieceDelayMs)) return false;
    const std::size_t end = std::min(len, done + piece);
    while (done < end) {
      ssize_t n = ::send(fd, data + done, end - done, MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      done += static_cast<std::size_t>(n);
    }
  }
  return true;
}

bool TestHttpServer::SendAll(Connection& c, const std::string& bytes) {
  if (!c.ssl) return SendRaw(c.fd, bytes.data(), bytes.size(), false);
  // An empty write is skipped. Otherwise SSL_write encrypts into the memory write BIO, and
  // FlushTls moves the records to the socket.
  if (bytes.empty()) return true;
  ERR_clear_error();
  // Memory BIOs take every record: the write is whole.
  if (SSL_write(c.ssl, bytes.data(), static_cast<int>(bytes.size())) != static_cast<int>(bytes.size())) return false;
  return FlushTls(c);
}

// Drains the write BIO in chunks of up to 16 KiB, each sent through SendRaw in the configured
// pieces.
bool TestHttpServer::FlushTls(Connection& c) {
  BIO* out = SSL_get_wbio(c.ssl);
  char buf[16384];
  while (BIO_ctrl_pending(out) > 0) {
    const int n = BIO_read(out, buf, sizeof buf);
    if (n <= 0) break;
    if (!SendRaw(c.fd, buf, static_cast<std::size_t>(n), true)) return false;
  }
  return true;
}

// Each round flushes what OpenSSL produced, then on WANT_READ waits for more client bytes and
// retries. Flushing before the result check lets a failure alert reach the client before Serve
// closes.
bool TestHttpServer::TlsAccept(Connection& c) {
  for (;;) {
    ERR_clear_error();
    const int rc = SSL_do_handshake(c.ssl);
    const int err = rc == 1 ? SSL_ERROR_NONE : SSL_get_error(c.ssl, rc);
    // The alert of a failed handshake goes out too.
    if (!FlushTls(c)) return false;
    if (rc == 1) {
      if (SSL_session_reused(c.ssl)) ++tlsResumed_;
      return true;
    }
    if (err != SSL_ERROR_WANT_READ || !FeedTls(c)) return false;
  }
}

// One recv of up to 16 KiB per call. End of stream, a receive error or a stop returns false.
bool TestHttpServer::FeedTls(Connection& c) {
  if (!WaitReadable(c.fd, -1)) return false;
  char buf[16384];
  const ssize_t n = ::recv(c.fd, buf, sizeof buf, 0);
  if (n <= 0) return false;
  BIO_write(SSL_get_rbio(c.ssl), buf, static_cast<int>(n));
  return true;
}

bool TestHttpServer::ReadSome(Connection& c, std::string& into) {
  char buf[16384];
  if (!c.ssl) {
    if (!WaitReadable(c.fd, -1)) return false;
    ssize_t n = ::recv(c.fd, buf, sizeof buf, 0);
    if (n <= 0) return false;
    into.append(buf, static_cast<std::size_t>(n));
    return true;
  }
  // SSL_read first uses what the read BIO already holds. On WANT_READ anything OpenSSL has queued
  // to send is flushed before more is fed. The client's close_notify or any other error ends the
  // read with false.
  for (;;) {
    ERR_clear_error();
    const int n = SSL_read(c.ssl, buf, sizeof buf);
    if (n > 0) {
      into.append(buf, static_cast<std::size_t>(n));
      return true;
    }
    if (SSL_get_error(c.ssl, n) != SSL_ERROR_WANT_READ || !FlushTls(c) || !FeedTls(c)) return false;
  }
}

// pending holds what the client sent after the CONNECT head, and it is forwarded first so it is
// not lost. If the connection or that send fails, the function returns and Serve closes the
// client's socket.
void TestHttpServer::Relay(int fd, const std::string& pending, std::uint16_t port) {
  const int up = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (up < 0 || ::connect(up, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      !SendRaw(up, pending.data(), pending.size(), false)) {
    if (up >= 0) ::close(up);
    return;
  }
  int one = 1;
  setsockopt(up, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  // Either side's end (or the server's stop) ends the tunnel, once what was
  // read has been passed on.
  char buf[16384];
  for (;;) {
    pollfd fds[3] = {{fd, POLLIN, 0}, {up, POLLIN, 0}, {stopPipe_[0], POLLIN, 0}};
    // Each round passes one recv from each ready side to the other. End of stream or a failed send
    // on either side ends the tunnel, and only the upstream socket is closed here.
    const int r = ::poll(fds, 3, -1);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0 || fds[2].revents) break;
    bool ended = false;
    for (int i = 0; i < 2 && !ended; ++i) {
      if (!fds[i].revents) continue;
      const ssize_t n = ::recv(fds[i].fd, buf, sizeof buf, 0);
      if (n <= 0 || !SendRaw(fds[1 - i].fd, buf, static_cast<std::size_t>(n), false)) ended = true;
    }
    if (ended) break;
  }
  ::close(up);
}

void TestHttpServer::AcceptLoop() {
  for (;;) {
    // A false result here means a stop. A failed accept outside a stop, such as an interrupted
    // call, is retried.
    if (!WaitReadable(listenFd_, -1)) return;
    int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (stopping_) return;
      continue;
    }
    int one = 1;
    // No Nagle delay, so small scripted pieces leave as separate writes promptly.
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    // Connection numbers start at 1 and follow accept order.
    int number = ++connections_;
    std::lock_guard lock(mutex_);
    connectionThreads_.emplace_back([this, fd, number] { Serve(fd, number); });
  }
}

// Reads until the blank line, splits the head at CR LF, and then waits for Content-Length more
// bytes. For "GET / HTTP/1.0\r\nA: 1\r\n\r\nxyz" the blank line is at 20, giving the lines "GET /
// HTTP/1.0" and "A: 1". A missing or non-numeric length means no body, and "xyz" stays in pending
// for the next request.
bool TestHttpServer::ReadRequest(Connection& c, std::string& pending, RecordedRequest& out) {
  auto readMore = [&]() -> bool { return ReadSome(c, pending); };
  std::size_t end;
  while ((end = pending.find("\r\n\r\n")) == std::string::npos)
    if (!readMore()) return false;
  std::string head = pending.substr(0, end);
  std::size_t pos = 0;
  bool first = true;
  while (pos <= head.size()) {
    std::size_t eol = head.find("\r\n", pos);
    if (eol == std::string::npos) eol = head.size();
    std::string line = head.substr(pos, eol - pos);
    if (first)
      out.requestLine = line;
    else
      out.headers.push_back(line);
    first = false;
    pos = eol + 2;
  }
  std::size_t bodyLen = 0;
  std::string cl = out.Header("Content-Length");
  // With Content-Length 3 in that example, total = 20 + 4 + 3 = 27, so the whole body must arrive
  // before the request is recorded.
  if (!cl.empty()) bodyLen = static_cast<std::size_t>(std::strtoull(cl.c_str(), nullptr, 10));
  const std::size_t total = end + 4 + bodyLen;
  while (pending.size() < total)
    if (!readMore()) return false;
  out.raw = pending.substr(0, total);
  out.body = pending.substr(end + 4, bodyLen);
  pending.erase(0, total);
  return true;
}

// The handler is copied under the lock and called outside it. A handler can therefore call
// AddReply, SetHandler or Requests on the non-recursive mutex without deadlock.
Reply TestHttpServer::NextReply(const RecordedRequest& request) {
  Handler handler;
  {
    std::lock_guard lock(mutex_);
    if (!queue_.empty()) {
      Reply r = std::move(queue_.front());
      queue_.erase(queue_.begin());
      return r;
    }
    handler = handler_;
  }
  if (handler) return handler(request);
  // Without KeepAlive, this default answer also closes the connection.
  return Reply::Response("HTTP/1.0 404 Not Found", {"Content-Length: 0"}, "");
}

void TestHttpServer::Serve(int fd, int connection) {
  Connection c;
  c.fd = fd;
  std::string pending;
  int index = 0;
  bool open = true;
  bool reset = false;
  bool truncate = false;
  {
    std::lock_guard lock(mutex_);
    // A session is made from the context current at accept time. Its memory BIOs keep socket I/O
    // in this class, so raw writes can be split.
    if (tlsCtx_) c.ssl = SSL_new(tlsCtx_);
  }
  if (c.ssl) {
    SSL_set_bio(c.ssl, BIO_new(BIO_s_mem()), BIO_new(BIO_s_mem()));
    SSL_set_accept_state(c.ssl);
    // A failed handshake is counted, no request is read, and no close_notify is sent.
    if (!TlsAccept(c)) {
      ++tlsFailures_;
      open = false;
      truncate = true;  // nothing to end politely
    }
  }
  while (open && !stopping_) {
    RecordedRequest request;
    if (!ReadRequest(c, pending, request)) break;
    request.connection = connection;
    request.indexOnConnection = ++index;
    {
      std::lock_guard lock(mutex_);
      requests_.push_back(request);
    }
    Reply reply = NextReply(request);
    for (const auto& step : reply.Steps()) {
      if (!open || stopping_) break;
      switch (step.kind) {
        case Reply::Step::kSend:
          if (!SendAll(c, step.bytes)) open = false;
          break;
        case Reply::Step::kDelay:
          if (!SleepMs(step.ms)) open = false;
          break;
        case Reply::Step::kStall: {
          // Until the client closes (reads drain what it still sends).
          std::string drained;
          while (ReadSome(c, drained)) drained.clear();
          open = false;
          break;
        }
        case Reply::Step::kClose:
          open = false;
          break;
        case Reply::Step::kTruncate:
          open = false;
          truncate = true;
          break;
        case Reply::Step::kTunnel:
          // Relays over the raw descriptor with the bytes left after this request.
          Relay(fd, pending, static_cast<std::uint16_t>(step.ms));
          open = false;
          break;
        case Reply::Step::kReset: {
          // Lingering on with a zero timeout makes close() send a reset and drop unsent data.
          linger l{1, 0};
          setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
          open = false;
          reset = true;
          break;
        }
      }
    }
    // Without KeepAlive a connection serves exactly one request. With it, the loop parses the next
    // request from pending.
    if (!reply.KeepsAlive()) open = false;
  }
  if (c.ssl) {
    if (!reset && !truncate) {
      // The alert is written to the memory BIO, so it must be flushed to reach the socket.
      SSL_shutdown(c.ssl);  // close_notify
      FlushTls(c);
    }
    SSL_free(c.ssl);
  }
  // A reset sends no end of stream first: the client must see the reset alone.
  if (!reset) ::shutdown(fd, SHUT_WR);
  ::close(fd);
  // Counted only after the descriptor is closed, so a test seeing the count can rely on the close.
  ++closedConnections_;
}

}  // namespace testsupport
