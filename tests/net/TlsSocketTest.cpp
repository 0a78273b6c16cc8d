// The TLS layer of the socket on real loopback connections against the test
// server speaking TLS with certificates made for the test: the exchange whole
// and in pieces, each refusal with its reason, the insecure switch, the end of
// the stream with and without close_notify, session resumption, TLS started
// on a standing connection, and paused notifications.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "net/AsyncSocket.h"
#include "platform/EventLoop.h"
#include "support/Sandbox.h"
#include "support/TestHttpServer.h"
#include "support/TestCertificates.h"

using namespace net;
using testsupport::CertificatePair;
using testsupport::Reply;
using testsupport::TestCertificates;
using testsupport::TestHttpServer;
using testsupport::TlsServerSetup;

namespace {

// Every byte value, in an order that a lost or repeated piece would show.
std::string Payload(std::size_t size) {
  // The seed is fixed, so every call with the same size yields the same bytes.
  std::string s(size, '\0');
  std::uint32_t x = 12345;
  for (auto& c : s) {
    x = x * 1103515245u + 12345u;
    c = static_cast<char>(x >> 16);
  }
  return s;
}

// An HTTP/1.0 upload whose Content-Length is the body's byte count, so the server knows where the
// request ends.
std::string PostRequest(const std::string& body) {
  return "POST /upload HTTP/1.0\r\nHost: localhost\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
         body;
}

// Each test drives one socket on the fixture's poll loop. Its callbacks record each event as text
// in `events`, append what they read to `received`, and set `closed` when the session ends.
class TlsSocketTest : public testsupport::SandboxedTest {
 protected:
  void SetUp() override {
    certs = std::make_unique<TestCertificates>(sandbox.Path());
    socket = MakeSocket();
  }
  void TearDown() override {
    // The socket goes first: the server's threads end when their peers do.
    socket.reset();
    // `server` is reset after the socket, as the comment above requires.
    server.reset();
  }

  // Used by SetUp and again where a second socket is needed. Every socket made here shares the
  // fixture's callbacks and flags.
  std::unique_ptr<TAsyncSocket> MakeSocket() {
    auto s = std::make_unique<TAsyncSocket>(*loop);
    s->SetTlsCaFile(certs->caFile);
    s->OnSessionConnected = [this](TSocketBase& sender, std::uint16_t e) {
      Log("connected(" + std::to_string(e) + ")");
      // On a plain connect with `startTlsOnConnect`, the first event starts TLS and returns
      // without sending. The handshake raises connected a second time, and that event sends the
      // request.
      if (e == 0 && startTlsOnConnect && !static_cast<TAsyncSocket&>(sender).TlsActive()) {
        static_cast<TAsyncSocket&>(sender).StartTls(serverName);
        return;
      }
      // Errors and an empty `request` send nothing, so a refused handshake never puts the request
      // on the wire.
      if (e == 0 && !request.empty()) sender.Send(request.data(), static_cast<int>(request.size()));
    };
    s->OnDataAvailable = [this](TSocketBase& sender, std::uint16_t) {
      // Counts calls that arrive while the test holds the socket paused; the paused test expects
      // none.
      if (waitingPaused) ++callsWhilePaused;
      // A run of data events is logged as a single "data", so event lists stay comparable whatever
      // the piece sizes.
      if (Events().empty() || Events().back() != "data") Log("data");
      char buf[4096];
      // With `readAll` off each event reads at most 1000 bytes, leaving the rest for later events.
      const int n = sender.Receive(buf, readAll ? sizeof buf : 1000);
      if (n > 0) received.append(buf, static_cast<std::size_t>(n));
      // Pauses after every read that got bytes. The paused test resumes the socket from outside
      // the callback.
      if (pauseAfterRead && n > 0) {
        sender.PauseNotifications();
        paused = true;
      }
    };
    s->OnDataSent = [this](TSocketBase&, std::uint16_t e) { Log("sent(" + std::to_string(e) + ")"); };
    s->OnSessionClosed = [this](TSocketBase&, std::uint16_t e) {
      Log("closed(" + std::to_string(e) + ")");
      closed = true;
    };
    s->OnError = [this](TSocketBase& sender) { Log("error(" + std::to_string(sender.LastError()) + ")"); };
    return s;
  }

  // A new TLS test server with `pair`.
  void Serve(const CertificatePair& pair, int maxVersion = 0, std::size_t rawPieceSize = 0, int rawPieceDelayMs = 1) {
    // The old server is destroyed before a new one takes its place.
    server.reset();
    server = std::make_unique<TestHttpServer>();
    TlsServerSetup setup;
    setup.certFile = pair.certFile;
    setup.keyFile = pair.keyFile;
    setup.maxVersion = maxVersion;
    setup.rawPieceSize = rawPieceSize;
    setup.rawPieceDelayMs = rawPieceDelayMs;
    server->EnableTls(setup);
  }

  // One connection to `port` as `name`, with TLS from the start, run until
  // it has closed.
  void Fetch(const std::string& name, std::uint16_t port = 0) {
    events.clear();
    received.clear();
    closed = false;
    serverName = name;
    // With `startTlsOnConnect` the callback starts TLS after the plain connect instead of here.
    if (!startTlsOnConnect) socket->StartTls(name);
    socket->SetAddr("127.0.0.1");
    socket->SetPort(std::to_string(port ? port : server->Port()));
    socket->Connect();
    // Runs until the session closes, or fails after 20 s with every event logged so far.
    ASSERT_TRUE(loop->RunUntil([&] { return closed; }, 20000)) << Joined();
  }

  void Log(const std::string& e) { events.push_back(e); }
  const std::vector<std::string>& Events() const { return events; }
  std::string Joined() const {
    std::string all;
    for (const auto& e : events) all += e + " ";
    return all;
  }
  // Counts exact matches only, for example "connected(0)".
  int Count(const std::string& e) const {
    int n = 0;
    for (const auto& x : events) n += x == e;
    return n;
  }

  // Declared first, so it is built before SetUp calls MakeSocket and destroyed after the socket
  // and server that use it.
  std::unique_ptr<platform::EventLoop> loop = platform::CreatePollEventLoop();
  std::unique_ptr<TestCertificates> certs;
  std::unique_ptr<TestHttpServer> server;
  std::unique_ptr<TAsyncSocket> socket;
  std::vector<std::string> events;
  std::string received;
  std::string request;
  std::string serverName;
  bool closed = false;
  bool startTlsOnConnect = false;
  bool readAll = true;
  bool pauseAfterRead = false;
  bool paused = false;
  bool waitingPaused = false;
  int callsWhilePaused = 0;
};

TEST_F(TlsSocketTest, PlaintextPassesWholeAndInPiecesBothWays) {
  struct Case {
    const char* name;
    const char* serverName;
    int maxVersion;
    // A size of 0 leaves the records whole, and 1 sends them one byte per write.
    std::size_t rawPieceSize;  // the server's records cut into TCP writes
    int rawDelayMs;
    std::size_t plainPieceSize;  // the server's plaintext cut into records
    std::size_t bodySize;
    const char* version;
  } cases[] = {
      {"whole, by name", "localhost", 0, 0, 0, 0, 300000, "TLSv1.3"},
      {"whole, by address", "127.0.0.1", 0, 0, 0, 0, 300000, "TLSv1.3"},
      {"TLS 1.2", "localhost", 0x0303, 0, 0, 0, 300000, "TLSv1.2"},
      {"plaintext in small records", "localhost", 0, 0, 0, 333, 20000, "TLSv1.3"},
      {"records in 40-byte pieces, slowly", "localhost", 0, 40, 1, 0, 3000, "TLSv1.3"},
      {"records byte by byte", "localhost", 0x0303, 1, 0, 0, 5000, "TLSv1.2"},
  };
  // Each case gets a new server from Serve, while the socket is reused from one case to the next.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Serve(certs->local, c.maxVersion, c.rawPieceSize, c.rawDelayMs);
    const std::string body = Payload(c.bodySize);
    // The reply is raw bytes with a length header; `received` must equal it byte for byte.
    const std::string response = "HTTP/1.0 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    Reply reply;
    if (c.plainPieceSize)
      reply.SendInPieces(response, c.plainPieceSize, 0);
    else
      reply.Send(response);
    server->AddReply(reply);
    // A 100000-byte upload, so the client's sending is tested in many records too.
    request = PostRequest(Payload(100000));

    Fetch(c.serverName);

    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.front(), "connected(0)") << Joined();
    EXPECT_EQ(Count("connected(0)"), 1);
    EXPECT_EQ(events.back(), "closed(0)") << Joined();
    EXPECT_EQ(received.size(), response.size());
    EXPECT_TRUE(received == response);
    ASSERT_EQ(server->RequestCount(), 1u);
    EXPECT_TRUE(server->Requests()[0].raw == request);
    EXPECT_TRUE(socket->CloseNotifySeen());
    EXPECT_EQ(socket->TlsErrorText(), "");
    EXPECT_EQ(socket->TlsVersion(), c.version);
    // The name the socket used is the one given to Fetch, a host name or an address.
    EXPECT_EQ(socket->TlsServerName(), c.serverName);
    EXPECT_EQ(server->TlsHandshakeFailures(), 0);
    EXPECT_EQ(socket->State(), TSocketState::ssClosed);
    // After the close, TLS is no longer active on the socket.
    EXPECT_FALSE(socket->TlsActive());
  }
}

// A peer on 127.0.0.1 that answers whatever arrives with a plain HTTP error,
// as a web server does on its plain port; driven from the test's loop.
class PlainHttpPeer {
 public:
  // Binding with port 0 lets the kernel choose a free one, which getsockname then reads back.
  PlainHttpPeer() {
    listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(listen_, 4);
    socklen_t len = sizeof a;
    getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
  }
  ~PlainHttpPeer() {
    if (conn_ >= 0) ::close(conn_);
    ::close(listen_);
  }
  std::uint16_t Port() const { return port_; }
  // Called on each loop pass. The non-blocking accept keeps returning -1 until the client
  // connects. Then it answers the first bytes read with one 400 and shuts down its writing side.
  void Step() {
    if (conn_ < 0) conn_ = ::accept4(listen_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (conn_ < 0 || answered_) return;
    char buf[4096];
    // Nothing readable yet (or the peer closed): this step ends, and the next pass tries again.
    if (::recv(conn_, buf, sizeof buf, 0) <= 0) return;
    const std::string answer = "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    ::send(conn_, answer.data(), answer.size(), MSG_NOSIGNAL);
    ::shutdown(conn_, SHUT_WR);
    // Only one answer is sent; later steps return at once.
    answered_ = true;
  }

 private:
  int listen_ = -1;
  int conn_ = -1;
  std::uint16_t port_ = 0;
  bool answered_ = false;
};

TEST_F(TlsSocketTest, RefusedHandshakesEndTheConnectionWithTheirReason) {
  struct Case {
    const char* name;
    const CertificatePair* pair;  // null: a plain HTTP server
    const char* serverName;
    int maxVersion;
    const char* reason;
  } cases[] = {
      {"unknown authority", &certs->unknownAuthority, "localhost", 0,
       "certificate verify failed (unable to get local issuer certificate)"},
      {"another host name", &certs->otherHost, "localhost", 0, "certificate verify failed (hostname mismatch)"},
      {"another address", &certs->otherHost, "127.0.0.1", 0, "certificate verify failed (IP address mismatch)"},
      {"expired", &certs->expired, "localhost", 0, "certificate verify failed (certificate has expired)"},
      {"TLS 1.1 only", &certs->local, "localhost", 0x0302, "tlsv1 alert protocol version"},
      {"plain HTTP", nullptr, "localhost", 0, "wrong version number"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<PlainHttpPeer> plain;
    request = PostRequest("secret");
    events.clear();
    closed = false;
    // TLS is asked for before Connect, so the handshake follows the TCP connect directly.
    socket->StartTls(c.serverName);
    socket->SetAddr("127.0.0.1");
    // The old server goes before the next case picks its peer, a new TLS server or the plain HTTP
    // peer.
    server.reset();
    if (c.pair) {
      Serve(*c.pair, c.maxVersion);
      socket->SetPort(std::to_string(server->Port()));
    } else {
      plain = std::make_unique<PlainHttpPeer>();
      socket->SetPort(std::to_string(plain->Port()));
    }
    socket->Connect();
    ASSERT_TRUE(loop->RunUntil([&] {
      // The plain peer has no thread of its own, so it is stepped from the loop's check.
      if (plain) plain->Step();
      return closed;
    }, 10000)) << Joined();

    // Exactly a connected with code 8, then a normal close; no data and no sent event means
    // nothing went out.
    EXPECT_EQ(Joined(), "connected(8) closed(0) ");
    EXPECT_EQ(socket->TlsErrorText(), c.reason);
    EXPECT_EQ(socket->LastError(), kTlsErrFailed);
    EXPECT_FALSE(socket->TlsEstablished());
    EXPECT_EQ(socket->State(), TSocketState::ssClosed);
    if (c.pair) {
      EXPECT_EQ(server->RequestCount(), 0u);  // nothing was sent, in the clear nor otherwise
      // The server may count the failed handshake after the client has already closed, so this
      // waits for it.
      ASSERT_TRUE(loop->RunUntil([&] { return server->TlsHandshakeFailures() == 1; }, 5000));
    }
  }
}

TEST_F(TlsSocketTest, InsecureAcceptsAnyCertificateAndItsSessionIsNotTrustedLater) {
  const CertificatePair* pairs[] = {&certs->unknownAuthority, &certs->otherHost, &certs->expired};
  for (const CertificatePair* pair : pairs) {
    SCOPED_TRACE(pair->certFile);
    Serve(*pair);
    server->SetHandler([](const testsupport::RecordedRequest&) { return Reply::Ok("fine"); });
    request = "GET / HTTP/1.0\r\n\r\n";

    // Verification is off for this fetch only.
    socket->SetInsecure(true);
    Fetch("localhost");
    EXPECT_EQ(events.front(), "connected(0)") << Joined();
    EXPECT_EQ(received, "HTTP/1.0 200 OK\r\nContent-Length: 4\r\n\r\nfine");

    // The session made without verification is not offered when verifying.
    socket->SetInsecure(false);
    Fetch("localhost");
    // Had the unverified session been offered, it could have resumed without a check; instead
    // verification fails as before.
    EXPECT_EQ(Joined(), "connected(8) closed(0) ");
    EXPECT_FALSE(socket->TlsSessionReused());
  }
}

TEST_F(TlsSocketTest, TheEndOfTheStreamTellsWhetherCloseNotifyCame) {
  struct Case {
    const char* name;
    bool truncate;
  } cases[] = {{"close_notify", false}, {"cut short", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Serve(certs->local);
    // A header that promises more than comes.
    const std::string sent = "HTTP/1.0 200 OK\r\nContent-Length: 100000\r\n\r\n" + Payload(50000);
    // The bytes go out as given; the Content-Length promises 100000 but only 50000 follow.
    Reply reply = Reply::Bytes(sent);
    // Truncate ends the stream without close_notify.
    if (c.truncate) reply.Truncate();
    server->AddReply(reply);
    request = "GET / HTTP/1.0\r\n\r\n";

    Fetch("localhost");

    EXPECT_EQ(events.back(), "closed(0)") << Joined();
    // In both cases every byte sent before the end arrives; only the reported reason differs.
    EXPECT_TRUE(received == sent);
    EXPECT_EQ(socket->CloseNotifySeen(), !c.truncate);
    EXPECT_EQ(socket->TlsErrorText(), c.truncate ? "unexpected eof while reading" : "");
  }
}

TEST_F(TlsSocketTest, ASecondConnectionToTheSameHostResumesTheSession) {
  // 0 leaves the server's default, TLS 1.3 in the first test, and 0x0303 limits it to TLS 1.2.
  for (int version : {0, 0x0303}) {
    SCOPED_TRACE(version);
    Serve(certs->local, version);
    TestHttpServer other;
    // Fields in order: certificate, key, highest version, no cutting of records, and a delay of 1.
    TlsServerSetup setup{certs->local.certFile, certs->local.keyFile, version, 0, 1};
    other.EnableTls(setup);
    server->SetHandler([](const testsupport::RecordedRequest&) { return Reply::Ok("one"); });
    other.SetHandler([](const testsupport::RecordedRequest&) { return Reply::Ok("two"); });
    request = "GET / HTTP/1.0\r\n\r\n";

    Fetch("localhost");
    EXPECT_FALSE(socket->TlsSessionReused());
    // The second fetch to the same name and port resumes the session from the first.
    Fetch("localhost");
    EXPECT_TRUE(socket->TlsSessionReused());
    EXPECT_EQ(received, "HTTP/1.0 200 OK\r\nContent-Length: 3\r\n\r\none");

    // Another socket of the program shares the sessions.
    auto second = MakeSocket();
    // Fetch works on `socket`, so the new socket is swapped in and the first one is swapped back
    // afterwards.
    std::swap(second, socket);
    Fetch("localhost");
    EXPECT_TRUE(socket->TlsSessionReused());
    std::swap(second, socket);

    // Another port is another server.
    Fetch("localhost", other.Port());
    EXPECT_FALSE(socket->TlsSessionReused());
    EXPECT_EQ(received, "HTTP/1.0 200 OK\r\nContent-Length: 3\r\n\r\ntwo");
    // Two resumptions: the fixture socket's second fetch and the other socket's fetch.
    EXPECT_EQ(server->TlsSessionsResumed(), 2);
    EXPECT_EQ(other.TlsSessionsResumed(), 0);
    other.Stop();
  }
}

TEST_F(TlsSocketTest, TlsStartedOnAStandingConnectionRaisesConnectedAgain) {
  // As after a proxy's CONNECT answer: plain first, then the handshake.
  Serve(certs->local);
  server->AddReply(Reply::Ok("tunnelled"));
  request = "GET / HTTP/1.0\r\n\r\n";
  // The socket connects in the clear, and its first connected event starts the handshake.
  startTlsOnConnect = true;

  Fetch("localhost");

  ASSERT_GE(events.size(), 3u) << Joined();
  EXPECT_EQ(events[0], "connected(0)");
  // The second connected comes from the finished handshake, and it is the event that sends the
  // request.
  EXPECT_EQ(events[1], "connected(0)");
  EXPECT_EQ(received, "HTTP/1.0 200 OK\r\nContent-Length: 9\r\n\r\ntunnelled");
  EXPECT_EQ(socket->TlsVersion(), "TLSv1.3");  // the handshake inside the standing connection ended
  EXPECT_TRUE(socket->CloseNotifySeen());
}

TEST_F(TlsSocketTest, PausedNotificationsHoldDecryptedBytesUntilResumed) {
  Serve(certs->local);
  const std::string body = Payload(200000);
  server->AddReply(Reply::Ok(body));
  request = "GET / HTTP/1.0\r\n\r\n";
  // With 1000 bytes per event, a 200000-byte body needs more than 200 events.
  readAll = false;  // 1000 bytes per event
  pauseAfterRead = true;

  socket->StartTls("localhost");
  socket->SetAddr("127.0.0.1");
  socket->SetPort(std::to_string(server->Port()));
  socket->Connect();
  int pauses = 0;
  // Each pass runs until a read has paused the socket. It then lets the loop run 1 ms with
  // `waitingPaused` set, so any event during the pause is counted, and resumes.
  while (!closed) {
    ASSERT_TRUE(loop->RunUntil([&] { return closed || paused; }, 10000)) << Joined();
    if (closed) break;
    ++pauses;
    waitingPaused = true;
    // A check that always returns false runs the loop for the whole 1 ms.
    loop->RunUntil([] { return false; }, 1);
    waitingPaused = false;
    paused = false;
    socket->ResumeNotifications();
  }
  EXPECT_EQ(callsWhilePaused, 0);
  EXPECT_GT(pauses, 150);  // the bytes came 1000 at a time
  EXPECT_TRUE(received == "HTTP/1.0 200 OK\r\nContent-Length: 200000\r\n\r\n" + body);
  EXPECT_TRUE(socket->CloseNotifySeen());
}

TEST_F(TlsSocketTest, TheSystemStoreIsTheOneThatSslCertFileNames) {
  Serve(certs->local);
  server->SetHandler([](const testsupport::RecordedRequest&) { return Reply::Ok("store"); });
  request = "GET / HTTP/1.0\r\n\r\n";
  // An empty CA file makes the socket rely on the system store.
  socket->SetTlsCaFile("");
  // The previous value is saved and restored at the end, so later tests see the environment
  // unchanged.
  const char* before = std::getenv("SSL_CERT_FILE");
  const std::string saved = before ? before : "";

  setenv("SSL_CERT_FILE", certs->caFile.c_str(), 1);
  Fetch("localhost");
  EXPECT_EQ(events.front(), "connected(0)") << Joined();
  EXPECT_EQ(received, "HTTP/1.0 200 OK\r\nContent-Length: 5\r\n\r\nstore");

  // Without it our authority is unknown to the system.
  unsetenv("SSL_CERT_FILE");
  Fetch("localhost");
  EXPECT_EQ(Joined(), "connected(8) closed(0) ");
  EXPECT_EQ(socket->TlsErrorText(), "certificate verify failed (unable to get local issuer certificate)");
  // If the variable was unset before, the unsetenv above already left it unset.
  if (before) setenv("SSL_CERT_FILE", saved.c_str(), 1);
}

}  // namespace
