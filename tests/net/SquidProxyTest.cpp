// The transport through a real proxy: a private squid on a free loopback port
// that demands Basic authentication, in front of the test server. A GET with
// the proxy's user name and password goes through; one without is refused
// with 407. An https GET goes through a CONNECT tunnel with the same
// credentials, to the test server speaking TLS. Connections to the proxy,
// and the tunnels through it, are kept for the next request. A missing squid
// fails the test.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "net/ConnectionPool.h"
#include "net/HttpTransport.h"
#include "platform/EventLoop.h"
#include "support/LoopbackPort.h"
#include "support/Sandbox.h"
#include "support/TestCertificates.h"
#include "support/TestHttpServer.h"

using namespace net;
using testsupport::Reply;

namespace {

// Built from `__FILE__`: the directory above this file's own directory, then support/proxy. SetUp
// runs the script through bash with `start`, and TearDown with `stop`.
const std::string kScript =
    (std::filesystem::path(__FILE__).parent_path().parent_path() / "support" / "proxy" / "squid-proxy.sh").string();

// Each test gets its own proxy on a fresh port, started in SetUp and stopped in TearDown. It also
// gets one transport aimed at that proxy. `origin` is the plain test server the proxy forwards to.
class SquidProxyTest : public testsupport::SandboxedTest {
 protected:
  void SetUp() override {
    // The sandbox path without its last character is the directory handed to both the start and
    // the stop command, so both must get the same string.
    dir = sandbox.Path().substr(0, sandbox.Path().size() - 1);
    // The proxy listens on this port, and the transport's `ProxyPort` carries the same number as
    // text.
    port = testsupport::FreeLoopbackPort();
    // The arguments are the directory, the port, and the user name and password the proxy will
    // demand. The single quotes keep each path one shell word.
    const std::string start = "bash '" + kScript + "' start '" + dir + "' " + std::to_string(port) + " velmora s3cret";
    // `std::system` returns the script's exit status, and anything but 0 fails here. A fatal
    // assertion leaves SetUp at once, so `loop` and `http` stay null and `started` stays false.
    ASSERT_EQ(std::system(start.c_str()), 0) << "squid did not start (is it installed?): " << start;
    // Set only after the script succeeded, so TearDown never runs `stop` for a proxy that did not
    // start.
    started = true;
    loop = platform::CreatePollEventLoop();
    http = std::make_unique<THttpTransport>(*loop);
    http->RcvdStream = &body;
    http->Proxy = "127.0.0.1";
    http->ProxyPort = std::to_string(port);
    // `done` is what Fetch waits on, and `doneError` keeps the code of the last finished request.
    http->OnRequestDone = [this](THttpTransport&, THttpRequestKind, std::uint16_t e) {
      doneError = e;
      ++done;
    };
  }
  void TearDown() override {
    // The transport is destroyed before the proxy is stopped, so none of its connections is open
    // to a proxy being shut down.
    http.reset();
    if (started) std::system(("bash '" + kScript + "' stop '" + dir + "'").c_str());
  }
  // Clears the count and the body so that each call sees only its own request. A fatal assertion
  // here ends only this helper, not the test.
  void Fetch() {
    done = 0;
    body.SetSize(0);
    http->StartGet();
    ASSERT_TRUE(loop->RunUntil([&] { return done > 0; }, 15000));
  }

  std::string dir;
  int port = 0;
  bool started = false;
  testsupport::TestHttpServer origin;
  std::unique_ptr<platform::EventLoop> loop;
  std::unique_ptr<THttpTransport> http;
  TMemoryStream body;
  int done = 0;
  int doneError = -1;
};

TEST_F(SquidProxyTest, BasicProxyCredentialsGetThroughAndTheirAbsenceIsRefusedWith407) {
  origin.SetHandler([](const testsupport::RecordedRequest&) {
    return Reply::Response("HTTP/1.0 200 OK", {"Content-Type: video/x-flv", "Content-Length: 10"}, "clip bytes");
  });
  http->URL = origin.Url("/media/clip.flv");

  // No credentials yet: the proxy answers 407 itself and the origin never sees a request.
  Fetch();
  EXPECT_EQ(http->StatusCode(), 407);
  EXPECT_EQ(origin.RequestCount(), 0u);
  ASSERT_FALSE(http->ProxyAuthInfos().empty());
  // `rfind(x, 0) == 0` is a starts-with check, so the first challenge must be a Basic one.
  EXPECT_EQ(http->ProxyAuthInfos()[0].rfind("Basic", 0), 0u);

  http->ProxyUsername = "velmora";
  http->ProxyPassword = "s3cret";
  Fetch();
  EXPECT_EQ(http->StatusCode(), 200);
  EXPECT_EQ(doneError, 0);
  EXPECT_EQ(body.Text(), "clip bytes");
  ASSERT_EQ(origin.RequestCount(), 1u);
  // Only the prefix is checked, leaving the HTTP version the origin saw open.
  EXPECT_EQ(origin.Requests()[0].requestLine.rfind("GET /media/clip.flv HTTP/1.", 0), 0u);
  EXPECT_EQ(http->ProxyAuthBasicState(), THttpBasicState::basicDone);

  http->ProxyPassword = "wrong";
  // A wrong password is refused with 407 again, and the origin's count stays at the one request
  // from before.
  Fetch();
  EXPECT_EQ(http->StatusCode(), 407);
  EXPECT_EQ(origin.RequestCount(), 1u);
}

TEST_F(SquidProxyTest, HttpsGoesThroughAConnectTunnelAnsweringTheBasicChallenge) {
  testsupport::TestCertificates certs(sandbox.Path());
  testsupport::TestHttpServer secure;
  secure.EnableTls(certs.local);
  // Two MiB made by a formula of the index, so a byte lost, repeated or moved would change the
  // comparison below.
  std::string clip(2 << 20, '\0');
  for (std::size_t i = 0; i < clip.size(); ++i) clip[i] = static_cast<char>((i * 131 + i / 977) & 0xff);
  secure.SetHandler([&](const testsupport::RecordedRequest&) {
    return Reply::Response("HTTP/1.0 200 OK", {"Content-Length: " + std::to_string(clip.size())}, clip);
  });
  http->TlsCaFile = certs.caFile;
  http->URL = secure.Url("/media/clip.flv");
  ASSERT_EQ(http->URL.rfind("https://127.0.0.1:", 0), 0u);

  Fetch();
  EXPECT_EQ(http->StatusCode(), 407);
  // The 407 came back for the CONNECT itself; no connection reached the TLS server, so no tunnel
  // was opened.
  EXPECT_EQ(secure.ConnectionCount(), 0);

  http->ProxyUsername = "velmora";
  http->ProxyPassword = "s3cret";
  Fetch();
  EXPECT_EQ(doneError, 0) << http->ReasonPhrase();
  EXPECT_EQ(http->StatusCode(), 200);
  EXPECT_EQ(body.Size(), static_cast<std::int64_t>(clip.size()));
  EXPECT_TRUE(body.Text() == clip);
  EXPECT_EQ(http->ProxyAuthBasicState(), THttpBasicState::basicDone);
  ASSERT_EQ(secure.RequestCount(), 1u);
  // Inside the tunnel the server sees the transport's own request line unchanged.
  EXPECT_EQ(secure.Requests()[0].requestLine, "GET /media/clip.flv HTTP/1.0");
  // The credentials went only to the proxy on the CONNECT and are not repeated inside the tunnel.
  EXPECT_FALSE(secure.Requests()[0].HasHeader("Proxy-Authorization"));
  http.reset();
  secure.Stop();
}

TEST_F(SquidProxyTest, KeptConnectionsToTheProxyAndTunnelsThroughItCarryTheNextRequests) {
  testsupport::TestCertificates certs(sandbox.Path());
  testsupport::TestHttpServer secure;
  secure.EnableTls(certs.local);
  // The body echoes the target, so the two transports' bodies can be compared per URL. HTTP/1.1
  // with a length and KeepAlive leaves each connection open for reuse.
  const auto kept = [](const testsupport::RecordedRequest& r) {
    const std::string body = "clip " + r.Target();
    return Reply::Response("HTTP/1.1 200 OK", {"Content-Length: " + std::to_string(body.size())}, body).KeepAlive();
  };
  origin.SetHandler(kept);
  secure.SetHandler(kept);
  // Both transports take and return connections through this one shared pool.
  auto pool = std::make_shared<TConnectionPool>(*loop);
  // Two transports, as two slots are, through the same proxy.
  THttpTransport other(*loop);
  TMemoryStream otherBody;
  int otherDone = 0;
  other.RcvdStream = &otherBody;
  other.OnRequestDone = [&](THttpTransport&, THttpRequestKind, std::uint16_t) { ++otherDone; };
  for (THttpTransport* h : {http.get(), &other}) {
    h->UsePool(pool);
    h->Proxy = "127.0.0.1";
    h->ProxyPort = std::to_string(port);
    h->ProxyUsername = "velmora";
    h->ProxyPassword = "s3cret";
    h->TlsCaFile = certs.caFile;
  }
  const auto fetchOther = [&](const std::string& url) {
    const int before = otherDone;
    otherBody.SetSize(0);
    other.URL = url;
    other.StartGet();
    // Waits until the count passes its value from before, since `otherDone` is never reset.
    ASSERT_TRUE(loop->RunUntil([&] { return otherDone > before; }, 15000));
  };

  for (const std::string& url : {origin.Url("/a.flv"), secure.Url("/b.flv")}) {
    SCOPED_TRACE(url);
    http->URL = url;
    // `http` fetches first and leaves its connection idle in the pool, and `other` then has to
    // pick it up.
    Fetch();
    ASSERT_EQ(doneError, 0) << http->ReasonPhrase();
    fetchOther(url);
    EXPECT_EQ(other.StatusCode(), 200);
    EXPECT_TRUE(other.ConnectionReused());
    EXPECT_EQ(otherBody.Text(), body.Text());
  }
  // Inside the tunnel the server saw both requests on one TLS connection.
  EXPECT_EQ(secure.ConnectionCount(), 1);
  ASSERT_EQ(secure.RequestCount(), 2u);
  // `indexOnConnection` 2 means the second request arrived on the same TLS connection as the
  // first.
  EXPECT_EQ(secure.Requests()[1].indexOnConnection, 2);
  // One connection to the proxy for plain requests, one for the tunnel.
  EXPECT_EQ(pool->IdleCount(), 2u);
  secure.Stop();
}

}  // namespace
