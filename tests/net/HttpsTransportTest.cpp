// THttpTransport speaking https against the test server with TLS and
// certificates made for the test: bodies byte for byte in every framing, the
// Host line and connection reuse, each refused certificate and failed
// handshake with its reason, trust through SSL_CERT_FILE and the insecure
// switch, relocations between http and https, bodies cut short inside TLS,
// and tunnels through a scripted proxy that answers CONNECT with Basic and
// NTLM challenges, refuses or hangs up.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "net/Base64.h"
#include "net/HttpTransport.h"
#include "platform/EventLoop.h"
#include "support/ChunkedBody.h"
#include "support/NtlmCheck.h"
#include "support/Sandbox.h"
#include "support/TestCertificates.h"
#include "support/TestHttpServer.h"

using namespace net;
using testsupport::CertificatePair;
using testsupport::RecordedRequest;
using testsupport::Reply;
using testsupport::TestCertificates;
using testsupport::TestHttpServer;
using testsupport::TlsServerSetup;

namespace {

// Fixed 8-byte server challenge. The scripted proxy sends it in its NTLM type 2 value, and
// CheckNtlmType3 checks the client's answer against it.
const NtlmChallengeBytes kChallenge = {0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef};

// Every byte value, in an order that a lost or repeated piece would show.
std::string Payload(std::size_t size) {
  std::string s(size, '\0');
  // The fixed seed makes every call with the same size return the same bytes, so an expected
  // payload can be rebuilt and compared byte for byte.
  std::uint32_t x = 777;
  for (auto& c : s) {
    x = x * 1103515245u + 12345u;
    // A linear congruential step; the byte taken is bits 16 to 23 of the state, since the char
    // cast keeps the low 8 bits of x >> 16.
    c = static_cast<char>(x >> 16);
  }
  return s;
}

using testsupport::Chunked;

// Restores an environment variable when it goes.
class ScopedEnv {
 public:
  // The old value, if the variable was set, is saved before it is overwritten; an empty optional
  // unsets the variable instead.
  ScopedEnv(const char* name, const std::optional<std::string>& value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value)
      ::setenv(name, value->c_str(), 1);
    else
      ::unsetenv(name);
  }
  // Restores the saved value, or unsets the variable when it had none before.
  ~ScopedEnv() {
    if (old_)
      ::setenv(name_, old_->c_str(), 1);
    else
      ::unsetenv(name_);
  }

 private:
  // Only the pointer is kept, so the name's storage must outlive this object; every caller passes
  // a string literal.
  const char* name_;
  std::optional<std::string> old_;
};

class HttpsTransportTest : public testsupport::SandboxedTest {
 protected:
  // The certificates must exist in the sandbox before Serve reads their files. TlsCaFile points at
  // the test authority, so verification passes unless a test changes it. Each callback appends an
  // event string such as "done(0)", giving tests a sequence to compare.
  void SetUp() override {
    certs = std::make_unique<TestCertificates>(sandbox.Path());
    Serve(certs->local);
    loop = platform::CreatePollEventLoop();
    http = std::make_unique<THttpTransport>(*loop);
    http->TlsCaFile = certs->caFile;
    http->RcvdStream = &body;
    http->OnSessionConnected = [this](THttpTransport&, std::uint16_t e) { Log("connected(" + std::to_string(e) + ")"); };
    http->OnDocBegin = [this](THttpTransport&) { Log("docBegin"); };
    http->OnDocEnd = [this](THttpTransport&) { Log("docEnd"); };
    http->OnSessionClosed = [this](THttpTransport&, std::uint16_t e) { Log("closed(" + std::to_string(e) + ")"); };
    http->OnLocationChange = [this](THttpTransport& h) { Log("location(" + h.Location() + ")"); };
    http->OnRequestDone = [this](THttpTransport&, THttpRequestKind, std::uint16_t e) {
      Log("done(" + std::to_string(e) + ")");
      // Fetch waits for this counter to grow.
      ++doneCount;
    };
  }
  void TearDown() override {
    // The transport is destroyed before any server is stopped.
    http.reset();
    tls.reset();
    proxy.Stop();
    plain.Stop();
  }

  // A new TLS origin with `pair`.
  void Serve(const CertificatePair& pair, int maxVersion = 0) {
    // The old server is destroyed before its replacement is made, and TlsUrl reads the new
    // server's port. Every case that should succeed passes maxVersion 0.
    tls.reset();
    tls = std::make_unique<TestHttpServer>();
    TlsServerSetup setup;
    setup.certFile = pair.certFile;
    setup.keyFile = pair.keyFile;
    setup.maxVersion = maxVersion;
    tls->EnableTls(setup);
  }
  std::string TlsUrl(const std::string& path, const std::string& host = "127.0.0.1") const {
    return "https://" + host + ":" + std::to_string(tls->Port()) + path;
  }
  // Events and body are cleared first, and doneCount is sampled before StartGet so the loop waits
  // for exactly one more OnRequestDone. A timeout fails through ASSERT, which returns only from
  // this helper; the test goes on with the events logged so far.
  void Fetch(const std::string& url, int limitMs = 10000) {
    events.clear();
    body.SetSize(0);
    const int before = doneCount;
    http->URL = url;
    http->StartGet();
    ASSERT_TRUE(loop->RunUntil([&] { return doneCount > before; }, limitMs)) << Joined();
  }
  void ThroughProxy() {
    http->Proxy = "127.0.0.1";
    http->ProxyPort = std::to_string(proxy.Port());
  }
  void Log(const std::string& e) { events.push_back(e); }
  std::string Joined() const {
    std::string s;
    for (const auto& e : events) s += e + " ";
    return s;
  }

  std::unique_ptr<TestCertificates> certs;
  std::unique_ptr<TestHttpServer> tls;
  TestHttpServer plain;
  TestHttpServer proxy;  // plays the HTTP proxy
  std::unique_ptr<platform::EventLoop> loop;
  std::unique_ptr<THttpTransport> http;
  TMemoryStream body;
  std::vector<std::string> events;
  int doneCount = 0;
  // Taken both by the proxy's handler when it records a verdict and by the test when it reads
  // them.
  std::mutex mutex;  // for what the proxy's handler records
};

TEST_F(HttpsTransportTest, BodiesArriveByteForByteInEveryFraming) {
  // 1 MiB, so the body spans many TLS records and reads.
  const std::string payload = Payload(1 << 20);
  struct Case {
    const char* name;
    Reply reply;
  } cases[] = {
      {"length", Reply::Ok(payload)},
      {"chunked", Reply::Response("HTTP/1.1 200 OK", {"Transfer-Encoding: chunked"}, Chunked(payload, 70000))},
      {"until close_notify", Reply::Response("HTTP/1.0 200 OK", {}, payload)},
      {"in small records", Reply().SendInPieces("HTTP/1.0 200 OK\r\nContent-Length: 1000000\r\n\r\n" +
                                                    payload.substr(0, 1000000), 4000, 0)},
  };
  // Every case starts on a new connection, so the first event is "connected(0)".
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    tls->AddReply(c.reply);
    Fetch(TlsUrl("/media/clip.flv"));
    EXPECT_EQ(events.front(), "connected(0)") << Joined();
    EXPECT_EQ(events.back(), "done(0)") << Joined();
    EXPECT_EQ(http->StatusCode(), 200);
    // The small-records reply announces 1,000,000 bytes and sends only that prefix of the payload.
    const std::string expected = std::string(c.name) == "in small records" ? payload.substr(0, 1000000) : payload;
    EXPECT_EQ(body.Text().size(), expected.size());
    // EXPECT_TRUE on == keeps a mismatch from printing megabyte strings.
    EXPECT_TRUE(body.Text() == expected);
  }
  const auto requests = tls->Requests();
  ASSERT_EQ(requests.size(), 4u);
  // One request per case, each in HTTP/1.0, and the Host line carries the port.
  EXPECT_EQ(requests[0].requestLine, "GET /media/clip.flv HTTP/1.0");
  EXPECT_EQ(requests[0].Header("Host"), "127.0.0.1:" + std::to_string(tls->Port()));
  EXPECT_EQ(tls->TlsHandshakeFailures(), 0);
}

TEST_F(HttpsTransportTest, ConnectionsAreReusedOnlyForTheSameSchemeHostAndPort) {
  // HTTP/1.1 with keep-alive replies lets the connection stay open. The handler echoes the request
  // line as a body of exact length, so its end is known without a close.
  http->RequestVer = "1.1";
  tls->SetHandler([](const RecordedRequest& r) {
    return Reply::Response("HTTP/1.1 200 OK", {"Content-Length: " + std::to_string(r.requestLine.size())}, r.requestLine)
        .KeepAlive();
  });
  plain.SetHandler([](const RecordedRequest&) { return Reply::Ok("plain"); });

  Fetch(TlsUrl("/a"));
  Fetch(TlsUrl("/b"));
  EXPECT_EQ(body.Text(), "GET /b HTTP/1.1");
  // A reused connection fires no OnSessionConnected, so the first event is "docBegin".
  EXPECT_EQ(events.front(), "docBegin") << "no new connection: " << Joined();
  EXPECT_EQ(tls->ConnectionCount(), 1);

  // http elsewhere needs its own connection, and https then one anew.
  Fetch(plain.Url("/c"));
  EXPECT_EQ(body.Text(), "plain");
  Fetch(TlsUrl("/d"));
  EXPECT_EQ(body.Text(), "GET /d HTTP/1.1");
  EXPECT_EQ(events.front(), "connected(0)") << Joined();
  // After the plain-http fetch, the https fetch needed a connection of its own, making two in all.
  EXPECT_EQ(tls->ConnectionCount(), 2);
  // The later connection resumed the first one's session.
  EXPECT_EQ(tls->TlsSessionsResumed(), 1);
}

TEST_F(HttpsTransportTest, RefusedCertificatesAndFailedHandshakesEndWithTheTlsReason) {
  struct Case {
    const char* name;
    const CertificatePair* pair;
    const char* host;
    int maxVersion;
    const char* reason;
  } cases[] = {
      {"unknown authority", &certs->unknownAuthority, "127.0.0.1", 0,
       "TLS: certificate verify failed (unable to get local issuer certificate)"},
      {"another host name", &certs->otherHost, "localhost", 0, "TLS: certificate verify failed (hostname mismatch)"},
      {"another address", &certs->otherHost, "127.0.0.1", 0, "TLS: certificate verify failed (IP address mismatch)"},
      {"expired", &certs->expired, "localhost", 0, "TLS: certificate verify failed (certificate has expired)"},
      {"TLS 1.1 only", &certs->local, "127.0.0.1", 0x0302, "TLS: tlsv1 alert protocol version"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Serve(*c.pair, c.maxVersion);
    tls->SetHandler([](const RecordedRequest&) { return Reply::Ok("secret"); });
    Fetch(TlsUrl("/file.flv", c.host));
    EXPECT_EQ(Joined(), "connected(8) closed(0) done(8) ");
    EXPECT_EQ(http->StatusCode(), 404);
    EXPECT_EQ(http->ReasonPhrase(), c.reason);
    EXPECT_EQ(http->RequestDoneError(), kTlsErrFailed);
    EXPECT_EQ(body.Text(), "");
    EXPECT_EQ(tls->RequestCount(), 0u);
  }
}

TEST_F(HttpsTransportTest, TrustComesFromTheStoreAsSslCertFileNamesItOrIsSkippedWhenInsecure) {
  tls->SetHandler([](const RecordedRequest&) { return Reply::Ok("trusted"); });
  // With no CA file set on the transport, trust comes from the default store.
  http->TlsCaFile.clear();
  {
    ScopedEnv file("SSL_CERT_FILE", certs->caFile);
    // A missing directory leaves SSL_CERT_FILE as the only source of trust.
    ScopedEnv dir("SSL_CERT_DIR", sandbox.Path() + "no-such-folder");
    Fetch(TlsUrl("/a"));
    EXPECT_EQ(events.back(), "done(0)") << Joined();
    EXPECT_EQ(body.Text(), "trusted");
  }
  {
    // A store without our authority.
    ScopedEnv file("SSL_CERT_FILE", sandbox.Path() + "no-such-file.pem");
    ScopedEnv dir("SSL_CERT_DIR", sandbox.Path() + "no-such-folder");
    Fetch(TlsUrl("/b"));
    EXPECT_EQ(events.back(), "done(8)") << Joined();
    EXPECT_EQ(http->ReasonPhrase(), "TLS: certificate verify failed (unable to get local issuer certificate)");

    // TlsInsecure skips verification, so the same untrusted server now succeeds; it stays set for
    // the rest of this test.
    http->TlsInsecure = true;
    Fetch(TlsUrl("/c"));
    EXPECT_EQ(events.back(), "done(0)") << Joined();
    EXPECT_EQ(body.Text(), "trusted");
  }
}

TEST_F(HttpsTransportTest, RelocationsGoFromHttpToHttpsAndBack) {
  const std::string tlsBase = TlsUrl("");
  // Chain: plain "/start" answers 302 to https "/secure". That answers 301 with the bare path
  // "/secure2", which resolves on the same https origin. The next answer is 302 back to plain
  // "/final".
  plain.SetHandler([&](const RecordedRequest& r) {
    if (r.requestLine.rfind("GET /start ", 0) == 0)
      return Reply::Response("HTTP/1.0 302 Found", {"Location: " + tlsBase + "/secure", "Content-Length: 5"}, "moved");
    return Reply::Ok("final document");
  });
  const std::string plainFinal = plain.Url("/final");
  tls->SetHandler([&](const RecordedRequest& r) {
    if (r.requestLine.rfind("GET /secure ", 0) == 0)  // a path alone stays on https
      return Reply::Response("HTTP/1.0 301 Moved", {"Location: /secure2", "Content-Length: 0"}, "");
    return Reply::Response("HTTP/1.0 302 Found", {"Location: " + plainFinal}, "");
  });
  Fetch(plain.Url("/start"));
  EXPECT_EQ(events.back(), "done(0)") << Joined();
  EXPECT_EQ(http->StatusCode(), 200);
  EXPECT_EQ(body.Text(), "final document");
  // Three relocations, and URL ends at the last one.
  EXPECT_EQ(http->LocationChangeCurCount(), 3);
  EXPECT_EQ(http->URL, plain.Url("/final"));
  ASSERT_EQ(tls->RequestCount(), 2u);
  EXPECT_EQ(tls->Requests()[1].requestLine, "GET /secure2 HTTP/1.0");
  EXPECT_EQ(plain.RequestCount(), 2u);
}

// Each case ends a response early, with or without close_notify as the case names say. Without a
// length, only close_notify marks a whole body. A body that meets its Content-Length succeeds even
// without close_notify. A header cut off also ends with kHttpErrBodyIncomplete.
TEST_F(HttpsTransportTest, ABodyCutShortInsideTlsFails) {
  const std::string payload = Payload(200000);
  struct Case {
    const char* name;
    Reply reply;
    int error;
  } cases[] = {
      {"short of its length", Reply().Send("HTTP/1.0 200 OK\r\nContent-Length: 200000\r\n\r\n" + payload.substr(0, 150000)).Truncate(),
       kHttpErrBodyIncomplete},
      {"until the close, without close_notify", Reply().Send("HTTP/1.0 200 OK\r\n\r\n" + payload).Truncate(),
       kHttpErrBodyIncomplete},
      {"chunks cut off", Reply().Send("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" + Chunked(payload, 5000).substr(0, 90000)).Truncate(),
       kHttpErrBodyIncomplete},
      {"header cut off", Reply().Send("HTTP/1.0 200 OK\r\nContent-Le").Truncate(), kHttpErrBodyIncomplete},
      {"until the close, with close_notify", Reply().Send("HTTP/1.0 200 OK\r\n\r\n" + payload).Close(), 0},
      {"whole length, then no close_notify", Reply().Send("HTTP/1.0 200 OK\r\nContent-Length: 200000\r\n\r\n" + payload).Truncate(), 0},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    tls->AddReply(c.reply);
    Fetch(TlsUrl("/clip.flv"));
    EXPECT_EQ(events.back(), "done(" + std::to_string(c.error) + ")") << Joined();
    // The body is checked only when the request should succeed.
    if (c.error == 0) {
      EXPECT_TRUE(body.Text() == payload);
    }
  }
}

TEST_F(HttpsTransportTest, ThroughAProxyATunnelIsOpenedWithBasicCredentialsAndCarriesTls) {
  const std::string payload = Payload(300000);
  tls->SetHandler([&](const RecordedRequest&) { return Reply::Ok(payload); });
  const std::uint16_t tlsPort = tls->Port();
  const std::string expected = "Basic " + Base64Encode("velmora:s3cret");
  // Any CONNECT without the expected Basic value gets 407; the right one gets 200, and the
  // connection is then relayed to the TLS origin.
  proxy.SetHandler([&](const RecordedRequest& r) {
    if (r.Header("Proxy-Authorization") != expected)
      return Reply::Response("HTTP/1.0 407 Proxy Authentication Required",
                             {"Proxy-Authenticate: Basic realm=\"proxy\"", "Content-Length: 6"}, "denied");
    return Reply().Send("HTTP/1.0 200 Connection established\r\n\r\n").TunnelTo(tlsPort);
  });
  // Proxy credentials and server credentials are both set, so the test can show where each one
  // goes.
  ThroughProxy();
  http->Agent = "agent/1";
  http->ProxyUsername = "velmora";
  http->ProxyPassword = "s3cret";
  http->Username = "site";
  http->Password = "pw";
  Fetch(TlsUrl("/media/clip.flv"));

  EXPECT_EQ(events.back(), "done(0)") << Joined();
  EXPECT_EQ(http->StatusCode(), 200);
  EXPECT_TRUE(body.Text() == payload);
  EXPECT_EQ(http->ProxyAuthBasicState(), THttpBasicState::basicDone);
  const auto connects = proxy.Requests();
  // Two CONNECTs: the first sends no credentials and gets 407, and the second carries Basic and
  // succeeds.
  ASSERT_EQ(connects.size(), 2u);
  const std::string authority = "127.0.0.1:" + std::to_string(tlsPort);
  for (const auto& r : connects) {
    EXPECT_EQ(r.requestLine, "CONNECT " + authority + " HTTP/1.0");
    EXPECT_EQ(r.Header("Host"), authority);
    EXPECT_EQ(r.Header("User-Agent"), "agent/1");
    EXPECT_FALSE(r.HasHeader("Authorization")) << "the server's credentials stay inside the tunnel";
  }
  EXPECT_FALSE(connects[0].HasHeader("Proxy-Authorization"));
  // Inside the tunnel: the server's own path, and nothing for the proxy.
  ASSERT_EQ(tls->RequestCount(), 1u);
  const RecordedRequest inner = tls->Requests()[0];
  EXPECT_EQ(inner.requestLine, "GET /media/clip.flv HTTP/1.0");
  EXPECT_EQ(inner.Header("Host"), authority);
  EXPECT_FALSE(inner.HasHeader("Proxy-Authorization"));
  EXPECT_FALSE(inner.HasHeader("Proxy-Connection"));

  // Without credentials the proxy's refusal is the answer, and no TLS is tried.
  http->ProxyUsername.clear();
  Fetch(TlsUrl("/media/clip.flv"));
  EXPECT_EQ(events.back(), "done(0)") << Joined();
  EXPECT_EQ(http->StatusCode(), 407);
  EXPECT_EQ(body.Text(), "denied");
  EXPECT_EQ(tls->ConnectionCount(), 1);
}

TEST_F(HttpsTransportTest, AProxyNtlmChallengeOnConnectIsAnsweredOnOneConnection) {
  tls->SetHandler([](const RecordedRequest&) { return Reply::Ok("behind ntlm"); });
  const std::uint16_t tlsPort = tls->Port();
  const std::string type2 = testsupport::NtlmType2Value(kChallenge);
  std::vector<std::string> verdicts;
  // Three steps: no header gets 407 NTLM; a type 1 message gets 407 with the type 2 value; a type
  // 3 message is checked against password, challenge and user. Keep-alive on both refusals lets
  // the whole exchange use one proxy connection.
  proxy.SetHandler([&](const RecordedRequest& r) {
    const std::string auth = r.Header("Proxy-Authorization");
    const std::string refusal = "HTTP/1.0 407 Proxy Authentication Required";
    if (auth.empty())
      return Reply::Response(refusal, {"Proxy-Authenticate: NTLM", "Proxy-Connection: keep-alive", "Content-Length: 0"}, "")
          .KeepAlive();
    if (testsupport::IsNtlmType1(auth))
      return Reply::Response(refusal, {"Proxy-Authenticate: " + type2, "Proxy-Connection: keep-alive", "Content-Length: 0"}, "")
          .KeepAlive();
    const testsupport::NtlmCheckResult check = testsupport::CheckNtlmType3(auth, "SecREt01", kChallenge, "alice");
    {
      std::lock_guard lock(mutex);
      verdicts.push_back(check.accepted ? "accepted" : "refused: " + check.reason);
    }
    if (!check.accepted) return Reply::Response(refusal, {"Content-Length: 0"}, "");
    return Reply().Send("HTTP/1.0 200 Connection established\r\n\r\n").TunnelTo(tlsPort);
  });
  ThroughProxy();
  http->ProxyUsername = "alice";
  http->ProxyPassword = "SecREt01";
  Fetch(TlsUrl("/clip.flv"));

  EXPECT_EQ(events.back(), "done(0)") << Joined();
  EXPECT_EQ(body.Text(), "behind ntlm");
  {
    std::lock_guard lock(mutex);
    // Exactly one type 3 message arrived, and it was accepted.
    EXPECT_EQ(verdicts, (std::vector<std::string>{"accepted"}));
  }
  const auto connects = proxy.Requests();
  ASSERT_EQ(connects.size(), 3u);
  for (const auto& r : connects) {
    EXPECT_EQ(r.requestLine.rfind("CONNECT 127.0.0.1:", 0), 0u);
    EXPECT_EQ(r.connection, 1) << "the exchange stays on one connection";
  }
  // connects[1] is the type 1 request, which asks the proxy to keep the connection open.
  EXPECT_EQ(connects[1].Header("Proxy-Connection"), "Keep-alive");
  EXPECT_EQ(http->ProxyAuthNTLMState(), THttpNTLMState::ntlmDone);
}

TEST_F(HttpsTransportTest, AProxyThatRefusesOrHangsUpEndsTheRequestWithoutTls) {
  struct Case {
    const char* name;
    Reply reply;
    int status;
    int error;
  } cases[] = {
      {"forbidden", Reply::Response("HTTP/1.0 403 Forbidden", {"Content-Length: 9"}, "forbidden"), 403, 0},
      {"bad gateway", Reply::Response("HTTP/1.1 502 Bad Gateway", {"Connection: close"}, "no route"), 502, 0},
      {"hangs up", Reply().Close(), 0, kHttpErrBodyIncomplete},
  };
  ThroughProxy();
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    proxy.AddReply(c.reply);
    Fetch(TlsUrl("/x"));
    EXPECT_EQ(events.back(), "done(" + std::to_string(c.error) + ")") << Joined();
    EXPECT_EQ(http->StatusCode(), c.status);
  }
  // No case ever reached the TLS origin.
  EXPECT_EQ(tls->ConnectionCount(), 0);
}

}  // namespace
