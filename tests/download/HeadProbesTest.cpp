// The prompt's HEAD probes against the scriptable test server: what each
// answer announces per row, the failures, never more than eight requests at
// once, the proxy (https through its tunnel), cancelling, and the speed
// limit they share with the downloads.
#include "download/HeadProbes.h"
#include "net/HttpTransport.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <map>
#include <mutex>

#include "net/Base64.h"
#include "net/BrowserHeaders.h"
#include "net/SpeedLimiter.h"
#include "platform/Clock.h"
#include "support/LoopbackPort.h"
#include "support/ServerTest.h"
#include "support/TestCertificates.h"

using namespace download;
using testsupport::RecordedRequest;
using testsupport::Reply;

namespace {

// Answers held back until the test lets them go, one permit per answer. The
// server's threads wait here; opening it for good lets them all go, which
// the destructor does before the server is stopped.
class Gate {
 public:
  // Opening the gate here frees every server thread still blocked in Pass, including any that
  // arrive later, so a test that ends with answers held back does not leave those threads waiting
  // for permits that never come.
  ~Gate() { OpenForGood(); }
  // The arrival is counted and announced before waiting, so a test polling Arrived sees a request
  // as soon as it reaches the server, even though its answer is still held.
  void Pass() {
    std::unique_lock lock(mutex_);
    ++arrived_;
    changed_.notify_all();
    // The predicate covers spurious wakeups and the notify_all calls made for other arrivals,
    // which change nothing for this thread until a permit is added or the gate is opened.
    changed_.wait(lock, [this] { return open_ || permits_ > 0; });
    // Permits are used only while the gate is shut; once it is open for good, threads pass without
    // taking one, so permits left over from Permit stay unused.
    if (!open_) --permits_;
  }
  void Permit(int count) {
    // Adding permits under the same mutex that Pass decrements under means notify_all may wake
    // every waiter, but only as many pass as there are permits: Permit(1) with eight threads
    // waiting frees exactly one.
    std::lock_guard lock(mutex_);
    permits_ += count;
    changed_.notify_all();
  }
  void OpenForGood() {
    std::lock_guard lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }
  // mutex_ is mutable so that this const reader can lock it.
  int Arrived() const {
    std::lock_guard lock(mutex_);
    return arrived_;
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  int arrived_ = 0;
  int permits_ = 0;
  bool open_ = false;
};

// The report callback is stored in two maps keyed by row: results keeps a row's last result and
// reports counts its calls, so a row reported twice still counts once in Reported but shows 2 in
// reports.
class HeadProbesTest : public testsupport::ServerTest {
 protected:
  // No proxy by default and a 5000 ms answer time-out; the number of probes running at once is
  // always THeadProbes::kMaxRunning.
  std::unique_ptr<THeadProbes> MakeProbes(base::TProxyServer proxy = {}, int answerTimeoutMs = 5000) {
    return std::make_unique<THeadProbes>(
        *loop, std::move(proxy),
        [this](std::size_t row, const TProbeResult& result) {
          ++reports[row];
          results[row] = result;
        },
        THeadProbes::kMaxRunning, answerTimeoutMs);
  }
  // Counts distinct rows that have reported, not callback calls.
  std::size_t Reported() const { return results.size(); }

  std::map<std::size_t, TProbeResult> results;
  std::map<std::size_t, int> reports;
};

TEST_F(HeadProbesTest, EachRowGetsWhatItsAnswerAnnounces) {
  server.SetHandler([](const RecordedRequest& r) {
    const std::map<std::string, Reply> replies = {
        {"/clip.mp4", Reply::Response("HTTP/1.0 200 OK", {"Content-Type: video/mp4", "Content-Length: 1572864"}, "")},
        {"/page", Reply::Response("HTTP/1.0 200 OK",
                                  {"Content-Type: text/html; charset=UTF-8", "Content-Length: 5120"}, "")},
        {"/stream", Reply::Response("HTTP/1.0 200 OK", {"Content-Type: Video/WebM"}, "")},
        {"/bare", Reply::Response("HTTP/1.0 200 OK", {"Content-Length: 17"}, "")},
        {"/moved", Reply::Response("HTTP/1.0 302 Found", {"Location: /clip.mp4", "Content-Length: 0"}, "")},
        {"/gone", Reply::Response("HTTP/1.0 404 Not Found", {"Content-Type: text/html", "Content-Length: 9"}, "")},
    };
    // For "HEAD /clip.mp4 HTTP/1.0", taking from offset 5 (past "HEAD ") up to the next space
    // gives "/clip.mp4"; any path not listed gets a 500.
    const std::string path = r.requestLine.substr(5, r.requestLine.find(' ', 5) - 5);
    const auto found = replies.find(path);
    return found != replies.end() ? found->second : Reply::Response("HTTP/1.0 500 Oops", {}, "");
  });
  struct Case {
    std::string address;
    bool answered;
    std::int64_t size;
    std::string type;
    std::string failure;
    std::string sizeText;
    std::string typeText;
  };
  // Nothing listens on a port just found free, so the connection is refused and the row fails
  // without an HTTP answer.
  const std::string refused = "http://127.0.0.1:" + std::to_string(testsupport::FreeLoopbackPort()) + "/x.flv";
  // Expected texts follow the size rules tested below: 1572864 is 1.5 times 1048576, so "1.50 MB";
  // 5120 divided by 1024 is "5.0 KB"; a missing Content-Length gives -1 and "unknown".
  const std::vector<Case> cases = {
      {server.Url("/clip.mp4"), true, 1572864, "video/mp4", "", "1.50 MB", "video/mp4"},
      {server.Url("/page"), true, 5120, "text/html", "", "5.0 KB", "text/html - probably not a clip"},
      {server.Url("/stream"), true, -1, "video/webm", "", "unknown", "video/webm"},
      {server.Url("/bare"), true, 17, "", "", "17 bytes", "unknown"},
      {server.Url("/moved"), true, 1572864, "video/mp4", "", "1.50 MB", "video/mp4"},
      {server.Url("/gone"), false, -1, "", "HTTP 404 Not Found", "", "failed: HTTP 404 Not Found"},
      {refused, false, -1, "", "", "", ""},
  };
  auto probes = MakeProbes();
  for (std::size_t row = 0; row < cases.size(); ++row) probes->Add(row, cases[row].address);
  ASSERT_TRUE(loop->RunUntil([&] { return Reported() == cases.size(); }, 10000));
  // A predicate that never holds keeps the loop turning for 50 ms, so a second, late report for
  // any row would raise its count in reports to 2.
  loop->RunUntil([] { return false; }, 50);  // nothing is reported twice
  EXPECT_EQ(probes->Running(), 0u);
  EXPECT_EQ(probes->Waiting(), 0u);

  for (std::size_t row = 0; row < cases.size(); ++row) {
    const Case& c = cases[row];
    SCOPED_TRACE(c.address);
    const TProbeResult& r = results.at(row);
    EXPECT_EQ(reports.at(row), 1);
    EXPECT_EQ(r.Answered, c.answered);
    // ProbablyNotClip must agree with the type text, which here says so only for text/html.
    EXPECT_EQ(ProbablyNotClip(r), c.typeText.find("probably not") != std::string::npos);
    // The refused row's failure text comes from the socket layer, so only its presence in the type
    // text is checked, not a fixed value.
    if (c.address == refused) {
      // The socket's own text and number.
      EXPECT_NE(r.Failure.find("10061"), std::string::npos) << r.Failure;
      EXPECT_EQ(ProbeTypeText(r), "failed: " + r.Failure);
      continue;
    }
    EXPECT_EQ(r.Size, c.size);
    EXPECT_EQ(r.Type, c.type);
    EXPECT_EQ(r.Failure, c.failure);
    EXPECT_EQ(ProbeSizeText(r), c.sizeText);
    EXPECT_EQ(ProbeTypeText(r), c.typeText);
  }

  // HEAD requests with the download clients' headers.
  const std::vector<RecordedRequest> requests = server.Requests();
  // The refused address never reaches this server, so the count is the reachable addresses plus
  // the request that follows /moved to /clip.mp4.
  ASSERT_EQ(requests.size(), 7u);  // six addresses, one relocation
  for (const RecordedRequest& r : requests) {
    EXPECT_EQ(r.requestLine.substr(0, 5), "HEAD ") << r.requestLine;
    EXPECT_EQ(r.requestLine.substr(r.requestLine.size() - 9), " HTTP/1.0");
    EXPECT_EQ(r.Header("User-Agent"), net::kBrowserAgent);
    EXPECT_EQ(r.Header("Accept"), net::kBrowserAccept);
    EXPECT_EQ(r.Header("Accept-Language"), net::kBrowserAcceptLanguage);
  }
}

TEST(HeadProbesTexts, SizesInBytesKilobytesMegabytesAndGigabytes) {
  // Thresholds by example: up to 1023 in bytes; from 1024 in KB with one decimal, so 1048575
  // rounds to "1024.0 KB"; from 1048576 in MB with two decimals; 5368709120 is five times
  // 1073741824, "5.00 GB".
  const std::pair<std::int64_t, const char*> cases[] = {
      {0, "0 bytes"},         {1023, "1023 bytes"},        {1024, "1.0 KB"},
      {1536, "1.5 KB"},       {1048575, "1024.0 KB"},      {1048576, "1.00 MB"},
      {734003200, "700.00 MB"}, {5368709120LL, "5.00 GB"}, {-1, "unknown"},
  };
  for (const auto& [size, text] : cases) {
    TProbeResult r;
    r.Answered = true;
    r.Size = size;
    EXPECT_EQ(ProbeSizeText(r), text) << size;
  }
}

TEST_F(HeadProbesTest, NeverMoreThanEightAtOnce) {
  constexpr int kRows = 20;
  Gate gate;
  server.SetHandler([&](const RecordedRequest&) {
    gate.Pass();
    return Reply::Response("HTTP/1.0 200 OK", {"Content-Length: 1"}, "");
  });
  auto probes = MakeProbes();
  for (int row = 0; row < kRows; ++row) probes->Add(row, server.Url("/c" + std::to_string(row) + ".flv"));
  // Checked before the loop has turned, so Add itself starts the first eight probes and queues the
  // other twelve.
  EXPECT_EQ(probes->Running(), 8u);
  EXPECT_EQ(probes->Waiting(), 12u);
  // Answers are let go one by one; each lets exactly one more request in.
  for (int answered = 0; answered <= kRows - 8; ++answered) {
    SCOPED_TRACE(std::to_string(answered) + " answered");
    // Each round starts with 8 + answered requests held at the gate; one permit releases one
    // answer, its report frees a slot, and one queued probe connects, so the next round sees one
    // more arrival. Thirteen rounds, answered 0 to 12, bring all 20 in.
    ASSERT_TRUE(loop->RunUntil([&] { return gate.Arrived() == 8 + answered; }, 5000));
    // A further 20 ms gives any request beyond the limit time to arrive, which the two checks
    // below would then catch.
    loop->RunUntil([] { return false; }, 20);
    EXPECT_EQ(gate.Arrived(), 8 + answered);
    // A connection count equal to the arrivals shows no probe connected while every slot was
    // taken.
    EXPECT_EQ(server.ConnectionCount(), 8 + answered);
    gate.Permit(1);
    ASSERT_TRUE(loop->RunUntil([&] { return Reported() == static_cast<std::size_t>(answered) + 1; }, 5000));
  }
  // More permits than remaining waiters: the extras are never used.
  gate.Permit(kRows);
  ASSERT_TRUE(loop->RunUntil([&] { return Reported() == kRows; }, 5000));
  EXPECT_EQ(server.RequestCount(), static_cast<std::size_t>(kRows));
  for (const auto& [row, result] : results) EXPECT_EQ(result.Size, 1) << row;
}

TEST_F(HeadProbesTest, CancelClosesTheRunningProbesAndReportsNothingMore) {
  server.SetHandler([](const RecordedRequest&) { return Reply().Stall(); });
  auto probes = MakeProbes();
  for (int row = 0; row < 12; ++row) probes->Add(row, server.Url("/s" + std::to_string(row)));
  // Eight requests reach the stalling server, the limit; the other four stay queued.
  ASSERT_TRUE(loop->RunUntil([&] { return server.RequestCount() == 8; }, 5000));
  // Cancel empties both counts at once, before the loop turns again.
  probes->Cancel();
  EXPECT_EQ(probes->Running(), 0u);
  EXPECT_EQ(probes->Waiting(), 0u);
  // The connections go at once; the four waiting never start.
  ASSERT_TRUE(loop->RunUntil([&] { return server.ClosedConnectionCount() == 8; }, 5000));
  // Another 50 ms in which a queued probe that still started would add a ninth connection.
  loop->RunUntil([] { return false; }, 50);
  EXPECT_EQ(server.ConnectionCount(), 8);
  EXPECT_TRUE(results.empty());

  // The same probes work again afterwards.
  server.SetHandler([](const RecordedRequest&) {
    // After Cancel the same object takes new rows and reports them as usual.
    return Reply::Response("HTTP/1.0 200 OK", {"Content-Type: audio/mpeg", "Content-Length: 3"}, "");
  });
  probes->Add(40, server.Url("/again.mp3"));
  ASSERT_TRUE(loop->RunUntil([&] { return Reported() == 1; }, 5000));
  EXPECT_EQ(results.at(40).Type, "audio/mpeg");
}

// The window that shows the results may close from the handler: the probes
// go with it, and none of the others reaches the handler any more.
TEST_F(HeadProbesTest, TheHandlerMayDestroyTheProbes) {
  server.SetHandler([](const RecordedRequest& r) {
    // Only /first is answered at once; every other request is answered 100 ms later, so the first
    // report comes while the other probes are still running.
    if (r.requestLine.find("/first ") != std::string::npos)
      return Reply::Response("HTTP/1.0 200 OK", {"Content-Length: 1"}, "");
    return Reply().Delay(100).Send("HTTP/1.0 200 OK\r\nContent-Length: 1\r\n\r\n");
  });
  std::unique_ptr<THeadProbes> probes;
  int calls = 0;
  // The handler resets the very unique_ptr that owns the probes, destroying them from inside their
  // own report.
  probes = std::make_unique<THeadProbes>(*loop, base::TProxyServer{}, [&](std::size_t, const TProbeResult&) {
    ++calls;
    probes.reset();
  });
  probes->Add(0, server.Url("/first"));
  for (int row = 1; row < 10; ++row) probes->Add(row, server.Url("/later"));
  ASSERT_TRUE(loop->RunUntil([&] { return calls == 1; }, 5000));
  // Destroying the probes closes the connections of the ones still running.
  ASSERT_TRUE(loop->RunUntil([&] { return server.ClosedConnectionCount() == server.ConnectionCount(); }, 5000));
  // Waiting 200 ms, longer than the 100 ms delay, gives any answer that would still be reported
  // time to arrive; calls must stay at 1.
  loop->RunUntil([] { return false; }, 200);
  EXPECT_EQ(calls, 1);
}

TEST_F(HeadProbesTest, ProbesKeepToTheSpeedLimitOfTheDownloads) {
  server.SetHandler([](const RecordedRequest&) {
    return Reply::Response("HTTP/1.0 200 OK", {"Content-Type: video/mp4", "Content-Length: 1572864"}, "");
  });
  // A clock that only moves when Advance is called, so the limiter sees no time pass while the
  // loop runs.
  platform::ManualClock clock(0);
  auto limiter = std::make_shared<net::TSpeedLimiter>(1000, [&clock] { return clock.NowMs(); });
  limiter->SetRetryDelayCap(1);
  // The downloads have spent the burst: nothing is left until time passes.
  limiter->Settle(limiter->Grant(1 << 20), 1 << 20);
  // The bytes passed so far are the downloads' own; a larger count later shows the probe's answer
  // went through the same limiter.
  const std::uint64_t spent = limiter->BytesPassed();
  auto probes = MakeProbes();
  probes->SetSpeedLimiter(limiter);
  probes->Add(0, server.Url("/clip.mp4"));
  // 100 ms of real time pass, but the limiter's clock stands at 0, so nothing is granted and the
  // answer waits.
  loop->RunUntil([] { return false; }, 100);
  EXPECT_EQ(Reported(), 0u) << "the clock stands, and so does the answer";
  // Moving the limiter's clock forward is what lets the held answer through.
  clock.Advance(1000);
  ASSERT_TRUE(loop->RunUntil([&] { return Reported() == 1; }, 5000));
  EXPECT_EQ(results[0].Size, 1572864);
  EXPECT_GT(limiter->BytesPassed(), spent);
}

// The downloads' session (the browser's User-Agent, its cookies for the
// row's host, the page as Referer) goes with each probe, so that a server
// that insists on them answers the prompt as it will the download.
TEST_F(HeadProbesTest, EachProbeCarriesTheSessionItIsGiven) {
  server.SetHandler([](const RecordedRequest& r) {
    // Any request without exactly "ticket=1" as its Cookie is refused with 403, so only the row
    // given that cookie succeeds.
    if (r.Header("Cookie") != "ticket=1") return Reply::Response("HTTP/1.0 403 Forbidden", {"Content-Length: 0"}, "");
    return Reply::Response("HTTP/1.0 200 OK", {"Content-Type: video/mp4", "Content-Length: 10"}, "");
  });
  auto probes = MakeProbes();
  const std::string page = server.Url("/watch.html");
  // The setup is applied to the transport of each probe, so every request carries this agent and
  // Referer, and asks CookieSource for its cookies.
  probes->SetRequestSetup([&page](net::THttpTransport& http) {
    http.Agent = "Browser/1";
    http.Reference = page;
    http.CookieSource = [](const std::string& address, const std::string&) {
      // Only an address containing "/signed.mp4" gets the ticket: row 0 succeeds and row 1 fails
      // with 403.
      return address.find("/signed.mp4") != std::string::npos ? std::string("ticket=1") : std::string();
    };
  });
  probes->Add(0, server.Url("/signed.mp4"));
  probes->Add(1, server.Url("/other.mp4"));
  ASSERT_TRUE(loop->RunUntil([&] { return Reported() == 2; }, 5000));
  EXPECT_EQ(results[0].Size, 10);
  EXPECT_EQ(ProbeTypeText(results[1]), "failed: HTTP 403 Forbidden");
  // Both requests, the refused one included, carry the session's agent and Referer.
  for (const RecordedRequest& r : server.Requests()) {
    EXPECT_EQ(r.Header("User-Agent"), "Browser/1");
    EXPECT_EQ(r.Header("Referer"), page);
  }
}

TEST_F(HeadProbesTest, AProbeWithoutAnswerFailsAfterTheTimeOut) {
  server.SetHandler([](const RecordedRequest&) { return Reply().Stall(); });
  // A 150 ms answer time-out; the failure text gives it in seconds, "0.15 s".
  auto probes = MakeProbes({}, 150);
  probes->Add(3, server.Url("/silent.flv"));
  ASSERT_TRUE(loop->RunUntil([&] { return Reported() == 1; }, 5000));
  EXPECT_FALSE(results.at(3).Answered);
  EXPECT_EQ(ProbeTypeText(results.at(3)), "failed: no answer for 0.15 s");
  // After the time-out the stalled connection is closed, not left open.
  ASSERT_TRUE(loop->RunUntil([&] { return server.ClosedConnectionCount() == 1; }, 5000));
}

// Through the configured proxy, which wants its credentials: http as an
// absolute address, https through a CONNECT tunnel.
TEST_F(HeadProbesTest, ThroughTheProxyWithItsCredentialsHttpsIncluded) {
  // The file's folder has to exist before the certificates are written into it.
  sandbox.WriteFile("certs/.keep", "");
  testsupport::TestCertificates certs(sandbox.Path() + "certs/");
  testsupport::TestHttpServer tls;
  testsupport::TlsServerSetup setup;
  setup.certFile = certs.local.certFile;
  setup.keyFile = certs.local.keyFile;
  tls.EnableTls(setup);
  tls.SetHandler([](const RecordedRequest&) {
    return Reply::Response("HTTP/1.0 200 OK", {"Content-Type: video/mp4", "Content-Length: 2048"}, "");
  });
  const std::uint16_t tlsPort = tls.Port();
  // The Basic credential the proxy demands: "Basic " followed by the Base64 of user and password
  // joined by a colon, the same pair given to the probes below.
  const std::string expected = "Basic " + net::Base64Encode("velmora:s3cret");
  server.SetHandler([&](const RecordedRequest& r) {
    if (r.Header("Proxy-Authorization") != expected)
      return Reply::Response("HTTP/1.0 407 Proxy Authentication Required",
                             {"Proxy-Authenticate: Basic realm=\"proxy\"", "Content-Length: 0"}, "");
    // For CONNECT the proxy answers 200 and then relays bytes to the TLS server's port, so the TLS
    // handshake and the HEAD pass through it.
    if (r.requestLine.rfind("CONNECT ", 0) == 0)
      return Reply().Send("HTTP/1.0 200 Connection established\r\n\r\n").TunnelTo(tlsPort);
    return Reply::Response("HTTP/1.0 200 OK", {"Content-Type: text/html", "Content-Length: 300"}, "");
  });
  // An http proxy at this server's port, with the user and password the handler checks.
  auto probes = MakeProbes({base::TProxyKind::Http, "127.0.0.1", std::to_string(server.Port()), "velmora", "s3cret"});
  // The test CA, against which the TLS server's certificate can be checked.
  probes->SetTlsCaFile(certs.caFile);
  // The host name is never looked up: a plain http request goes to the proxy with the whole
  // address in its request line.
  probes->Add(0, "http://clips.test/page.html");
  probes->Add(1, "https://127.0.0.1:" + std::to_string(tlsPort) + "/secure.mp4");
  ASSERT_TRUE(loop->RunUntil([&] { return Reported() == 2; }, 10000));
  EXPECT_EQ(ProbeTypeText(results.at(0)), "text/html - probably not a clip");
  EXPECT_EQ(results.at(0).Size, 300);
  EXPECT_EQ(ProbeTypeText(results.at(1)), "video/mp4") << results.at(1).Failure;
  EXPECT_EQ(results.at(1).Size, 2048);

  bool sawHead = false;
  // Through the proxy, the http request line carries the absolute address.
  for (const RecordedRequest& r : server.Requests())
    sawHead = sawHead || r.requestLine == "HEAD http://clips.test/page.html HTTP/1.0";
  EXPECT_TRUE(sawHead);
  ASSERT_EQ(tls.Requests().size(), 1u);
  // Inside the tunnel the request line carries only the path, as for a direct connection.
  EXPECT_EQ(tls.Requests()[0].requestLine, "HEAD /secure.mp4 HTTP/1.0");
  tls.Stop();
}

}  // namespace
