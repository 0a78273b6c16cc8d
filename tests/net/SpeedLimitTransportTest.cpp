// Transports under a shared speed limiter against the test server on
// 127.0.0.1, plain and TLS: bodies arrive byte for byte through every rest,
// every byte received goes through the limiter's account, transports sharing
// a limiter share its bytes, plaintext the TLS layer decrypted before a rest
// still arrives (during the transfer and at its close), lifting the limit
// frees a waiting transfer at once, and a request that ends leaves no rest
// behind. Time is the limiter's clock moved by hand, except for the real
// transfers at a high rate; nothing asserts on elapsed time.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "net/HttpTransport.h"
#include "net/SpeedLimiter.h"
#include "platform/Clock.h"
#include "platform/EventLoop.h"
#include "support/ChunkedBody.h"
#include "support/Sandbox.h"
#include "support/TestCertificates.h"
#include "support/TestHttpServer.h"

using namespace net;
using testsupport::Reply;
using testsupport::TestCertificates;
using testsupport::TestHttpServer;

namespace {

std::string Payload(std::size_t size, std::uint32_t seed) {
  std::string s(size, '\0');
  std::uint32_t x = seed;
  for (auto& c : s) {
    x = x * 1103515245u + 12345u;
    c = static_cast<char>(x >> 16);
  }
  return s;
}

using testsupport::Chunked;

// How a reply delimits its body.
// How a reply delimits its body; kKept keeps the connection open after it,
// so that nothing more becomes readable once the last bytes are in.
enum class Framing { kLength, kClose, kChunked, kKept };

Reply Answer(const std::string& body, Framing framing) {
  switch (framing) {
    case Framing::kLength:
      return Reply::Ok(body);
    case Framing::kClose:
      return Reply::Response("HTTP/1.0 200 OK", {}, body);
    case Framing::kChunked:
      return Reply::Response("HTTP/1.1 200 OK", {"Transfer-Encoding: chunked"}, Chunked(body, 50000));
    case Framing::kKept:
      return Reply::Response("HTTP/1.1 200 OK", {"Content-Length: " + std::to_string(body.size())}, body).KeepAlive();
  }
  return Reply::Ok(body);
}

const char* Name(Framing f) {
  switch (f) {
    case Framing::kLength:
      return "length";
    case Framing::kClose:
      return "until the close";
    case Framing::kChunked:
      return "chunked";
    case Framing::kKept:
      return "length, connection kept";
  }
  return "";
}

// One transport and what it received.
struct Client {
  std::unique_ptr<THttpTransport> http;
  TMemoryStream body;
  std::uint64_t received = 0;  // every receive from the socket, header bytes included
  int done = 0;
  int error = -1;
  bool waited = false;  // seen resting for the limiter

  bool Waiting() const { return http && http->WaitingForSpeedLimit(); }
  void Get(const std::string& url) {
    body.SetSize(0);
    http->URL = url;
    http->StartGet();
  }
};

class SpeedLimitTransportTest : public testsupport::SandboxedTest {
 protected:
  void SetUp() override {
    certs = std::make_unique<TestCertificates>(sandbox.Path());
    tls.EnableTls(certs->local);
    loop = platform::CreatePollEventLoop();
  }
  void TearDown() override {
    clients.clear();
    tls.Stop();
    plain.Stop();
  }

  // A limiter on the hand-moved clock that lets no transport wait for real time.
  std::shared_ptr<TSpeedLimiter> ManualLimiter(std::uint64_t rate) {
    auto limiter = std::make_shared<TSpeedLimiter>(rate, [this] { return clock.NowMs(); });
    limiter->SetRetryDelayCap(1);
    return limiter;
  }
  Client& AddClient(std::shared_ptr<TSpeedLimiter> limiter) {
    clients.push_back(std::make_unique<Client>());
    Client& c = *clients.back();
    c.http = std::make_unique<THttpTransport>(*loop);
    c.http->TlsCaFile = certs->caFile;
    c.http->RcvdStream = &c.body;
    c.http->SpeedLimiter = std::move(limiter);
    c.http->OnDataReceived = [&c](THttpTransport&, std::size_t n) { c.received += n; };
    c.http->OnRequestDone = [&c](THttpTransport&, THttpRequestKind, std::uint16_t e) {
      ++c.done;
      c.error = e;
    };
    return c;
  }
  TestHttpServer& Server(bool secure) { return secure ? tls : plain; }
  // Runs the loop until `done`, moving the clock `stepMs` at each pass while
  // a client rests for the limiter.
  bool Drive(const std::function<bool()>& done, std::uint64_t stepMs, int limitMs = 20000) {
    return loop->RunUntil(
        [&] {
          bool anyWaiting = false;
          for (auto& c : clients) {
            c->waited = c->waited || c->Waiting();
            anyWaiting = anyWaiting || c->Waiting();
          }
          if (anyWaiting) clock.Advance(stepMs);
          return done();
        },
        limitMs);
  }

  std::unique_ptr<TestCertificates> certs;
  TestHttpServer plain;
  TestHttpServer tls;
  std::unique_ptr<platform::EventLoop> loop;
  platform::ManualClock clock{1000};
  std::vector<std::unique_ptr<Client>> clients;
};

TEST_F(SpeedLimitTransportTest, RealTransfersAtAHighRateArriveWholeAndEveryByteIsCounted) {
  // 8 MiB/s lets a quarter second's worth through at once; three MiB must
  // rest at least once, and takes well under a second.
  const std::string payload = Payload(3 << 20, 4242);
  for (bool secure : {false, true}) {
    for (Framing framing : {Framing::kLength, Framing::kClose, Framing::kChunked}) {
      SCOPED_TRACE(std::string(secure ? "https, " : "http, ") + Name(framing));
      auto limiter = std::make_shared<TSpeedLimiter>(8 << 20);
      clients.clear();
      Client& c = AddClient(limiter);
      Server(secure).AddReply(Answer(payload, framing));
      c.Get(Server(secure).Url("/big.bin"));
      ASSERT_TRUE(loop->RunUntil(
          [&] {
            c.waited = c.waited || c.Waiting();
            return c.done > 0;
          },
          20000));
      EXPECT_EQ(c.error, 0);
      EXPECT_EQ(c.body.Text().size(), payload.size());
      EXPECT_TRUE(c.body.Text() == payload);
      EXPECT_TRUE(c.waited) << "more than the burst came through without a rest";
      EXPECT_EQ(limiter->BytesPassed(), c.received);
      EXPECT_GT(c.received, payload.size());
      EXPECT_FALSE(c.Waiting());
      EXPECT_FALSE(c.http->CtrlSocket().NotificationsPaused());
    }
  }
}

TEST_F(SpeedLimitTransportTest, TransportsSharingALimiterShareItsBytes) {
  // 400000 bytes a second, a burst of 100000: two bodies of 300000 each.
  auto limiter = ManualLimiter(400000);
  ASSERT_EQ(TSpeedLimiter::BurstFor(400000), 100000u);
  const std::string one = Payload(300000, 1), two = Payload(300000, 2);
  plain.AddReply(Reply::Ok(one));
  tls.AddReply(Reply::Ok(two));
  Client& a = AddClient(limiter);
  Client& b = AddClient(limiter);
  a.Get(plain.Url("/one"));
  b.Get(tls.Url("/two"));
  auto together = [&] { return a.received + b.received; };

  // The clock stands: the burst is all both get, together.
  ASSERT_TRUE(loop->RunUntil([&] { return a.Waiting() && b.Waiting(); }, 10000));
  EXPECT_EQ(together(), 100000u);
  // 100 ms later: 40000 bytes more between them, and not one more while the
  // clock stands again.
  clock.Advance(100);
  ASSERT_TRUE(loop->RunUntil([&] { return together() == 140000u && a.Waiting() && b.Waiting(); }, 10000))
      << together();
  loop->RunUntil([] { return false; }, 50);
  EXPECT_EQ(together(), 140000u);
  EXPECT_EQ(limiter->BytesPassed(), together());

  ASSERT_TRUE(Drive([&] { return a.done && b.done; }, 10));
  EXPECT_EQ(a.error, 0);
  EXPECT_EQ(b.error, 0);
  EXPECT_TRUE(a.body.Text() == one);
  EXPECT_TRUE(b.body.Text() == two);
  EXPECT_EQ(limiter->BytesPassed(), together());
}

TEST_F(SpeedLimitTransportTest, BytesWaitingInTheLayersArriveAfterEveryRestAndAtTheClose) {
  // The server writes everything at once: the TLS layer holds decrypted
  // bytes through the rests (with nothing more to read on a kept
  // connection), and a closing stream ends while bytes still wait.
  const std::string payload = Payload(300000, 7);
  for (bool secure : {false, true}) {
    for (Framing framing : {Framing::kClose, Framing::kLength, Framing::kChunked, Framing::kKept}) {
      SCOPED_TRACE(std::string(secure ? "https, " : "http, ") + Name(framing));
      clients.clear();
      auto limiter = ManualLimiter(200000);
      Client& c = AddClient(limiter);
      Server(secure).AddReply(Answer(payload, framing));
      c.Get(Server(secure).Url("/file"));
      ASSERT_TRUE(Drive([&] { return c.done > 0; }, 10));
      EXPECT_EQ(c.error, 0);
      EXPECT_EQ(c.body.Text().size(), payload.size());
      EXPECT_TRUE(c.body.Text() == payload);
      EXPECT_TRUE(c.waited);
      EXPECT_EQ(limiter->BytesPassed(), c.received);
    }
  }
}

TEST_F(SpeedLimitTransportTest, LiftingTheLimitFreesAWaitingTransferAtOnce) {
  auto limiter = ManualLimiter(10000);
  const std::string payload = Payload(500000, 3);
  tls.AddReply(Reply::Ok(payload));
  Client& c = AddClient(limiter);
  c.Get(tls.Url("/slow"));
  ASSERT_TRUE(loop->RunUntil([&] { return c.Waiting(); }, 10000));
  // The clock never moves again: only the lifted limit lets the rest through.
  limiter->SetRate(0);
  ASSERT_TRUE(loop->RunUntil([&] { return c.done > 0; }, 10000));
  EXPECT_EQ(c.error, 0);
  EXPECT_TRUE(c.body.Text() == payload);
  EXPECT_EQ(limiter->BytesPassed(), c.received);
}

TEST_F(SpeedLimitTransportTest, AnEndedRequestLeavesNoRestBehind) {
  const std::string payload = Payload(200000, 5), next = Payload(70000, 6);
  plain.SetHandler([&](const testsupport::RecordedRequest& r) {
    const std::string& b = r.Target() == "/next" ? next : payload;
    return Reply::Response("HTTP/1.1 200 OK", {"Content-Length: " + std::to_string(b.size())}, b).KeepAlive();
  });
  auto limiter = ManualLimiter(20000);
  Client& c = AddClient(limiter);
  c.http->RequestVer = "1.1";

  // Aborted while resting: the socket is not left paused, and the transport
  // takes the next request (without a limit) at once.
  c.Get(plain.Url("/big"));
  ASSERT_TRUE(loop->RunUntil([&] { return c.Waiting(); }, 10000));
  c.http->AbortRequest();
  ASSERT_TRUE(loop->RunUntil([&] { return c.done == 1; }, 10000));
  EXPECT_FALSE(c.Waiting());
  c.http->SpeedLimiter = nullptr;
  c.Get(plain.Url("/next"));
  ASSERT_TRUE(loop->RunUntil([&] { return c.done == 2; }, 10000));
  EXPECT_EQ(c.error, 0);
  EXPECT_TRUE(c.body.Text() == next);
  EXPECT_FALSE(c.http->CtrlSocket().NotificationsPaused());

  // Finished after rests: the kept connection serves the next request.
  c.http->SpeedLimiter = limiter;
  c.Get(plain.Url("/big"));
  ASSERT_TRUE(Drive([&] { return c.done == 3; }, 100));
  EXPECT_TRUE(c.waited);
  EXPECT_TRUE(c.body.Text() == payload);
  EXPECT_FALSE(c.Waiting());
  EXPECT_FALSE(c.http->CtrlSocket().NotificationsPaused());
  const int connections = plain.ConnectionCount();
  c.http->SpeedLimiter = nullptr;
  c.Get(plain.Url("/next"));
  ASSERT_TRUE(loop->RunUntil([&] { return c.done == 4; }, 10000));
  EXPECT_TRUE(c.body.Text() == next);
  EXPECT_EQ(plain.ConnectionCount(), connections) << "the kept connection was not used";

  // Destroyed while resting: its retries end with it, and the limiter serves
  // another transport.
  c.http->SpeedLimiter = limiter;
  c.Get(plain.Url("/big"));
  ASSERT_TRUE(loop->RunUntil([&] { return c.Waiting(); }, 10000));
  c.http.reset();
  loop->RunUntil([] { return false; }, 20);
  Client& d = AddClient(limiter);
  d.http->RequestVer = "1.1";
  d.Get(plain.Url("/next"));
  ASSERT_TRUE(Drive([&] { return d.done > 0; }, 100));
  EXPECT_TRUE(d.body.Text() == next);
}

}  // namespace
