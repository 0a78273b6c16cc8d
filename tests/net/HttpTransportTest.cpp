// THttpTransport against the scriptable test server on 127.0.0.1: the request
// bytes, event order, bodies of every kind in every split, relocations and
// their counting, connection reuse, Basic authentication, abort and failures.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "net/HttpTransport.h"
#include "platform/EventLoop.h"
#include "support/NtlmCheck.h"
#include "support/Splits.h"
#include "support/TestHttpServer.h"

using namespace net;
using testsupport::Reply;
using testsupport::TestHttpServer;

namespace {

// The header values the fixture sets as the download client does; the plain GET test checks that
// they reach the request verbatim.
const char* kAgent = "Mozilla/5.0 (Windows; U; Windows NT 5.0; en-US; rv:1.8.1) Gecko/20061010 Firefox/2.0";
const char* kAccept = "text/xml,application/xml,application/xhtml+xml,text/html;q=0.9,text/plain;q=0.8,image/png,*/*";

// One split of a response (see Splits), a write per piece: bytes one straight
// after the other, longer pieces a moment apart so that each arrives alone.
// The caller adds how the reply ends.
Reply SplitReply(const std::vector<std::string>& pieces) {
  // When every piece is one byte the writes go back to back. Otherwise each later piece is
  // preceded by Delay(1), so it tends to arrive in a receive of its own and the parsers meet the
  // piece borders.
  const bool bytes = std::all_of(pieces.begin(), pieces.end(), [](const std::string& p) { return p.size() == 1; });
  Reply reply;
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    if (i && !bytes) reply.Delay(1);
    reply.Send(pieces[i]);
  }
  return reply;
}

// Counts exact matches of e in the event log, for events that must fire a set number of times.
int Count(const std::vector<std::string>& events, const std::string& e) {
  int n = 0;
  for (const auto& x : events) n += x == e;
  return n;
}

// Turns every transport event into a short text entry in events, so tests can compare whole
// sequences. The body reaches both the RcvdStream (body) and, through OnDocData, delivered, so
// tests can check that the two agree.
class HttpTransportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The transport is built on the loop, so the loop comes first. http is declared after loop, so
    // it is destroyed before it.
    loop = platform::CreatePollEventLoop();
    http = std::make_unique<THttpTransport>(*loop);
    // As the download client sets it up.
    http->Agent = kAgent;
    http->Accept = kAccept;
    http->AcceptLanguage = "en-us,en";
    http->RcvdStream = &body;
    http->OnSessionConnected = [this](THttpTransport&, std::uint16_t e) { Log("connected(" + std::to_string(e) + ")"); };
    http->OnHeaderBegin = [this](THttpTransport&) { Log("headerBegin"); };
    http->OnHeaderEnd = [this](THttpTransport&) { Log("headerEnd"); };
    http->OnDocBegin = [this](THttpTransport&) { Log("docBegin"); };
    http->OnDocData = [this](THttpTransport&, const char* p, std::size_t n) {
      // Consecutive OnDocData calls are logged as one docData, so sequences do not depend on how
      // many receives the body took; every chunk still goes into delivered.
      if (events.empty() || events.back() != "docData") Log("docData");
      delivered.append(p, n);
    };
    http->OnDocEnd = [this](THttpTransport&) { Log("docEnd"); };
    http->OnSessionClosed = [this](THttpTransport&, std::uint16_t e) { Log("closed(" + std::to_string(e) + ")"); };
    http->OnLocationChange = [this](THttpTransport& h) { Log("location(" + h.Location() + ")"); };
    // Fetch waits on doneCount; each OnRequestDone raises it by one.
    http->OnRequestDone = [this](THttpTransport&, THttpRequestKind, std::uint16_t e) {
      Log("done(" + std::to_string(e) + ")");
      ++doneCount;
    };
  }
  void Log(const std::string& e) { events.push_back(e); }
  // Called from a handler of `http`: the handler destroys the transport.
  void Destroy(const std::string& event) {
    Log("destroyed in " + event);
    http.reset();
  }
  bool Has(const std::string& e) const {
    for (const auto& x : events)
      if (x == e) return true;
    return false;
  }
  // Starts a GET of `path` on the server and runs until OnRequestDone.
  void Get(const std::string& path, int limitMs = 5000) {
    // server.Url gives an absolute URL to the test server for path.
    http->URL = server.Url(path);
    Fetch(limitMs);
  }
  void Fetch(int limitMs = 5000) {
    // Recording doneCount first makes the wait end on this request's OnRequestDone, not an earlier
    // one; on timeout the assertion prints the event log.
    const int before = doneCount;
    http->StartGet();
    ASSERT_TRUE(loop->RunUntil([&] { return doneCount > before; }, limitMs)) << Joined();
  }
  std::string Joined() const {
    std::string s;
    for (const auto& e : events) s += e + " ";
    return s;
  }
  // Clears the per-request records but not doneCount, the server's history or the transport's
  // settings, so server counts must be read relative to an earlier RequestCount.
  void Reset() {
    events.clear();
    delivered.clear();
    // body is reused across requests; SetSize(0) empties it so that Text() shows only the next
    // body.
    body.SetSize(0);
  }

  TestHttpServer server;
  std::unique_ptr<platform::EventLoop> loop;
  std::unique_ptr<THttpTransport> http;
  TMemoryStream body;
  std::vector<std::string> events;
  std::string delivered;
  int doneCount = 0;
};

// With RequestVer left at its default, the request says HTTP/1.0. The header lines go Accept,
// Accept-Language, User-Agent, Host, then the empty line. A response framed by Content-Length
// fires each event once, with closed before done.
TEST_F(HttpTransportTest, PlainGetSendsTheHeaderLinesInOrderAndFiresEventsInOrder) {
  server.AddReply(Reply::Response("HTTP/1.0 200 OK", {"Content-Type: video/x-flv", "Content-Length: 11"}, "hello world"));
  std::vector<std::string> headerLines;
  http->OnHeaderData = [&](THttpTransport& h) { headerLines.push_back(h.LastResponse()); };
  Get("/media/clip.flv");
  EXPECT_EQ(events, (std::vector<std::string>{"connected(0)", "headerBegin", "headerEnd", "docBegin", "docData",
                                              "docEnd", "closed(0)", "done(0)"}));
  ASSERT_EQ(server.RequestCount(), 1u);
  EXPECT_EQ(server.Requests()[0].raw, "GET /media/clip.flv HTTP/1.0\r\n"
                                      "Accept: " + std::string(kAccept) + "\r\n"
                                      "Accept-Language: en-us,en\r\n"
                                      "User-Agent: " + std::string(kAgent) + "\r\n"
                                      "Host: " + server.HostPort() + "\r\n"
                                      "\r\n");
  EXPECT_EQ(body.Text(), "hello world");
  EXPECT_EQ(delivered, "hello world");
  EXPECT_EQ(http->StatusCode(), 200);
  EXPECT_EQ(http->ReasonPhrase(), "OK");
  EXPECT_EQ(http->ContentLength(), 11);
  EXPECT_EQ(http->ContentType(), "video/x-flv");
  // DocName is the last path segment of the URL.
  EXPECT_EQ(http->DocName(), "clip.flv");
  EXPECT_EQ(headerLines, (std::vector<std::string>{"HTTP/1.0 200 OK", "Content-Type: video/x-flv", "Content-Length: 11"}));
  // After done the transport is back in hsReady, so another StartGet may follow.
  EXPECT_EQ(http->State(), THttpState::hsReady);
}

// A name instead of an address adds hsDnsLookup and hsDnsLookupDone between hsNotConnected and
// hsConnected, and the Host header keeps the name and port as the URL wrote them.
TEST_F(HttpTransportTest, HostNameIsLookedUpBeforeConnecting) {
  std::vector<THttpState> states;
  http->OnStateChange = [&](THttpTransport& h) { states.push_back(h.State()); };
  server.AddReply(Reply::Response("HTTP/1.0 200 OK", {"Content-Length: 4"}, "name"));
  http->URL = "http://localhost:" + std::to_string(server.Port()) + "/by-name";
  Fetch();
  EXPECT_EQ(body.Text(), "name");
  ASSERT_EQ(server.RequestCount(), 1u);
  EXPECT_EQ(server.Requests()[0].Header("Host"), "localhost:" + std::to_string(server.Port()));
  using S = THttpState;
  EXPECT_EQ(states, (std::vector<S>{S::hsNotConnected, S::hsDnsLookup, S::hsDnsLookupDone, S::hsConnected,
                                    S::hsWaitingHeader, S::hsWaitingBody, S::hsBodyReceived, S::hsReady}));
}

// With Proxy set, the request line carries the absolute URL: a bare host gains "/", and an
// explicit port stays. Host drops port 80 but keeps any other port.
TEST_F(HttpTransportTest, ThroughAProxyTheRequestLineCarriesTheAbsoluteUrlAndHostItsPort) {
  // The test server stands in for the proxy: the target's name is never looked up.
  http->Proxy = "127.0.0.1";
  http->ProxyPort = std::to_string(server.Port());
  const struct {
    const char* url;
    const char* requestLine;
    const char* host;
  } cases[] = {
      {"http://media.example.test", "GET http://media.example.test/ HTTP/1.0", "media.example.test"},
      {"http://media.example.test:80/a?b=1", "GET http://media.example.test:80/a?b=1 HTTP/1.0", "media.example.test"},
      {"http://media.example.test:8080/z", "GET http://media.example.test:8080/z HTTP/1.0", "media.example.test:8080"},
  };
  for (const auto& c : cases) {
    server.AddReply(Reply::Response("HTTP/1.0 200 OK", {"Content-Length: 2"}, "ok"));
    http->URL = c.url;
    Fetch();
  }
  auto requests = server.Requests();
  ASSERT_EQ(requests.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(requests[i].requestLine, cases[i].requestLine);
    EXPECT_EQ(requests[i].Header("Host"), cases[i].host);
  }
  // Hostname() reports the target's host, not the proxy's.
  EXPECT_EQ(http->Hostname(), "media.example.test");
}

// Content-Length stops reading at its count, so IGNORED is never delivered. A missing, non-numeric
// or negative length reads until the close. A response that does not start with a status line is
// all body, with status 0. An interim 100 is skipped.
TEST_F(HttpTransportTest, BodiesOfEveryKindArriveWholeInEverySplit) {
  const std::string big(70000, 'b');
  const struct {
    const char* name;
    std::string response;
    std::string body;
    int doneError;
    int status;
  } cases[] = {
      {"length", "HTTP/1.0 200 OK\r\nContent-Length: 5\r\n\r\nhelloIGNORED", "hello", 0, 200},
      {"big length", "HTTP/1.0 200 OK\r\nContent-Length: 70000\r\n\r\n" + big, big, 0, 200},
      {"by close", "HTTP/1.0 200 OK\r\n\r\nuntil the end", "until the end", 0, 200},
      {"invalid length", "HTTP/1.0 200 OK\r\nContent-Length: twelve\r\n\r\nends at close", "ends at close", 0, 200},
      {"negative length", "HTTP/1.0 200 OK\r\nContent-Length: -3\r\n\r\nends at close", "ends at close", 0, 200},
      {"chunked", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5;ext=1\r\nhello\r\n7\r\n, world\r\n0\r\nTrailer: x\r\n\r\n",
       "hello, world", 0, 200},
      {"no header", "<html><body>page</body></html>\r\nline two\n", "<html><body>page</body></html>\r\nline two\n", 0, 0},
      {"no header, capitals", "<HTML>\nX", "<HTML>\nX", 0, 0},
      {"interim answer", "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.0 200 OK\r\nContent-Length: 3\r\n\r\nabc", "abc", 0, 200},
      {"short of its length", "HTTP/1.0 200 OK\r\nContent-Length: 100\r\n\r\nonly this", "only this", kHttpErrBodyIncomplete, 200},
      {"chunks cut off", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhel", "hel", kHttpErrBodyIncomplete, 200},
      {"chunk size beyond 63 bits", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n10000000000000000\r\nxyz",
       "abc", kHttpErrBodyIncomplete, 200},
      {"error status keeps its body", "HTTP/1.0 404 Not Found\r\nContent-Length: 4\r\n\r\ngone", "gone", 0, 404},
  };
  // A chunk size of 10000000000000000 hex is 2^64, beyond the 63 bits the decoder takes, so the
  // body stops at "abc" and ends incomplete. A 404 still delivers its body with done(0).
  for (const auto& c : cases) {
    const bool large = c.response.size() > 2000;
    const auto splits = testsupport::Splits(c.response, 1, large ? 9000 : 30);
    for (std::size_t split = 0; split < splits.size(); ++split) {
      // Skipping it keeps the 70000-byte case from making one write per byte.
      if (split == 1 && large) continue;  // byte by byte only for the small ones
      Reset();
      Reply reply = SplitReply(splits[split]);
      // The close is what ends the bodies delimited by the close, and what shows a short body as
      // incomplete.
      reply.Close();
      server.AddReply(reply);
      Get("/doc");
      EXPECT_EQ(body.Text(), c.body) << c.name << " split " << split;
      EXPECT_EQ(delivered, c.body) << c.name << " split " << split;
      EXPECT_EQ(events.back(), "done(" + std::to_string(c.doneError) + ")") << c.name << " split " << split << ": " << Joined();
      EXPECT_EQ(http->StatusCode(), c.status) << c.name;
      int docEnds = 0;
      for (const auto& e : events) docEnds += e == "docEnd";
      // docEnd must fire exactly once, even when the transfer fails short of its length.
      EXPECT_EQ(docEnds, 1) << c.name << " split " << split;
    }
  }
}

// A write failure on RcvdStream counts as an incomplete body for all three framings, and docEnd
// still fires once.
TEST_F(HttpTransportTest, ReceiveStreamThatCannotTakeTheBodyEndsTheTransferAsFailed) {
  // /dev/full refuses every write as a full disk would.
  TFileStream full;
  ASSERT_TRUE(full.Create("/dev/full"));
  const struct {
    const char* name;
    std::string response;
  } cases[] = {
      {"length", "HTTP/1.0 200 OK\r\nContent-Length: 11\r\n\r\nhello world"},
      {"chunked", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n"},
      {"by close", "HTTP/1.0 200 OK\r\n\r\nuntil the end"},
  };
  for (const auto& c : cases) {
    Reset();
    // RcvdStream is swapped per case and set back to body at the end, so the last request runs on
    // a writable stream.
    http->RcvdStream = &full;
    server.AddReply(Reply::Bytes(c.response).Close());
    Get("/doc");
    EXPECT_EQ(events.back(), "done(" + std::to_string(kHttpErrBodyIncomplete) + ")") << c.name << ": " << Joined();
    int docEnds = 0;
    for (const auto& e : events) docEnds += e == "docEnd";
    EXPECT_EQ(docEnds, 1) << c.name;
  }
  // The same bodies into a stream that takes them still succeed.
  Reset();
  http->RcvdStream = &body;
  server.AddReply(Reply::Bytes(cases[0].response).Close());
  Get("/doc");
  EXPECT_EQ(events.back(), "done(0)");
  EXPECT_EQ(body.Text(), "hello world");
}

// Filler lines of a little over 8000 bytes are added until the header passes kMaxHeaderBytes by
// more than one line. The server then stalls instead of closing, so only the size limit can end
// the request.
TEST_F(HttpTransportTest, HeaderThatNeverEndsIsRefusedInsteadOfGrowingWithoutBound) {
  std::string header = "HTTP/1.0 200 OK\r\n";
  const std::string line = "X-Filler: " + std::string(8000, 'f') + "\r\n";
  while (header.size() <= kMaxHeaderBytes + line.size()) header += line;
  server.AddReply(Reply::Bytes(header).Stall());
  Get("/endless");
  EXPECT_EQ(events.back(), "done(" + std::to_string(kHttpErrBodyIncomplete) + ")") << Joined();
  // With lines that long, at most kMaxHeaderBytes / 8000 + 1 of them may have been kept when the
  // limit stopped the header.
  EXPECT_LE(http->RcvdHeader().size(), kMaxHeaderBytes / 8000 + 1);
}

// A reset after part of a close-delimited body must end the request with the socket error, not
// done(0). Delay(20) lets the first part arrive before the reset.
TEST_F(HttpTransportTest, ResetInABodyDelimitedByTheCloseIsAFailureNotItsEnd) {
  server.AddReply(Reply::Bytes("HTTP/1.0 200 OK\r\nContent-Type: video/x-flv\r\n\r\nthe first part").Delay(20).Reset());
  Get("/clip.flv");
  EXPECT_EQ(events.back(), "done(10054)") << Joined();
  EXPECT_EQ(http->StatusCode(), 200);
}

// The line without a colon still fires OnHeaderData (four lines: the status line, it and two
// fields) and is kept in RcvdHeader, but sets no field. Content-Type comes back lowercased, and a
// URL ending in "/" gives the DocName document.htm.
TEST_F(HttpTransportTest, HeaderLineWithoutColonOnlyFiresHeaderData) {
  int headerData = 0;
  http->OnHeaderData = [&](THttpTransport&) { ++headerData; };
  server.AddReply(Reply::Bytes("HTTP/1.0 200 OK\r\nno colon here\r\nContent-Type: Text/HTML\r\nContent-Length: 2\r\n\r\nhi"));
  Get("/dir/");
  EXPECT_EQ(headerData, 4);
  EXPECT_EQ(http->RcvdHeader().at(1), "no colon here");
  EXPECT_EQ(http->ContentType(), "text/html");
  EXPECT_EQ(http->DocName(), "document.htm");
  EXPECT_EQ(body.Text(), "hi");
}

// An HTTP/1.0 302 with neither a length nor a body is read until the close, so the next request
// needs a second connection. The relative Location is resolved against the server's URL, replaces
// URL, and is reported once through OnLocationChange.
TEST_F(HttpTransportTest, RelocationWithoutBodyOnHttp10TakesANewConnectionAndCountsOnce) {
  server.AddReply(Reply::Response("HTTP/1.0 302 Found", {"Location: /x"}, ""));
  server.AddReply(Reply::Response("HTTP/1.0 200 OK", {"Content-Length: 4"}, "here"));
  Get("/start");
  auto requests = server.Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].requestLine, "GET /x HTTP/1.0");
  EXPECT_EQ(requests[1].connection, 2);
  EXPECT_EQ(http->LocationChangeCurCount(), 1);
  EXPECT_EQ(http->StatusCode(), 200);
  EXPECT_EQ(body.Text(), "here");
  EXPECT_TRUE(Has("location(" + server.Url("/x") + ")")) << Joined();
  EXPECT_EQ(http->URL, server.Url("/x"));
}

// The 301's own five bytes must not end up in body ahead of the next document. The "#part" of the
// Location is dropped, and next.flv resolves against /dir/.
TEST_F(HttpTransportTest, RelocationBodyDoesNotStayInTheStreamAndFragmentsAreNotSent) {
  server.AddReply(Reply::Response("HTTP/1.0 301 Moved", {"Location: next.flv#part", "Content-Length: 5"}, "moved"));
  server.AddReply(Reply::Response("HTTP/1.0 200 OK", {"Content-Length: 5"}, "video"));
  Get("/dir/first.flv");
  auto requests = server.Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].requestLine, "GET /dir/next.flv HTTP/1.0");
  EXPECT_EQ(body.Text(), "video");
}

TEST_F(HttpTransportTest, RelocationCountLimitEndsWithTheRelocationStatus) {
  // Each target is named after the connection number, so every hop is distinct. Requests go to
  // /hop0 through /hop5; the sixth 302 is not followed and becomes the result, with done(0).
  server.SetHandler([&](const testsupport::RecordedRequest& r) {
    return Reply::Response("HTTP/1.0 302 Found", {"Location: /hop" + std::to_string(r.connection)}, "");
  });
  Get("/hop0");
  // Each relocation counts once, over a new connection too: five are
  // followed, the sixth (6 > 5) ends it.
  EXPECT_EQ(server.RequestCount(), 6u);
  EXPECT_EQ(http->StatusCode(), 302);
  EXPECT_EQ(http->LocationChangeCurCount(), 6);
  EXPECT_EQ(events.back(), "done(0)");
  EXPECT_EQ(server.Requests().back().requestLine, "GET /hop5 HTTP/1.0");

  // The handler may allow more.
  Reset();
  int asked = 0;
  // The handler is consulted for counts 6, 7, 8 and 9, hence asked is 4. Nine requests reach the
  // server: the first plus eight followed relocations.
  http->OnLocationChangeExceeded = [&](THttpTransport&, int count, bool& allow) {
    ++asked;
    allow = count <= 8;
  };
  const std::size_t before = server.RequestCount();
  Get("/hop0");
  // Relocations 6 to 8 go beyond the limit and are allowed; the ninth is not.
  EXPECT_EQ(server.RequestCount() - before, 9u);
  EXPECT_EQ(asked, 4);
}

// Each case fixes the request version sent and whether the server keeps the connection, so both
// the keep-alive and the close paths meet every split.
TEST_F(HttpTransportTest, InterimAnswersNoBodyStatusesFramingAndInvalidResponsesInEverySplit) {
  const std::string digits100(100, '7');
  const struct {
    const char* name;
    const char* requestVer;
    std::string response;
    bool keepAlive;  // the server keeps the connection and waits for the next request
    std::string body;
    int doneError;
    int status;
    const char* reason;  // checked when not empty
    int docEnds;
    std::int64_t contentLength;
    std::vector<std::string> header;  // the lines kept, checked when not empty
  } cases[] = {
      {"interim answers skipped with their fields", "1.0",
       "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 102 Processing\r\nX-A: 1\r\n\r\n"
       "HTTP/1.1 103 Early Hints\r\nLink: </s.css>; rel=preload\r\nContent-Length: 99\r\nLocation: /elsewhere\r\n\r\n"
       "HTTP/1.0 200 OK\r\nContent-Length: 3\r\n\r\nabc",
       false, "abc", 0, 200, "OK", 1, 3, {"HTTP/1.0 200 OK", "Content-Length: 3"}},
      {"interim answer of a 1.0 server", "1.0", "HTTP/1.0 100 Continue\r\n\r\nHTTP/1.0 200 OK\r\n\r\nrest", false, "rest",
       0, 200, "OK", 1, -1, {"HTTP/1.0 200 OK"}},
      {"204 with chunked coding has no body", "1.1", "HTTP/1.1 204 No Content\r\nTransfer-Encoding: chunked\r\n\r\n",
       true, "", 0, 204, "No Content", 0, -1, {}},
      {"304 with a length has no body", "1.1", "HTTP/1.1 304 Not Modified\r\nContent-Length: 500\r\n\r\n", true, "", 0,
       304, "", 0, 500, {}},
      {"chunked beats a length", "1.1",
       "HTTP/1.1 200 OK\r\nContent-Length: 100\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n", true,
       "hello", 0, 200, "", 1, -1, {}},
      {"identical lengths are one", "1.0", "HTTP/1.0 200 OK\r\nContent-Length: 5\r\nContent-Length: 5\r\n\r\nhelloXX",
       false, "hello", 0, 200, "", 1, 5, {}},
      {"a list of identical lengths is one", "1.0", "HTTP/1.0 200 OK\r\nContent-Length: 5, 5\r\n\r\nhelloXX", false,
       "hello", 0, 200, "", 1, 5, {}},
      {"differing lengths", "1.0", "HTTP/1.0 200 OK\r\nContent-Length: 5\r\nContent-Length: 7\r\n\r\nhelloXX", false,
       "", kHttpErrInvalidResponse, 200, "Conflicting Content-Length values", 0, 7, {}},
      {"differing lengths in a list", "1.1", "HTTP/1.1 200 OK\r\nContent-Length: 7, 5\r\n\r\nhelloXX", true, "",
       kHttpErrInvalidResponse, 200, "Conflicting Content-Length values", 0, 7, {}},
      {"negative status", "1.0", "HTTP/1.1 -200 OK\r\nContent-Length: 2\r\n\r\nno", false, "", kHttpErrInvalidResponse,
       0, "Invalid status line", 0, -1, {}},
      {"one digit", "1.0", "HTTP/1.1 2 OK\r\n\r\nno", false, "", kHttpErrInvalidResponse, 0, "Invalid status line", 0,
       -1, {}},
      {"a hundred digits", "1.0", "HTTP/1.1 " + digits100 + " OK\r\n\r\nno", false, "", kHttpErrInvalidResponse, 0,
       "Invalid status line", 0, -1, {}},
      {"four digits", "1.0", "HTTP/1.0 2000 OK\r\n\r\nno", false, "", kHttpErrInvalidResponse, 0, "Invalid status line",
       0, -1, {}},
      {"no version", "1.0", "HTTP/ 200 OK\r\n\r\nno", false, "", kHttpErrInvalidResponse, 0, "Invalid status line", 0,
       -1, {}},
      {"relocation to a file", "1.0", "HTTP/1.0 302 Found\r\nLocation: file:///etc/passwd\r\nContent-Length: 4\r\n\r\nbody",
       false, "", kHttpErrRelocationRefused, 302, "Relocation to \"file\" refused", 0, 4, {}},
      {"relocation to javascript", "1.0", "HTTP/1.0 301 Moved\r\nLocation: javascript:alert(1)\r\n\r\n", false, "",
       kHttpErrRelocationRefused, 301, "Relocation to \"javascript\" refused", 0, -1, {}},
      {"relocation to ftp", "1.1", "HTTP/1.1 307 Temporary\r\nLocation: FTP://files.test/x.flv\r\nContent-Length: 0\r\n\r\n",
       true, "", kHttpErrRelocationRefused, 307, "Relocation to \"ftp\" refused", 0, 0, {}},
      {"blank location is no relocation", "1.0", "HTTP/1.0 302 Found\r\nLocation:   \r\nContent-Length: 4\r\n\r\nbody",
       false, "body", 0, 302, "Found", 1, 4, {}},
      {"a 301 without target or length runs until the close", "1.0",
       "HTTP/1.0 301 Moved Permanently\r\nLocation:\r\n\r\nthe document", false, "the document", 0, 301,
       "Moved Permanently", 1, -1, {}},
      {"and so does a 302", "1.1", "HTTP/1.1 302 Found\r\nLocation: \t \r\nConnection: close\r\n\r\nthe document",
       false, "the document", 0, 302, "Found", 1, -1, {}},
      {"a blank 303 keeps its chunked body", "1.1",
       "HTTP/1.1 303 See Other\r\nLocation: \r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n", true,
       "abc", 0, 303, "See Other", 1, -1, {}},
      {"a blank 307 with listed lengths", "1.1",
       "HTTP/1.1 307 Temporary Redirect\r\nLocation:\r\nContent-Length: 3, 3\r\n\r\nabcXX", true, "abc", 0, 307,
       "Temporary Redirect", 1, 3, {}},
      {"a blank 308 without a body", "1.1", "HTTP/1.1 308 Permanent Redirect\r\nLocation:  \r\nContent-Length: 0\r\n\r\n",
       true, "", 0, 308, "Permanent Redirect", 0, 0, {}},
      {"a list of lengths written loosely is one", "1.1",
       "HTTP/1.1 200 OK\r\nContent-Length: 5 ,05,, 5\r\n\r\nhelloXX", true, "hello", 0, 200, "OK", 1, 5, {}},
      {"a list of differing lengths after an equal one", "1.0",
       "HTTP/1.0 200 OK\r\nContent-Length: 5, 5\r\nContent-Length: 5, 6\r\n\r\nhelloX", false, "",
       kHttpErrInvalidResponse, 200, "Conflicting Content-Length values", 0, 5, {}},
  };
  // 1xx answers and all their fields are dropped, so the 103's length and Location leave no trace.
  // 204 and 304 carry no body whatever they announce, and chunked wins over a length. Equal
  // lengths count once however they are listed, while differing ones make the response invalid. A
  // Location with a scheme other than http is refused, with the scheme lowercased in the reason.
  for (const auto& c : cases) {
    const auto splits = testsupport::Splits(c.response, 2, 30);
    for (std::size_t split = 0; split < splits.size(); ++split) {
      const std::string where = std::string(c.name) + ", split " + std::to_string(split);
      Reset();
      // A fresh connection for each case: a kept one belongs to the case before.
      http->StartClose();
      // Waiting for Busy to clear makes sure the old connection is gone before the next request
      // starts.
      ASSERT_TRUE(loop->RunUntil([&] { return !http->Busy(); }, 5000));
      http->RequestVer = c.requestVer;
      Reply reply = SplitReply(splits[split]);
      if (c.keepAlive)
        reply.KeepAlive();
      else
        reply.Close();
      server.AddReply(reply);
      const std::size_t before = server.RequestCount();
      Get("/doc");
      // Exactly one request per case: no case may lead to a relocation or a retry.
      EXPECT_EQ(server.RequestCount() - before, 1u) << where;
      EXPECT_EQ(body.Text(), c.body) << where;
      EXPECT_EQ(delivered, c.body) << where;
      EXPECT_EQ(events.back(), "done(" + std::to_string(c.doneError) + ")") << where << ": " << Joined();
      EXPECT_EQ(http->StatusCode(), c.status) << where;
      // An empty reason in the table means the phrase is not checked.
      if (*c.reason) {
        EXPECT_EQ(http->ReasonPhrase(), c.reason) << where;
      }
      EXPECT_EQ(Count(events, "headerBegin"), 1) << where;
      EXPECT_EQ(Count(events, "docBegin"), c.docEnds) << where;
      EXPECT_EQ(Count(events, "docEnd"), c.docEnds) << where;
      EXPECT_EQ(http->ContentLength(), c.contentLength) << where;
      if (!c.header.empty()) {
        EXPECT_EQ(http->RcvdHeader(), c.header) << where;
      }
      // No OnLocationChange may fire: refused, blank and interim Locations are never followed.
      EXPECT_FALSE(Has("location(" + http->Location() + ")")) << where;
    }
  }
  // Closes the connection that the last keep-alive case may have left open.
  http->StartClose();
  loop->RunUntil([&] { return !http->Busy(); }, 5000);
}

// The fragment is cut from the request target in every form: the first URL, a URL with several
// '#', a relocation target, and the absolute target sent to a proxy, whose Host goes without it
// too. DocName leaves it out as well.
TEST_F(HttpTransportTest, FragmentIsNeverSentNeitherFirstNorAfterARelocation) {
  server.AddReply(Reply::Ok("one"));
  Get("/a.flv#frag");
  ASSERT_EQ(server.RequestCount(), 1u);
  EXPECT_EQ(server.Requests()[0].raw, "GET /a.flv HTTP/1.0\r\n"
                                      "Accept: " + std::string(kAccept) + "\r\n"
                                      "Accept-Language: en-us,en\r\n"
                                      "User-Agent: " + std::string(kAgent) + "\r\n"
                                      "Host: " + server.HostPort() + "\r\n"
                                      "\r\n");
  EXPECT_EQ(http->DocName(), "a.flv");
  EXPECT_EQ(body.Text(), "one");

  Reset();
  server.AddReply(Reply::Response("HTTP/1.0 302 Found", {"Location: /b.flv?x=1#t=10"}, ""));
  server.AddReply(Reply::Ok("two"));
  Get("/p?q=1#a#b");
  // Through a proxy the absolute request target goes without it too.
  http->Proxy = "127.0.0.1";
  http->ProxyPort = std::to_string(server.Port());
  server.AddReply(Reply::Ok("three"));
  http->URL = "http://media.example.test/v.flv#t=10";
  Fetch();
  const auto requests = server.Requests();
  ASSERT_EQ(requests.size(), 4u);
  EXPECT_EQ(requests[1].requestLine, "GET /p?q=1 HTTP/1.0");
  EXPECT_EQ(requests[2].requestLine, "GET /b.flv?x=1 HTTP/1.0");
  EXPECT_EQ(requests[3].requestLine, "GET http://media.example.test/v.flv HTTP/1.0");
  EXPECT_EQ(requests[3].Header("Host"), "media.example.test");
}

// Each Location is resolved against the URL just requested. A query alone replaces the query. "."
// and ".." segments are removed, so /dir/list?page=2 with ../up/./sub/../x.flv gives /up/x.flv.
// "//" brings its own authority, and an absolute URL loses its dot segments and its fragment.
TEST_F(HttpTransportTest, RelocationTargetsResolveAsReferences) {
  const std::string here = server.HostPort();
  // Path of the request -> the Location sent back.
  const std::vector<std::pair<std::string, std::string>> hops = {
      {"/dir/list?page=1", "?page=2"},
      {"/dir/list?page=2", "../up/./sub/../x.flv"},
      {"/up/x.flv", "//" + here + "/cdn/y.flv"},
      {"/cdn/y.flv", "http://" + here + "/z/../final.flv#part"},
  };
  // Answers go by exact request line, so a path resolved any other way falls through to the 200
  // and the list check fails.
  server.SetHandler([&](const testsupport::RecordedRequest& r) {
    for (const auto& [path, location] : hops)
      if (r.requestLine == "GET " + path + " HTTP/1.0")
        return Reply::Response("HTTP/1.0 302 Found", {"Location: " + location}, "");
    return Reply::Ok("final");
  });
  Get(hops[0].first);
  std::vector<std::string> lines;
  for (const auto& r : server.Requests()) lines.push_back(r.requestLine);
  EXPECT_EQ(lines, (std::vector<std::string>{"GET /dir/list?page=1 HTTP/1.0", "GET /dir/list?page=2 HTTP/1.0",
                                             "GET /up/x.flv HTTP/1.0", "GET /cdn/y.flv HTTP/1.0",
                                             "GET /final.flv HTTP/1.0"}));
  EXPECT_EQ(body.Text(), "final");
  EXPECT_EQ(http->LocationChangeCurCount(), 4);
  // URL ends as the last resolved target, without its fragment.
  EXPECT_EQ(http->URL, server.Url("/final.flv"));
}

// On a kept HTTP/1.1 connection, indexOnConnection numbers the requests, so n counts the hops
// made. With hops 5, the sixth request gets the 200. With hops 6, the sixth request's 301 would be
// the sixth relocation, one past five, so it becomes the result with an empty body.
TEST_F(HttpTransportTest, AChainOfFiveIsFollowedOnAKeptConnectionTooAndASixthEndsIt) {
  http->RequestVer = "1.1";
  for (int hops : {5, 6}) {
    Reset();
    const std::size_t before = server.RequestCount();
    server.SetHandler([&](const testsupport::RecordedRequest& r) {
      // indexOnConnection starts at 1, hence the -1.
      const int n = static_cast<int>(r.indexOnConnection) - 1;
      if (n < hops)
        return Reply::Response("HTTP/1.1 301 Moved", {"Location: /hop" + std::to_string(n + 1), "Content-Length: 0"}, "")
            .KeepAlive();
      return Reply::Response("HTTP/1.1 200 OK", {"Content-Length: 4"}, "last").KeepAlive();
    });
    // Each round starts on a fresh connection, so indexOnConnection counts from 1 again.
    http->StartClose();
    ASSERT_TRUE(loop->RunUntil([&] { return !http->Busy(); }, 5000));
    Get("/hop0");
    if (hops == 5) {
      EXPECT_EQ(server.RequestCount() - before, 6u);
      EXPECT_EQ(http->StatusCode(), 200);
      EXPECT_EQ(body.Text(), "last");
      EXPECT_EQ(http->LocationChangeCurCount(), 5);
    } else {
      EXPECT_EQ(server.RequestCount() - before, 6u);
      EXPECT_EQ(http->StatusCode(), 301);
      EXPECT_EQ(http->LocationChangeCurCount(), 6);
      EXPECT_EQ(body.Text(), "");
    }
  }
  http->StartClose();
  loop->RunUntil([&] { return !http->Busy(); }, 5000);
}

TEST_F(HttpTransportTest, AddressWithAControlCharacterSendsNoRequest) {
  // CR, LF, tab, 0x01, DEL and NUL (the length argument keeps the NUL inside the string) must each
  // stop the request before any connection. Only done fires, with kHttpErrInvalidAddress and
  // status 400, with a proxy and without.
  const std::string tails[] = {"a\r\nX-Injected: yes", "a\nX-Injected: yes", "a\tb", "a\x01", "a\x7f",
                               std::string("a\0b", 3)};
  for (const bool proxy : {false, true}) {
    http->Proxy = proxy ? "127.0.0.1" : "";
    http->ProxyPort = std::to_string(server.Port());
    for (const auto& tail : tails) {
      Reset();
      http->URL = (proxy ? std::string("http://media.example.test/") : server.Url("/")) + tail;
      Fetch();
      EXPECT_EQ(server.RequestCount(), 0u) << tail;
      EXPECT_EQ(events, (std::vector<std::string>{"done(" + std::to_string(kHttpErrInvalidAddress) + ")"})) << tail;
      EXPECT_EQ(http->StatusCode(), 400);
      EXPECT_EQ(http->ReasonPhrase(), "Control character in the address");
    }
  }
  // A relocation target is checked as well: a lone CR stays in a header line.
  http->Proxy.clear();
  Reset();
  // Only the first request reaches the server; the refused target ends the request with the same
  // reason as a bad URL.
  server.AddReply(Reply::Bytes("HTTP/1.0 302 Found\r\nLocation: /next\rX-Injected: yes\r\n\r\n").Close());
  Get("/first");
  ASSERT_EQ(server.RequestCount(), 1u);
  EXPECT_EQ(events.back(), "done(" + std::to_string(kHttpErrInvalidAddress) + ")") << Joined();
  EXPECT_EQ(http->ReasonPhrase(), "Control character in the address");
}

// Challenges are split on commas outside quoted strings, so "a, NTLM" inside a realm and
// nonce="1,2" start no scheme. Challenges on two separate lines are weighed together. When NTLM is
// offered beside Basic, NTLM is the one answered.
TEST_F(HttpTransportTest, SeveralChallengesInOneLineAreAnsweredWithTheSchemeWeSpeak) {
  http->Username = "user";
  http->Password = "pass";
  const struct {
    std::vector<std::string> challenges;
    const char* answer;  // "basic" or "ntlm"
  } cases[] = {
      {{"WWW-Authenticate: Negotiate, Basic realm=\"a, NTLM\""}, "basic"},
      {{"WWW-Authenticate: Bearer realm=\"x\", error=\"invalid\"", "WWW-Authenticate: Digest realm=\"d\", nonce=\"1,2\", Basic realm=\"b\""},
       "basic"},
      {{"WWW-Authenticate: Digest realm=\"d\", qop=\"auth,auth-int\", NTLM, Basic realm=\"b\""}, "ntlm"},
  };
  for (const auto& c : cases) {
    Reset();
    const std::size_t before = server.RequestCount();
    std::vector<std::string> headers = c.challenges;
    headers.push_back("Content-Length: 6");
    server.SetHandler([&](const testsupport::RecordedRequest& r) {
      if (!r.HasHeader("Authorization")) return Reply::Response("HTTP/1.0 401 Unauthorized", headers, "denied");
      return Reply::Response("HTTP/1.0 200 OK", {"Content-Length: 6"}, "secret");
    });
    Get("/private");
    const auto requests = server.Requests();
    // Exactly two requests: the challenge and one answer.
    ASSERT_EQ(requests.size() - before, 2u) << c.challenges[0];
    const std::string auth = requests.back().Header("Authorization");
    if (std::string(c.answer) == "basic")
      EXPECT_EQ(auth, "Basic dXNlcjpwYXNz") << c.challenges[0];
    else
      EXPECT_TRUE(testsupport::IsNtlmType1(auth)) << auth;
    EXPECT_EQ(body.Text(), "secret");
  }
}

// OnDataReceived reports every receive, including the bytes of the status line and header, so the
// sum equals the full response size. The small pieces give at least five notifications.
TEST_F(HttpTransportTest, EveryReceiveIsNotifiedHeaderBytesIncluded) {
  const std::string response = "HTTP/1.0 200 OK\r\nX-Slow: yes\r\nContent-Length: 4\r\n\r\nbody";
  std::size_t received = 0;
  int notifications = 0;
  int beforeHeader = 0;
  http->OnDataReceived = [&](THttpTransport&, std::size_t len) {
    received += len;
    ++notifications;
    if (!Has("headerBegin")) ++beforeHeader;
  };
  server.AddReply(Reply().SendInPieces(response, 1, 2).Close());
  Get("/slow");
  EXPECT_EQ(received, response.size());
  EXPECT_GE(notifications, 5);
  EXPECT_GE(beforeHeader, 1) << "bytes of the status line are notified before it is read";
  EXPECT_EQ(body.Text(), "body");
}

// With RequestVer 1.1 and a kept connection, the second Get uses the same socket. No connected
// event fires, the server records connection 1, request 2, and only one connection in all.
TEST_F(HttpTransportTest, Http11ConnectionIsReusedForTheNextRequest) {
  http->RequestVer = "1.1";
  server.AddReply(Reply::Response("HTTP/1.1 200 OK", {"Content-Length: 3"}, "one").KeepAlive());
  server.AddReply(Reply::Response("HTTP/1.1 200 OK", {"Content-Length: 3"}, "two").KeepAlive());
  Get("/1");
  EXPECT_FALSE(http->CloseAfterResponse());
  EXPECT_FALSE(Has("closed(0)"));
  Reset();
  Get("/2");
  EXPECT_EQ(events.front(), "headerBegin") << "no new connection: " << Joined();
  auto requests = server.Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].requestLine, "GET /1 HTTP/1.1");
  EXPECT_EQ(requests[1].connection, 1);
  EXPECT_EQ(requests[1].indexOnConnection, 2);
  EXPECT_EQ(body.Text(), "two");
  EXPECT_EQ(server.ConnectionCount(), 1);
}

// The first request carries no credentials. The 401 with a Basic challenge makes exactly one retry
// with Authorization, and only the answer's "secret" ends up in body.
TEST_F(HttpTransportTest, BasicChallengeIsAnsweredOnceAndTheRefusedBodyIsCutOff) {
  http->Username = "user";
  http->Password = "pass";
  server.SetHandler([](const testsupport::RecordedRequest& r) {
    if (r.Header("Authorization") == "Basic dXNlcjpwYXNz")
      return Reply::Response("HTTP/1.0 200 OK", {"Content-Length: 6"}, "secret");
    return Reply::Response("HTTP/1.0 401 Unauthorized", {"WWW-Authenticate: Basic realm=\"v\"", "Content-Length: 6"}, "denied");
  });
  Get("/private");
  auto requests = server.Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_FALSE(requests[0].HasHeader("Authorization"));
  EXPECT_EQ(requests[1].Header("Authorization"), "Basic dXNlcjpwYXNz");
  EXPECT_EQ(http->StatusCode(), 200);
  EXPECT_EQ(body.Text(), "secret");
  // basicDone records that the challenge has been answered.
  EXPECT_EQ(http->AuthBasicState(), THttpBasicState::basicDone);

  // Wrong credentials: answered once, then the refusal stands.
  Reset();
  // The server refuses again and the second 401 stands as the result after two more requests (four
  // in all), with done(0) rather than an error.
  http->Password = "wrong";
  Get("/private");
  EXPECT_EQ(server.RequestCount(), 4u);
  EXPECT_EQ(http->StatusCode(), 401);
  EXPECT_EQ(events.back(), "done(0)");
}

// Calling AbortRequest inside OnDocData runs docEnd and closed before AbortRequest returns.
// done(3) follows afterwards, with status 404 and the abort reason.
TEST_F(HttpTransportTest, AbortDuringTheBodyFiresDocEndBeforeAbortReturns) {
  server.AddReply(Reply::Bytes("HTTP/1.0 200 OK\r\nContent-Length: 1000\r\n\r\nfirst part").Stall());
  http->OnDocData = [&](THttpTransport& h, const char*, std::size_t) {
    Log("docData");
    Log("abort");
    h.AbortRequest();
    Log("aborted");
  };
  http->URL = server.Url("/stall");
  http->StartGet();
  ASSERT_TRUE(loop->RunUntil([&] { return doneCount > 0; }, 5000)) << Joined();
  EXPECT_EQ(events, (std::vector<std::string>{"connected(0)", "headerBegin", "headerEnd", "docBegin", "docData", "abort",
                                              "docEnd", "closed(0)", "aborted", "done(3)"}));
  EXPECT_EQ(http->StatusCode(), 404);
  EXPECT_EQ(http->ReasonPhrase(), "Connection aborted on request");
  EXPECT_EQ(http->State(), THttpState::hsReady);
  // The server sees the connection go.
  ASSERT_TRUE(loop->RunUntil([&] { return server.ClosedConnectionCount() == 1; }, 5000));

  // From outside, while the server stalls before any header.
  Reset();
  server.AddReply(Reply().Stall());
  // The aborting handler is removed, so the second request is aborted only from outside.
  http->OnDocData = nullptr;
  http->StartGet();
  // Waiting until the server has recorded the request makes the abort land on a connected, sent
  // request.
  ASSERT_TRUE(loop->RunUntil([&] { return server.RequestCount() == 2; }, 5000));
  http->AbortRequest();
  // Busy is already false when AbortRequest returns, while done arrives later from the loop.
  EXPECT_FALSE(http->Busy());
  ASSERT_TRUE(loop->RunUntil([&] { return doneCount == 2; }, 5000));
  EXPECT_EQ(events.back(), "done(3)");
}

// Each failure before any response sets its own status and reason. A refused connect gives 404,
// with the socket error in the reason and in connected and done. An unknown scheme gives 501, a
// URL without a host gives 404 with a lookup reason, and a close before any byte ends incomplete.
TEST_F(HttpTransportTest, FailuresEndWithTheirStatusReasonAndError) {
  // Nothing listens there.
  std::string refused;
  {
    // The server lives only in this block, so nothing listens on its port once the URL is fetched.
    TestHttpServer gone;
    refused = gone.Url("/");
  }
  http->URL = refused;
  Fetch();
  EXPECT_EQ(http->StatusCode(), 404);
  EXPECT_EQ(http->ReasonPhrase(), "Connection refused (Error #10061)");
  EXPECT_EQ(events, (std::vector<std::string>{"connected(10061)", "closed(0)", "done(10061)"}));

  Reset();
  http->URL = "ftp://127.0.0.1:" + std::to_string(server.Port()) + "/file";
  Fetch();
  EXPECT_EQ(http->StatusCode(), 501);
  EXPECT_EQ(http->ReasonPhrase(), "Protocol \"ftp\" not implemented");

  Reset();
  http->URL = "http:///nohost";
  Fetch();
  EXPECT_EQ(http->StatusCode(), 404);
  EXPECT_EQ(http->ReasonPhrase(), "can't resolve hostname to IP address");
  EXPECT_EQ(events.back(), "done(10022)");

  // The server closes without answering.
  Reset();
  server.AddReply(Reply().Close());
  Get("/nothing");
  EXPECT_EQ(events.back(), "done(" + std::to_string(kHttpErrBodyIncomplete) + ")");

  // Misuse raises.
  server.AddReply(Reply().Stall());
  http->URL = server.Url("/busy");
  http->StartGet();
  // A second StartGet while one is running raises with code 1; RequestVer 2.0 raises with 5, and
  // StartPost with nothing to post raises with 2.
  try {
    http->StartGet();
    ADD_FAILURE() << "not busy";
  } catch (const EHttpException& e) {
    EXPECT_EQ(std::string(e.what()), "HTTP component HttpTransport is busy");
    EXPECT_EQ(e.ErrorCode(), 1);
  }
  // The stalled request is aborted, so the next StartGet fails on the version, not on being busy.
  http->AbortRequest();
  http->RequestVer = "2.0";
  try {
    http->StartGet();
    ADD_FAILURE() << "version accepted";
  } catch (const EHttpException& e) {
    EXPECT_EQ(std::string(e.what()), "Insupported HTTP version");
    EXPECT_EQ(e.ErrorCode(), 5);
  }
  http->RequestVer = "1.0";
  try {
    http->StartPost();
    ADD_FAILURE() << "nothing to post accepted";
  } catch (const EHttpException& e) {
    EXPECT_EQ(e.ErrorCode(), 2);
  }
}

// GetAndWait blocks until done. For the 404 it raises EHttpException with the reason phrase as its
// message and the status as its code.
TEST_F(HttpTransportTest, WaitingGetReturnsTheDocumentOrRaisesTheErrorStatus) {
  server.AddReply(Reply::Response("HTTP/1.0 200 OK", {"Content-Length: 8"}, "manifest"));
  http->URL = server.Url("/Updates.xml");
  http->GetAndWait();
  EXPECT_EQ(body.Text(), "manifest");
  EXPECT_EQ(doneCount, 1);

  server.AddReply(Reply::Response("HTTP/1.0 404 Not Found", {"Content-Length: 0"}, ""));
  try {
    http->GetAndWait();
    ADD_FAILURE() << "no exception";
  } catch (const EHttpException& e) {
    EXPECT_EQ(std::string(e.what()), "Not Found");
    EXPECT_EQ(e.ErrorCode(), 404);
  }
}

// Each request property set here becomes one header line, in the fixed order the expected raw
// shows. ContentRangeBegin "100" becomes "Range: bytes=100-", and ModifiedSince is written as an
// HTTP date. Set-Cookie reaches OnCookie with accept preset to true.
TEST_F(HttpTransportTest, RequestPropertiesBecomeTheirHeaderLines) {
  http->RequestVer = "1.1";
  http->Sender = "me@example.test";
  http->Reference = "http://ref.example.test/";
  http->Connection = "Keep-Alive";
  http->NoCache = true;
  http->Cookie = "a=b";
  http->ContentRangeBegin = "100";
  http->ModifiedSince = 784111777;  // Sun, 06 Nov 1994 08:49:37 GMT
  std::vector<std::string> cookies;
  http->OnCookie = [&](THttpTransport&, const std::string& data, bool& accept) {
    cookies.push_back(data);
    EXPECT_TRUE(accept);
  };
  server.AddReply(Reply::Response("HTTP/1.1 206 Partial", {"Set-Cookie: id=7", "Content-Range: bytes 100-104/200",
                                                           "Accept-Ranges: bytes", "Connection: close", "Content-Length: 5"},
                                  "12345"));
  Get("/ranged");
  ASSERT_EQ(server.RequestCount(), 1u);
  EXPECT_EQ(server.Requests()[0].raw, "GET /ranged HTTP/1.1\r\n"
                                      "From: me@example.test\r\n"
                                      "Accept: " + std::string(kAccept) + "\r\n"
                                      "Referer: http://ref.example.test/\r\n"
                                      "Connection: Keep-Alive\r\n"
                                      "Accept-Language: en-us,en\r\n"
                                      "User-Agent: " + std::string(kAgent) + "\r\n"
                                      "Host: " + server.HostPort() + "\r\n"
                                      "Pragma: no-cache\r\n"
                                      "If-Modified-Since: Sun, 06 Nov 1994 08:49:37 GMT\r\n"
                                      "Cookie: a=b\r\n"
                                      "Range: bytes=100-\r\n"
                                      "\r\n");
  // ContentRangeBegin is cleared once it has been sent.
  EXPECT_TRUE(http->ContentRangeBegin.empty());
  EXPECT_EQ(cookies, (std::vector<std::string>{"id=7"}));
  EXPECT_EQ(http->RcvdContentRangeBegin(), "100");
  EXPECT_EQ(http->RcvdContentRangeEnd(), "104");
  EXPECT_EQ(http->AcceptRanges(), "bytes");
  // The response's "Connection: close" sets CloseAfterResponse, and the connection closes after
  // the body.
  EXPECT_TRUE(http->CloseAfterResponse());
  EXPECT_TRUE(Has("closed(0)"));
}

// Each case destroys the transport from inside one event handler. The loop must stop on http
// becoming null, and nothing the transport had posted may run afterwards or fire done.
TEST_F(HttpTransportTest, HandlerMayDestroyTheTransportFromEveryEvent) {
  using Attach = std::function<void(THttpTransport&)>;
  const std::pair<const char*, Attach> cases[] = {
      {"requestHeaderEnd", [this](THttpTransport& h) { h.OnRequestHeaderEnd = [this](THttpTransport&) { Destroy("requestHeaderEnd"); }; }},
      {"connected", [this](THttpTransport& h) { h.OnSessionConnected = [this](THttpTransport&, std::uint16_t) { Destroy("connected"); }; }},
      {"headerBegin", [this](THttpTransport& h) { h.OnHeaderBegin = [this](THttpTransport&) { Destroy("headerBegin"); }; }},
      {"headerData", [this](THttpTransport& h) { h.OnHeaderData = [this](THttpTransport&) { Destroy("headerData"); }; }},
      {"cookie", [this](THttpTransport& h) { h.OnCookie = [this](THttpTransport&, const std::string&, bool&) { Destroy("cookie"); }; }},
      {"headerEnd", [this](THttpTransport& h) { h.OnHeaderEnd = [this](THttpTransport&) { Destroy("headerEnd"); }; }},
      {"docBegin", [this](THttpTransport& h) { h.OnDocBegin = [this](THttpTransport&) { Destroy("docBegin"); }; }},
      {"docData", [this](THttpTransport& h) { h.OnDocData = [this](THttpTransport&, const char*, std::size_t) { Destroy("docData"); }; }},
      {"docEnd", [this](THttpTransport& h) { h.OnDocEnd = [this](THttpTransport&) { Destroy("docEnd"); }; }},
      {"closed", [this](THttpTransport& h) { h.OnSessionClosed = [this](THttpTransport&, std::uint16_t) { Destroy("closed"); }; }},
  };
  for (const auto& [name, attach] : cases) {
    Reset();
    // A previous case left http null. SetUp rebuilds it with the usual handlers, and also a new
    // loop, before the destroying handler is attached.
    if (!http) SetUp();
    // The Set-Cookie line is what lets the cookie case reach OnCookie.
    server.AddReply(Reply::Response("HTTP/1.0 200 OK", {"Set-Cookie: a=b", "Content-Length: 5"}, "hello"));
    attach(*http);
    http->URL = server.Url("/gone");
    http->StartGet();
    ASSERT_TRUE(loop->RunUntil([&] { return !http; }, 5000)) << name << ": " << Joined();
    // What the transport had posted to itself is dropped with it.
    for (int pass = 0; pass < 5; ++pass) loop->ProcessPending();
    // The destruction must be the last event, so no handler ran after it.
    EXPECT_EQ(events.back(), std::string("destroyed in ") + name) << Joined();
    EXPECT_FALSE(Has("done(0)")) << name;
  }
}

}  // namespace
