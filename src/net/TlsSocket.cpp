// The TLS layer: contexts and sessions shared by the program's sockets, the
// handshake driven by the readiness notifications, and plaintext in and out.
#include "net/TlsSocket.h"

#include <arpa/inet.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <cstdlib>
#include <deque>
#include <map>
#include <mutex>
#include <utility>

#include "platform/WinsockErrors.h"

namespace net {

namespace {

// Sessions kept for resumption, a few per program: the oldest key goes first.
constexpr std::size_t kSessionCacheSize = 64;

class SessionCache {
 public:
  static SessionCache& Instance() {
    static SessionCache cache;
    return cache;
  }
  // Takes over the caller's reference.
  void Put(const std::string& key, SSL_SESSION* session) {
    std::lock_guard lock(mutex_);
    auto it = sessions_.find(key);
    if (it != sessions_.end()) {
      SSL_SESSION_free(it->second);
      it->second = session;
      return;
    }
    sessions_[key] = session;
    order_.push_back(key);
    while (order_.size() > kSessionCacheSize) {
      auto old = sessions_.find(order_.front());
      if (old != sessions_.end()) {
        SSL_SESSION_free(old->second);
        sessions_.erase(old);
      }
      order_.pop_front();
    }
  }
  // A new reference, or null.
  SSL_SESSION* Get(const std::string& key) {
    std::lock_guard lock(mutex_);
    auto it = sessions_.find(key);
    if (it == sessions_.end()) return nullptr;
    SSL_SESSION_up_ref(it->second);
    return it->second;
  }

 private:
  std::mutex mutex_;
  std::map<std::string, SSL_SESSION*> sessions_;
  std::deque<std::string> order_;
};

// The socket's session key travels with its SSL object to the callback.
int SessionKeyIndex() {
  static const int index = SSL_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
  return index;
}

// Sessions arrive after the handshake in TLS 1.3 (tickets), so they are
// taken when OpenSSL announces them rather than when the handshake ends.
int OnNewSession(SSL* ssl, SSL_SESSION* session) {
  const auto* key = static_cast<const std::string*>(SSL_get_ex_data(ssl, SessionKeyIndex()));
  if (!key || key->empty() || !SSL_SESSION_is_resumable(session)) return 0;
  SessionCache::Instance().Put(*key, session);
  return 1;
}

std::string EnvOrEmpty(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

// The reason of the first error in OpenSSL's queue; the queue is emptied.
std::string TakeOpenSslReason() {
  std::string reason;
  unsigned long e = ERR_get_error();
  if (e != 0) {
    const char* text = ERR_reason_error_string(e);
    reason = text ? text : "error " + std::to_string(ERR_GET_REASON(e));
  }
  ERR_clear_error();
  return reason;
}

// One context per trust setting (a CA file, or the store as SSL_CERT_FILE and
// SSL_CERT_DIR name it now), made once and kept: loading a store costs more
// than a handshake. Null with `reason` set when it cannot be made.
SSL_CTX* ContextFor(const std::string& caFile, std::string& ctxKey, std::string& reason) {
  static std::mutex mutex;
  static std::map<std::string, SSL_CTX*> contexts;
  ctxKey = caFile.empty() ? "store|" + EnvOrEmpty(X509_get_default_cert_file_env()) + "|" +
                                EnvOrEmpty(X509_get_default_cert_dir_env())
                          : "file|" + caFile;
  std::lock_guard lock(mutex);
  auto it = contexts.find(ctxKey);
  if (it != contexts.end()) return it->second;
  ERR_clear_error();
  SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
  bool ok = ctx != nullptr;
  ok = ok && SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION) == 1 &&
       SSL_CTX_set_max_proto_version(ctx, TLS1_3_VERSION) == 1;
  if (ok)
    ok = caFile.empty() ? SSL_CTX_set_default_verify_paths(ctx) == 1
                        : SSL_CTX_load_verify_locations(ctx, caFile.c_str(), nullptr) == 1;
  if (!ok) {
    reason = TakeOpenSslReason();
    if (reason.empty()) reason = "cannot set up TLS";
    if (caFile.size()) reason += " (" + caFile + ")";
    SSL_CTX_free(ctx);
    return nullptr;
  }
  SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
  SSL_CTX_set_session_cache_mode(ctx, SSL_SESS_CACHE_CLIENT | SSL_SESS_CACHE_NO_INTERNAL_STORE);
  SSL_CTX_sess_set_new_cb(ctx, OnNewSession);
  contexts[ctxKey] = ctx;
  return ctx;
}

bool IsIpLiteral(const std::string& name) {
  unsigned char buf[16];
  return inet_pton(AF_INET, name.c_str(), buf) == 1 || inet_pton(AF_INET6, name.c_str(), buf) == 1;
}

// The reason of a failed handshake: OpenSSL's, with the verification's own
// reason when the certificate was refused.
std::string HandshakeReason(SSL* ssl) {
  const unsigned long e = ERR_peek_error();
  std::string reason = TakeOpenSslReason();
  const long verify = SSL_get_verify_result(ssl);
  if (ERR_GET_REASON(e) == SSL_R_CERTIFICATE_VERIFY_FAILED && verify != X509_V_OK)
    reason += std::string(" (") + X509_verify_cert_error_string(verify) + ")";
  if (reason.empty()) reason = "handshake failed";
  return reason;
}

}  // namespace

TTlsSocket::TTlsSocket(platform::EventLoop& loop) : TSocksSocket(loop) {}

TTlsSocket::~TTlsSocket() {
  // Closing happens in the base's destructor, with no event raised; the SSL
  // object is not needed for it.
  if (Ssl_) SSL_free(Ssl_);
  Ssl_ = nullptr;
}

void TTlsSocket::StartTls(const std::string& serverName) {
  if (TlsActive()) {
    ReportError("TLS already started");
    return;
  }
  ServerName_ = serverName;
  ErrorText_.clear();
  Version_.clear();
  CloseNotifySeen_ = false;
  SessionReused_ = false;
  if (State() == TSocketState::ssConnected) {
    DropConnection();
    BeginHandshake();
  } else {
    Armed_ = true;
  }
}

void TTlsSocket::Connect() {
  // A connection made anew from a close handler skips ResetConnectionFields:
  // what the last connection left goes here, StartTls's arming stays.
  const bool armed = Armed_;
  DropConnection();
  Armed_ = armed;
  TSocksSocket::Connect();
}

void TTlsSocket::DropConnection() {
  if (Ssl_) {
    // We send no close_notify, and OpenSSL would then spoil the session for
    // resumption; a stream that ended well keeps it, a failed or truncated
    // one does not.
    if (Established_ && !StreamFailed_ && !(RawEof_ && !CloseNotifySeen_))
      SSL_set_shutdown(Ssl_, SSL_get_shutdown(Ssl_) | SSL_SENT_SHUTDOWN);
    SSL_free(Ssl_);
  }
  Ssl_ = nullptr;
  Armed_ = false;
  Established_ = false;
  HandshakeFailed_ = false;
  StreamFailed_ = false;
  RawEof_ = false;
  PeerEnded_ = false;
  Plain_.clear();
  PlainAt_ = 0;
  PendingSend_.clear();
}

void TTlsSocket::ResetConnectionFields() {
  TSocksSocket::ResetConnectionFields();
  DropConnection();
}

// --- handshake -----------------------------------------------------------

void TTlsSocket::BeginHandshake() {
  Armed_ = false;
  std::string ctxKey, reason;
  SSL_CTX* ctx = ContextFor(TlsCaFile_, ctxKey, reason);
  if (!ctx) {
    FailHandshake(reason);
    return;
  }
  ERR_clear_error();
  Ssl_ = SSL_new(ctx);
  BIO* in = BIO_new(BIO_s_mem());
  BIO* out = BIO_new(BIO_s_mem());
  if (!Ssl_ || !in || !out) {
    BIO_free(in);
    BIO_free(out);
    FailHandshake(TakeOpenSslReason());
    return;
  }
  SSL_set_bio(Ssl_, in, out);
  SSL_set_connect_state(Ssl_);
  const bool ip = IsIpLiteral(ServerName_);
  bool ok = true;
  if (!ip && !ServerName_.empty()) ok = SSL_set_tlsext_host_name(Ssl_, ServerName_.c_str()) == 1;
  if (Insecure_) {
    SSL_set_verify(Ssl_, SSL_VERIFY_NONE, nullptr);
  } else if (ip) {
    ok = ok && X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(Ssl_), ServerName_.c_str()) == 1;
  } else {
    SSL_set_hostflags(Ssl_, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    ok = ok && SSL_set1_host(Ssl_, ServerName_.c_str()) == 1;
  }
  if (!ok) {
    FailHandshake(TakeOpenSslReason());
    return;
  }
  // A session made without verification is never offered to a verifying
  // connection, nor one trusted through another store.
  SessionKey_ = ServerName_ + ":" + Port() + "|" + ctxKey + (Insecure_ ? "|insecure" : "");
  SSL_set_ex_data(Ssl_, SessionKeyIndex(), &SessionKey_);
  if (SSL_SESSION* session = SessionCache::Instance().Get(SessionKey_)) {
    SSL_set_session(Ssl_, session);
    SSL_SESSION_free(session);
  }
  StepHandshake();
}

// One step of the handshake with the bytes at hand; false when the socket
// was closed or changed connection.
bool TTlsSocket::StepHandshake() {
  const TEventGuard guard = LifeGuard();
  ERR_clear_error();
  const int rc = SSL_do_handshake(Ssl_);
  const int err = rc == 1 ? SSL_ERROR_NONE : SSL_get_error(Ssl_, rc);
  if (rc != 1 && err != SSL_ERROR_WANT_READ) {
    FailHandshake(HandshakeReason(Ssl_));
    return false;
  }
  if (!FlushOut()) return false;
  if (rc != 1) return true;
  Established_ = true;
  SessionReused_ = SSL_session_reused(Ssl_) == 1;
  Version_ = SSL_get_version(Ssl_);
  if (!PendingSend_.empty()) {
    std::string pending;
    pending.swap(PendingSend_);
    if (Send(pending.data(), static_cast<int>(pending.size())) < 0 || !guard.Current()) return false;
  }
  TSocksSocket::TriggerSessionConnected(0);
  if (!guard.Current() || State() != TSocketState::ssConnected) return false;
  // OnDataSent follows OnSessionConnected, as on a plain connection.
  NotificationWindow().PostToSelf(kMsgAsyncSelect, static_cast<std::uintptr_t>(Handle()), MakeSelectReply(FD_WRITE, 0));
  return true;
}

void TTlsSocket::FailHandshake(const std::string& reason) {
  const TEventGuard guard = LifeGuard();
  ErrorText_ = reason;
  HandshakeFailed_ = true;
  Log("TLS handshake failed: " + reason);
  if (Ssl_ && !FlushOut()) return;  // the alert, if OpenSSL wrote one
  SetLastError(kTlsErrFailed);
  TSocksSocket::TriggerSessionConnected(kTlsErrFailed);
  if (!guard.Current()) return;
  if (State() != TSocketState::ssClosed) Close();
}

void TTlsSocket::FailStream(const std::string& reason) {
  ErrorText_ = reason;
  StreamFailed_ = true;
  Log("TLS failed: " + reason);
}

void TTlsSocket::TriggerSessionConnected(int error) {
  if (!Armed_ || error != 0) {
    TSocksSocket::TriggerSessionConnected(error);
    return;
  }
  BeginHandshake();  // OnSessionConnected follows the handshake
}

// --- the wire ------------------------------------------------------------

bool TTlsSocket::FlushOut() {
  const TEventGuard guard = LifeGuard();
  BIO* out = SSL_get_wbio(Ssl_);
  char buf[16384];
  while (BIO_ctrl_pending(out) > 0) {
    const int n = BIO_read(out, buf, sizeof buf);
    if (n <= 0) break;
    if (State() != TSocketState::ssConnected) return guard.Current();
    if (RawSend(buf, n) < 0 || !guard.Current()) return false;
    out = SSL_get_wbio(Ssl_);
  }
  return true;
}

bool TTlsSocket::Pump() {
  const TEventGuard guard = LifeGuard();
  BIO* in = SSL_get_rbio(Ssl_);
  char buf[16384];
  int total = 0;
  while (total < kTlsRawPerPass && !RawEof_) {
    const int n = RawReceive(buf, sizeof buf);
    if (n > 0) {
      BIO_write(in, buf, n);
      total += n;
      continue;
    }
    if (n < 0 && LastError() == platform::kWsaEWOULDBLOCK) break;
    // The end of the stream (or a reset): OpenSSL learns it as the end of
    // its input; the base's close notification follows.
    RawEof_ = true;
    BIO_set_mem_eof_return(in, 0);
  }
  SetLastError(0);
  if (!Established_) {
    if (HandshakeFailed_) return false;
    if (!StepHandshake()) return false;
    if (!Established_) return true;
  }
  Decrypt();
  return FlushOut() && guard.Current();
}

void TTlsSocket::Decrypt() {
  if (PeerEnded_) return;
  if (PlainAt_ == Plain_.size()) {
    Plain_.clear();
    PlainAt_ = 0;
  }
  char buf[16384];
  for (;;) {
    ERR_clear_error();
    const int n = SSL_read(Ssl_, buf, sizeof buf);
    if (n > 0) {
      Plain_.append(buf, static_cast<std::size_t>(n));
      continue;
    }
    const int err = SSL_get_error(Ssl_, n);
    if (err == SSL_ERROR_WANT_READ) return;
    PeerEnded_ = true;
    if (err == SSL_ERROR_ZERO_RETURN) {
      CloseNotifySeen_ = true;
      ERR_clear_error();
      return;
    }
    const unsigned long e = ERR_peek_error();
    std::string reason = TakeOpenSslReason();
    if (ERR_GET_REASON(e) == SSL_R_UNEXPECTED_EOF_WHILE_READING || (reason.empty() && RawEof_)) {
      // Cut short: the stream ends as the TCP connection does.
      ErrorText_ = reason.empty() ? "unexpected eof while reading" : reason;
      return;
    }
    FailStream(reason.empty() ? "TLS stream failed" : reason);
    return;
  }
}

bool TTlsSocket::DeliverPlain(int error, bool atClose) {
  const TEventGuard guard = LifeGuard();
  while (PlainWaiting() > 0) {
    // While paused the rest waits for ResumeNotifications, unless the
    // connection is closing: then everything goes now, as on a plain socket.
    if (NotificationsPaused() && !atClose) break;
    const std::size_t before = PlainWaiting();
    if (!TSocksSocket::TriggerDataAvailable(error)) {
      Log("Discarded " + std::to_string(before) + " bytes");
      Plain_.clear();
      PlainAt_ = 0;
      break;
    }
    if (!guard.Current() || !Ssl_) return false;
    if (PlainWaiting() == before) break;
    if ((ComponentOptions() & soNoReceiveLoop) && !atClose) break;
  }
  return true;
}

bool TTlsSocket::TriggerDataAvailable(int error) {
  if (!Ssl_) return TSocksSocket::TriggerDataAvailable(error);
  if (!Pump() || !DeliverPlain(error, false)) return true;
  if (PlainWaiting() > 0 && !NotificationsPaused()) PostRead();
  if (StreamFailed_) {
    if (State() != TSocketState::ssClosed) Close();  // OnSessionClosed(kTlsErrFailed)
    return true;
  }
  // close_notify while the TCP connection stays: the stream has ended.
  if (PeerEnded_ && !RawEof_ && PlainWaiting() == 0 && State() != TSocketState::ssClosed) Close();
  return true;
}

void TTlsSocket::PostRead() {
  NotificationWindow().PostToSelf(kMsgAsyncSelect, static_cast<std::uintptr_t>(Handle()), MakeSelectReply(FD_READ, 0));
}

void TTlsSocket::TriggerDataSent(int error) {
  if (Ssl_ && !Established_) return;  // handshake bytes
  TSocksSocket::TriggerDataSent(error);
}

void TTlsSocket::TriggerSessionClosed(int error) {
  // The peer's end of the stream with plaintext still unread: it goes
  // before the close.
  if (Ssl_ && RawEof_ && State() == TSocketState::ssConnected && PlainWaiting() > 0) {
    const TEventGuard guard = LifeGuard();
    DeliverPlain(0, true);
    if (!guard.Alive()) return;  // a handler that closed it still hears of the close
  }
  if (error == 0 && StreamFailed_) error = kTlsErrFailed;
  TSocksSocket::TriggerSessionClosed(error);
}

void TTlsSocket::ResumeNotifications() {
  TSocksSocket::ResumeNotifications();
  if (Ssl_ && PlainWaiting() > 0) PostRead();
}

// --- plaintext -----------------------------------------------------------

int TTlsSocket::Send(const void* data, int len) {
  if (!Ssl_ || State() != TSocketState::ssConnected) return TSocksSocket::Send(data, len);
  if (len <= 0) return TSocksSocket::Send(data, 0);
  if (!Established_) {
    if (HandshakeFailed_) {
      SetLastError(kTlsErrFailed);
      return -1;
    }
    PendingSend_.append(static_cast<const char*>(data), static_cast<std::size_t>(len));
    return len;
  }
  if (StreamFailed_ || PeerEnded_) {
    SetLastError(StreamFailed_ ? kTlsErrFailed : platform::kWsaENOTCONN);
    return -1;
  }
  ERR_clear_error();
  // Memory BIOs take every record, so a write is never partial.
  const int n = SSL_write(Ssl_, data, len);
  if (n != len) {
    FailStream(TakeOpenSslReason());
    SetLastError(kTlsErrFailed);
    CloseLater();
    return -1;
  }
  if (!FlushOut()) return -1;
  return len;
}

int TTlsSocket::Receive(void* buffer, int size) {
  if (!Ssl_) return TSocksSocket::Receive(buffer, size);
  const std::size_t waiting = PlainWaiting();
  if (waiting > 0 && size > 0) {
    const std::size_t n = waiting < static_cast<std::size_t>(size) ? waiting : static_cast<std::size_t>(size);
    Plain_.copy(static_cast<char*>(buffer), n, PlainAt_);
    PlainAt_ += n;
    if (PlainAt_ == Plain_.size()) {
      Plain_.clear();
      PlainAt_ = 0;
    }
    return static_cast<int>(n);
  }
  if (waiting == 0 && (PeerEnded_ || RawEof_)) return 0;
  SetLastError(platform::kWsaEWOULDBLOCK);
  return -1;
}

}  // namespace net
