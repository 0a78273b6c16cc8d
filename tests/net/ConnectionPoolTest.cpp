// Kept connections against the scriptable test server on 127.0.0.1: which
// answers leave a connection for the next request, how a connection the
// server closed is handled (noticed while kept, or found closed when the
// request is on its way), what keeps two requests apart, and the pool's
// limits of count and idle time (on a clock moved by hand).
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "net/ConnectionPool.h"
#include "net/HttpTransport.h"
#include "platform/Clock.h"
#include "platform/EventLoop.h"
#include "support/Sandbox.h"
#include "support/TestCertificates.h"
#include "support/TestHttpServer.h"

using namespace net;
using testsupport::RecordedRequest;
using testsupport::Reply;
using testsupport::TestHttpServer;

namespace {

class HandClock final : public platform::Clock {
 public:
  std::uint64_t NowMs() const override { return now; }
  std::uint64_t now = 1000;
};

Reply KeptOk(const std::string& body) {
  return Reply::Response("HTTP/1.1 200 OK", {"Content-Length: " + std::to_string(body.size())}, body).KeepAlive();
}

// One transport and what it received.
struct Fetcher {
  Fetcher(platform::EventLoop& loop, const std::shared_ptr<TConnectionPool>& pool) : http(loop) {
    http.UsePool(pool);
    http.RcvdStream = &body;
    http.OnRequestDone = [this](THttpTransport&, THttpRequestKind, std::uint16_t e) {
      error = e;
      ++done;
    };
  }
  void Start(const std::string& url) {
    body.SetSize(0);
    body.Seek(0);
    error = -1;
    http.URL = url;
    http.StartGet();
  }
  THttpTransport http;
  TMemoryStream body;
  int done = 0;
  int error = -1;
};

class ConnectionPoolTest : public testsupport::SandboxedTest {
 protected:
  void SetUp() override {
    loop = platform::CreatePollEventLoop();
    pool = std::make_shared<TConnectionPool>(*loop, &clock);
  }
  // Fetches `url` with `f` and waits for its end; the done error.
  int Fetch(Fetcher& f, const std::string& url) {
    const int before = f.done;
    f.Start(url);
    EXPECT_TRUE(loop->RunUntil([&] { return f.done > before; }, 10000)) << url;
    return f.error;
  }
  HandClock clock;
  std::unique_ptr<platform::EventLoop> loop;
  std::shared_ptr<TConnectionPool> pool;
  TestHttpServer server;
};

TEST_F(ConnectionPoolTest, AKeptConnectionCarriesTheNextRequestsOfEveryTransport) {
  // Length-delimited and chunked answers alike end where the next begins.
  server.SetHandler([](const RecordedRequest& r) {
    if (r.Target() == "/chunked")
      return Reply::Bytes("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n").KeepAlive();
    return KeptOk("clip " + r.Target());
  });
  Fetcher a(*loop, pool), b(*loop, pool), c(*loop, pool);
  for (Fetcher* f : {&a, &b, &c, &a, &b, &c}) {
    ASSERT_EQ(Fetch(*f, server.Url(f == &b ? "/chunked" : "/clip.flv")), 0);
    EXPECT_EQ(f->body.Text(), f == &b ? "hello" : "clip /clip.flv");
  }
  EXPECT_EQ(server.ConnectionCount(), 1);
  const std::vector<RecordedRequest> requests = server.Requests();
  ASSERT_EQ(requests.size(), 6u);
  for (std::size_t i = 0; i < requests.size(); ++i) {
    EXPECT_EQ(requests[i].indexOnConnection, static_cast<int>(i) + 1);
    EXPECT_EQ(requests[i].requestLine.substr(requests[i].requestLine.size() - 8), "HTTP/1.1");
  }
  EXPECT_TRUE(c.http.ConnectionReused());
  EXPECT_EQ(pool->IdleCount(), 1u);
}

TEST_F(ConnectionPoolTest, OnlyAnAnswerReadToItsEndOnAConnectionTheServerKeepsLeavesItForTheNext) {
  struct Case {
    const char* name;
    Reply answer;
    bool kept;
  };
  const std::vector<Case> cases = {
      {"HTTP/1.1 with a length", KeptOk("body"), true},
      {"an error status with a body", Reply::Response("HTTP/1.1 404 Not Found", {"Content-Length: 4"}, "gone").KeepAlive(),
       true},
      {"an HTTP/1.0 answer",
       Reply::Response("HTTP/1.0 200 OK", {"Content-Length: 4"}, "body").KeepAlive(), false},
      {"Connection: close", Reply::Response("HTTP/1.1 200 OK", {"Connection: close", "Content-Length: 4"}, "body").KeepAlive(),
       false},
      {"a body that runs until the close", Reply::Bytes("HTTP/1.1 200 OK\r\n\r\nbody").Close(), false},
      // What follows the answer could come in front of the next one.
      {"more bytes than its length", Reply::Bytes("HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nbodyMORE").KeepAlive(),
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestHttpServer one;
    one.AddReply(c.answer);
    one.AddReply(KeptOk("second"));
    Fetcher f(*loop, pool);
    Fetch(f, one.Url("/first"));
    ASSERT_EQ(Fetch(f, one.Url("/second")), 0);
    EXPECT_EQ(f.body.Text(), "second");
    EXPECT_EQ(one.ConnectionCount(), c.kept ? 1 : 2);
    EXPECT_EQ(f.http.ConnectionReused(), c.kept);
    pool->Clear();
  }
}

TEST_F(ConnectionPoolTest, AConnectionTheServerClosedIsReplacedOnceAndOnlyBeforeItsAnswerBegan) {
  struct Case {
    const char* name;
    Reply second;         // the server's doing when the second request comes on the kept connection
    int error;            // the second fetch's done error
    std::size_t requests;  // the server saw in all
  };
  const std::vector<Case> cases = {
      {"closed without a byte", Reply().Close(), 0, 3},
      {"reset without a byte", Reply().Reset(), 0, 3},
      {"closed after the status line", Reply::Bytes("HTTP/1.1 200 OK\r\n").Close(), kHttpErrBodyIncomplete, 2},
      {"closed in the body", Reply::Bytes("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nfive!").Close(),
       kHttpErrBodyIncomplete, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestHttpServer one;
    one.AddReply(KeptOk("first"));
    one.AddReply(c.second);
    one.AddReply(KeptOk("again"));
    Fetcher f(*loop, pool);
    ASSERT_EQ(Fetch(f, one.Url("/a.flv")), 0);
    EXPECT_EQ(Fetch(f, one.Url("/a.flv")), c.error);
    EXPECT_EQ(one.RequestCount(), c.requests);
    if (c.error == 0) {
      EXPECT_EQ(f.body.Text(), "again");
      EXPECT_EQ(one.ConnectionCount(), 2);
    }
    pool->Clear();
  }
}

TEST_F(ConnectionPoolTest, AConnectionClosedWhileKeptIsNoticedAndNeverHandedOut) {
  // The server answers as if it kept the connection, then closes it.
  server.AddReply(Reply::Response("HTTP/1.1 200 OK", {"Content-Length: 5"}, "first").Delay(20).Close());
  server.AddReply(KeptOk("second"));
  Fetcher f(*loop, pool);
  ASSERT_EQ(Fetch(f, server.Url("/a.flv")), 0);
  ASSERT_TRUE(loop->RunUntil([&] { return pool->IdleCount() == 0; }, 5000));
  ASSERT_EQ(Fetch(f, server.Url("/a.flv")), 0);
  EXPECT_EQ(f.body.Text(), "second");
  EXPECT_FALSE(f.http.ConnectionReused());
  EXPECT_EQ(server.RequestCount(), 2u);
  EXPECT_EQ(server.ConnectionCount(), 2);
}

TEST_F(ConnectionPoolTest, ConnectionsAreNotSharedAcrossHostsPortsSchemesCredentialsOrTlsSettings) {
  testsupport::TestCertificates certs(sandbox.Path());
  TestHttpServer other, secure;
  secure.EnableTls(certs.local);
  for (TestHttpServer* s : {&server, &other, &secure}) s->SetHandler([](const RecordedRequest&) { return KeptOk("x"); });
  const std::string here = server.Url("/a.flv");
  const std::string byName = "http://localhost:" + std::to_string(server.Port()) + "/a.flv";
  struct Case {
    const char* name;
    std::string second;
    std::string user;   // of the second request
    bool insecure;      // the second request skips certificate checks
    int connections;    // the servers saw in all
  };
  const std::vector<Case> cases = {
      {"the same server", here, "", false, 1},
      {"another host name", byName, "", false, 2},
      {"another port", other.Url("/a.flv"), "", false, 2},
      {"other credentials", here, "someone", false, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int before = server.ConnectionCount() + other.ConnectionCount();
    Fetcher f(*loop, pool);
    ASSERT_EQ(Fetch(f, here), 0);
    f.http.Username = c.user;
    f.http.Password = c.user.empty() ? "" : "pw";
    ASSERT_EQ(Fetch(f, c.second), 0);
    EXPECT_EQ(server.ConnectionCount() + other.ConnectionCount() - before, c.connections);
    pool->Clear();
  }
  {
    SCOPED_TRACE("verified TLS, then the same server without verification");
    Fetcher f(*loop, pool);
    f.http.TlsCaFile = certs.caFile;
    ASSERT_EQ(Fetch(f, secure.Url("/a.flv")), 0);
    f.http.TlsInsecure = true;
    ASSERT_EQ(Fetch(f, secure.Url("/a.flv")), 0);
    EXPECT_EQ(secure.ConnectionCount(), 2);
    f.http.TlsInsecure = false;
    ASSERT_EQ(Fetch(f, secure.Url("/a.flv")), 0);
    EXPECT_EQ(secure.ConnectionCount(), 2);  // the verified one was kept
  }
  {
    SCOPED_TRACE("https, then http to the same host and port");
    Fetcher f(*loop, pool);
    f.http.TlsCaFile = certs.caFile;
    const std::string plain = "http://127.0.0.1:" + std::to_string(secure.Port()) + "/a.flv";
    const int before = secure.ConnectionCount();
    // A TLS connection handed to an http request would carry it and succeed;
    // a plain one is what the server must see (and refuse).
    EXPECT_NE(Fetch(f, plain), 0);
    EXPECT_EQ(secure.ConnectionCount(), before + 1);
    EXPECT_TRUE(loop->RunUntil([&] { return secure.TlsHandshakeFailures() > 0; }, 5000));
  }
}

TEST_F(ConnectionPoolTest, AtMostEightAreKeptPerServerAndIdleOnesCloseAfterTheirTime) {
  server.SetHandler([](const RecordedRequest&) { return KeptOk("x"); });
  std::vector<std::unique_ptr<Fetcher>> fetchers;
  for (int i = 0; i < 10; ++i) fetchers.push_back(std::make_unique<Fetcher>(*loop, pool));
  // All at once: the pool is empty, so each connects.
  for (auto& f : fetchers) f->Start(server.Url("/a.flv"));
  ASSERT_TRUE(loop->RunUntil(
      [&] {
        for (auto& f : fetchers)
          if (f->done == 0) return false;
        return true;
      },
      10000));
  EXPECT_EQ(server.ConnectionCount(), 10);
  EXPECT_EQ(pool->IdleCount(), kPoolMaxPerServer);
  EXPECT_TRUE(loop->RunUntil([&] { return server.ClosedConnectionCount() == 2; }, 5000));

  clock.now += kPoolIdleMs - 1;
  pool->Expire();
  EXPECT_EQ(pool->IdleCount(), kPoolMaxPerServer);
  clock.now += 1;
  pool->Expire();
  EXPECT_EQ(pool->IdleCount(), 0u);
  EXPECT_TRUE(loop->RunUntil([&] { return server.ClosedConnectionCount() == 10; }, 5000));
  // A connection taken and put back counts its idle time from then on.
  ASSERT_EQ(Fetch(*fetchers[0], server.Url("/a.flv")), 0);
  clock.now += kPoolIdleMs / 2;
  ASSERT_EQ(Fetch(*fetchers[1], server.Url("/a.flv")), 0);
  clock.now += kPoolIdleMs / 2 + 1;
  pool->Expire();
  EXPECT_EQ(pool->IdleCount(), 1u);
  EXPECT_EQ(server.ConnectionCount(), 11);
}

}  // namespace
