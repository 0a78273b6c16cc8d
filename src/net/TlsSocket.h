// TTlsSocket: the TLS layer (OpenSSL 3), between the SOCKS layer and line
// mode. Switched off, which every connection starts as, it passes everything
// through. StartTls switches it on for one connection:
//  - called while closed (before Connect): the handshake starts as soon as
//    the TCP connection stands, and OnSessionConnected is held back until the
//    handshake ends;
//  - called while connected (after a proxy's CONNECT answer): the handshake
//    starts at once and OnSessionConnected is raised once more when it ends.
// Either way OnSessionConnected(0) means the peer is verified and plaintext
// may flow; OnSessionConnected(kTlsErrFailed) means the handshake failed
// (TlsErrorText says why) and the connection is closed right after, with
// OnSessionClosed(0), as after a failed TCP connect. Events that the
// handshake causes (OnDataSent, OnDataAvailable) are not raised.
//
// After the handshake Send takes plaintext and Receive gives plaintext;
// OnDataAvailable is raised while decrypted bytes wait, OnDataSent when the
// encrypted bytes have gone. A TLS failure later in the stream (a damaged
// record, an alert) closes the connection with OnSessionClosed(kTlsErrFailed).
// The end of the stream is OnSessionClosed(0) as ever; CloseNotifySeen says
// whether the peer ended it with TLS's close_notify. Without it the stream may
// have been cut short by a third party: the transport decides whether its
// framing makes that a truncated transfer. Plaintext still unread when the
// peer's end arrives is offered before OnSessionClosed, paused or not. Our
// own Close sends no close_notify: HTTP's framing ends every response
// without it.
//
// Mechanism: memory BIOs. The socket beneath keeps the descriptor, the send
// chain and the readiness notifications; when the descriptor has bytes the
// layer takes them with RawReceive (at most kTlsRawPerPass per pass, the
// receive loop comes back for more), feeds them to OpenSSL, decrypts
// everything complete into its own buffer and hands it out through Receive;
// what OpenSSL writes goes out through RawSend. Nothing blocks. Plaintext
// left unread when a handler returns, or while notifications are paused, is
// offered again by a notification the layer posts to itself (on
// ResumeNotifications when paused).
//
// Verification: against the system's store through OpenSSL's default paths
// (so SSL_CERT_FILE and SSL_CERT_DIR are honoured), or against TlsCaFile
// when set; the certificate must name the server name (a DNS name, or the IP
// address when the server name is one). SNI carries DNS names only. TLS 1.2
// and 1.3 only. SetInsecure(true) skips verification entirely (velmora-get
// --insecure; the desktop program never sets it).
//
// Session resumption: sessions are kept per server name, port, trust
// settings and Insecure, in a small cache that every socket of the program
// shares, and offered on the next connection to the same key.
#pragma once

#include <cstddef>
#include <string>

#include "net/SocksSocket.h"

struct ssl_st;

namespace net {

// The error of OnSessionConnected and OnSessionClosed for a TLS failure; the
// transport may use it as its done-error too (it is none of its own numbers
// nor a Winsock number).
constexpr int kTlsErrFailed = 8;
// Raw bytes taken from the descriptor in one pass: as much as the transport
// takes in one receive, so that a large body costs no more passes than over
// plain http.
constexpr int kTlsRawPerPass = 256 * 1024;

class TTlsSocket : public TSocksSocket {
 public:
  explicit TTlsSocket(platform::EventLoop& loop);
  ~TTlsSocket() override;

  // Switches TLS on for the connection about to be made or standing (see the
  // header comment). `serverName` is the host of the address, without
  // brackets. Clears the results of the previous TLS connection. Twice on one
  // connection: "TLS already started" is reported.
  void StartTls(const std::string& serverName);

  // --- settings, kept across connections ---
  // Skips verification of the certificate and its names.
  bool Insecure() const { return Insecure_; }
  void SetInsecure(bool value) { Insecure_ = value; }
  // A PEM file of trusted authorities used instead of the system's store
  // ("" by default: the store).
  const std::string& TlsCaFile() const { return TlsCaFile_; }
  void SetTlsCaFile(const std::string& value) { TlsCaFile_ = value; }

  // --- the current connection ---
  // StartTls was called for it.
  bool TlsActive() const { return Armed_ || Ssl_ != nullptr; }
  // Its handshake has ended successfully.
  bool TlsEstablished() const { return Established_; }

  // --- results of the last TLS connection, kept until the next StartTls ---
  const std::string& TlsServerName() const { return ServerName_; }
  // Why the handshake or the stream failed: OpenSSL's reason (e.g. "wrong
  // version number"), for a rejected certificate with the verification's
  // reason in brackets ("certificate verify failed (certificate has
  // expired)"). Set too when the stream ended without close_notify
  // ("unexpected eof while reading"). "" when nothing went wrong.
  const std::string& TlsErrorText() const { return ErrorText_; }
  // The peer ended the stream with close_notify.
  bool CloseNotifySeen() const { return CloseNotifySeen_; }
  // The handshake resumed a cached session.
  bool TlsSessionReused() const { return SessionReused_; }
  // "TLSv1.2" or "TLSv1.3" once established, else "".
  const std::string& TlsVersion() const { return Version_; }

  int Send(const void* data, int len) override;
  int Receive(void* buffer, int size) override;
  void ResumeNotifications() override;
  void Connect() override;

 protected:
  void TriggerSessionConnected(int error) override;
  bool TriggerDataAvailable(int error) override;
  void TriggerDataSent(int error) override;
  void TriggerSessionClosed(int error) override;
  void ResetConnectionFields() override;

 private:
  void BeginHandshake();
  // Raw bytes in, then the handshake or decryption; false when the socket
  // was closed or changed connection on the way.
  bool Pump();
  bool StepHandshake();
  void Decrypt();
  bool FlushOut();
  // Offers the decrypted bytes to OnDataAvailable while it takes them; false
  // when the socket was closed or changed connection.
  bool DeliverPlain(int error, bool atClose);
  void FailHandshake(const std::string& reason);
  void FailStream(const std::string& reason);
  void DropConnection();
  std::size_t PlainWaiting() const { return Plain_.size() - PlainAt_; }
  void PostRead();

  std::string ServerName_;
  std::string ErrorText_;
  std::string Version_;
  std::string TlsCaFile_;
  std::string SessionKey_;
  bool Insecure_ = false;
  bool Armed_ = false;
  ssl_st* Ssl_ = nullptr;
  bool Established_ = false;
  bool HandshakeFailed_ = false;
  bool StreamFailed_ = false;
  bool RawEof_ = false;
  bool PeerEnded_ = false;
  bool CloseNotifySeen_ = false;
  bool SessionReused_ = false;
  std::string Plain_;  // decrypted, not yet received
  std::size_t PlainAt_ = 0;
  std::string PendingSend_;  // plaintext sent before the handshake ended
};

}  // namespace net
