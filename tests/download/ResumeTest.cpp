// Resuming and retrying against the scriptable test server: what a resumed
// request asks for, how each kind of answer is placed in the ".$$$" file,
// and that a file is never corrupted on the way: every finished file is
// compared byte for byte with the server's.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <mutex>

#include "download/HttpClient.h"
#include "support/ForwardingReporter.h"
#include "support/QueueEntries.h"
#include "support/PatternBytes.h"
#include "support/RangedFile.h"
#include "support/RecordingObserver.h"
#include "support/ServerTest.h"

namespace download {
namespace {

using testsupport::RecordedRequest;
using testsupport::Reply;

using Reporter = testsupport::ForwardingReporter;

using ServedFile = testsupport::RangedFile;

using testsupport::PatternBytes;

class ResumeTest : public testsupport::ServerTest {
 protected:
  ResumeTest() {
    TClientTimeouts timeouts;
    // Waits of milliseconds: a server's "Retry-After: 2" is 2 * 10 ms here.
    timeouts.RetryWaits.BaseMs = 5;
    timeouts.RetryWaits.MsPerRetryAfterSecond = 10;
    client = std::make_unique<THttpClient>(*loop, 0, sandbox.Path(), observer, reporter, 0, false, 0, timeouts);
  }
  // Starts `entry` and runs the loop until its end is reported.
  void Download(const base::TQueueEntry& entry) {
    const int before = observer.finished + observer.failed;
    client->SetState(TClientState::Assigned);
    client->StartDownload(entry);
    ASSERT_TRUE(loop->RunUntil([&] { return observer.finished + observer.failed > before; }, 10000));
    loop->RunUntil([] { return false; }, 20);
  }
  // An entry whose earlier transfer left `partial` in its ".$$$" file and
  // recorded `resume` (TempPath filled in here).
  base::TQueueEntry Partial(const std::string& name, const std::string& partial, base::TResumeState resume) {
    sandbox.WriteFile(SiteName() + name + ".$$$", partial);
    base::TQueueEntry entry = testsupport::Request(name + "," + server.Url("/" + name));
    resume.TempPath = SiteFolder() + name + ".$$$";
    entry.Resume = resume;
    return entry;
  }
  std::string Served(const std::string& name) { return testsupport::Sandbox::ReadFile(SiteFolder() + name); }

  testsupport::RecordingObserver observer{*loop};
  Reporter reporter{observer};
  std::unique_ptr<THttpClient> client;
};

TEST_F(ResumeTest, APartialFileIsContinuedOrStartedAgainAsTheServerAnswers) {
  const std::string body = PatternBytes(300000, 1);
  const std::string date = "Tue, 01 Dec 2026 10:00:00 GMT";
  const std::size_t have = 200000;
  struct Case {
    const char* name;
    ServedFile file;
    std::string partial;         // on disk before
    base::TResumeState resume;   // recorded with the entry
    std::string range;           // the first request's Range ("" : none)
    std::string ifRange;         // its If-Range
    std::size_t requests;
  };
  const std::string changed = PatternBytes(300000, 2);
  const std::vector<Case> cases = {
      {"etag", {body, "\"v1\"", date, true}, body.substr(0, have), {{}, "\"v1\"", date, 300000},
       "bytes=200000-", "\"v1\"", 1},
      {"date", {body, "", date, true}, body.substr(0, have), {{}, "", date, 300000}, "bytes=200000-", date, 1},
      // A weak tag may not be sent in If-Range: the date stands in.
      {"weak", {body, "W/\"w\"", date, true}, body.substr(0, have), {{}, "W/\"w\"", date, 300000},
       "bytes=200000-", date, 1},
      // Without a validator the last 64 KiB are fetched again and compared.
      {"tail", {body, "", "", true}, body.substr(0, have), {}, "bytes=134464-", "", 1},
      {"short-tail", {body, "", "", true}, body.substr(0, 1000), {}, "bytes=0-", "", 1},
      // The tail differs: this is another file now, fetched from its start.
      {"tail-differs", {body, "", "", true}, changed.substr(0, have), {}, "bytes=134464-", "", 2},
      // The server ignores ranges: its whole answer replaces the part.
      {"no-ranges", {body, "\"v1\"", "", false}, body.substr(0, have), {{}, "\"v1\"", "", 300000},
       "bytes=200000-", "\"v1\"", 1},
      // The file changed since: If-Range is answered with the whole new one.
      {"changed", {body, "\"v2\"", "", true}, changed.substr(0, have), {{}, "\"v1\"", "", 300000},
       "bytes=200000-", "\"v1\"", 1},
      // Everything is there already: 416 for a length equal to the file's.
      {"complete", {body, "\"v1\"", "", true}, body, {{}, "\"v1\"", "", 300000}, "bytes=300000-", "\"v1\"", 1},
      // The file is shorter now than what is on disk, its start unchanged:
      // the tail compares equal, but the length gives it away.
      {"shorter-now", {body.substr(0, 50000), "", "", true}, body.substr(0, 100000), {}, "bytes=34464-", "", 2},
      // A server whose tag did not change with the file (so If-Range does not
      // help): the total differs from the one recorded.
      {"same-tag-other-length", {changed.substr(0, 250000), "\"v1\"", "", true}, body.substr(0, have),
       {{}, "\"v1\"", "", 300000}, "bytes=200000-", "\"v1\"", 2},
      // 416 for another length: not the file begun, fetched whole.
      {"longer-than-served", {body, "\"v1\"", "", true}, body + "xyz", {{}, "\"v1\"", "", 300003},
       "bytes=300003-", "\"v1\"", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string name = std::string(c.name) + ".mp4";
    std::mutex lock;
    std::vector<RecordedRequest> seen;
    const ServedFile file = c.file;
    server.SetHandler([&, file](const RecordedRequest& r) {
      std::lock_guard<std::mutex> hold(lock);
      seen.push_back(r);
      return file.Answer(r);
    });
    observer.errors.clear();
    Download(Partial(name, c.partial, c.resume));
    EXPECT_EQ(observer.lines.back(), "status 0 Finished") << (observer.errors.empty() ? "" : observer.errors[0]);
    EXPECT_TRUE(observer.errors.empty()) << observer.errors[0];
    EXPECT_TRUE(Served(name) == c.file.body);
    EXPECT_FALSE(testsupport::Sandbox::Exists(SiteFolder() + name + ".$$$"));
    std::lock_guard<std::mutex> hold(lock);
    ASSERT_EQ(seen.size(), c.requests);
    EXPECT_EQ(seen[0].Header("Range"), c.range);
    EXPECT_EQ(seen[0].Header("If-Range"), c.ifRange);
    EXPECT_EQ(seen[0].HasHeader("If-Range"), !c.ifRange.empty());
    if (c.requests > 1) {
      EXPECT_FALSE(seen[1].HasHeader("Range"));
    }
  }
}

TEST_F(ResumeTest, ProgressCountsThePartAlreadyThere) {
  const std::string body = PatternBytes(100000, 3);
  server.SetHandler([&](const RecordedRequest& r) { return ServedFile{body, "\"e\"", "", true}.Answer(r); });
  Download(Partial("half.mp4", body.substr(0, 50000), {{}, "\"e\"", "", 100000}));
  const auto progress = observer.With("progress 0");
  ASSERT_FALSE(progress.empty());
  const int percent = std::stoi(progress.front().substr(std::string("progress 0 ").size()));
  EXPECT_GE(percent, 50) << progress.front();
  EXPECT_EQ(progress.back(), "progress 0 100% of 0.10 MB");
}

TEST_F(ResumeTest, ABodyCutAtAnyPointIsRetriedFromWhereItStopped) {
  // The first answer is cut after `cut` bytes; the retry asks for the rest,
  // and the file is whole whatever the point.
  const std::string body = "0123456789abcdefghij";
  client->SetRetries(1);
  for (std::size_t cut = 0; cut < body.size(); ++cut) {
    SCOPED_TRACE(cut);
    const std::string name = "cut" + std::to_string(cut) + ".mp4";
    std::mutex lock;
    std::vector<RecordedRequest> seen;
    const ServedFile file{body, "\"c\"", "", true};
    server.SetHandler([&](const RecordedRequest& r) {
      std::lock_guard<std::mutex> hold(lock);
      seen.push_back(r);
      if (seen.size() == 1)
        return Reply::Bytes("HTTP/1.0 200 OK\r\nETag: \"c\"\r\nContent-Length: 20\r\n\r\n" + body.substr(0, cut)).Close();
      return file.Answer(r);
    });
    observer.errors.clear();
    Download(testsupport::Request(name + "," + server.Url("/" + name)));
    EXPECT_EQ(observer.lines.back(), "status 0 Finished");
    EXPECT_EQ(Served(name), body);
    EXPECT_EQ(observer.errors, std::vector<std::string>{"Error: Incomplete download, retrying (1 of 1) - " +
                                                        server.Url("/" + name)});
    std::lock_guard<std::mutex> hold(lock);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[1].Header("Range"), cut == 0 ? "" : "bytes=" + std::to_string(cut) + "-");
  }
}

TEST_F(ResumeTest, PassingFailuresAreRetriedAndTheLastLineSaysTheRetriesAreSpent) {
  const std::string address = server.Url("/busy.mp4");
  {  // 503 with Retry-After, then the file: the server's wait is honoured.
    client->SetRetries(3);
    std::vector<std::chrono::steady_clock::time_point> at;
    std::mutex lock;
    server.SetHandler([&](const RecordedRequest&) {
      std::lock_guard<std::mutex> hold(lock);
      at.push_back(std::chrono::steady_clock::now());
      if (at.size() == 1)
        return Reply::Response("HTTP/1.0 503 Service Unavailable", {"Retry-After: 8", "Content-Length: 4"}, "busy");
      return Reply::Ok("clip");
    });
    Download(testsupport::Request("busy.mp4," + address));
    EXPECT_EQ(observer.lines.back(), "status 0 Finished");
    EXPECT_EQ(Served("busy.mp4"), "clip");
    EXPECT_EQ(observer.errors,
              std::vector<std::string>{"Error: HTTP 503 Service Unavailable, retrying (1 of 3) - " + address});
    std::lock_guard<std::mutex> hold(lock);
    ASSERT_EQ(at.size(), 2u);
    EXPECT_GE(at[1] - at[0], std::chrono::milliseconds(80));  // 8 s as 8 x 10 ms
  }
  {  // Every try fails: each failure has its line, the last says so.
    observer.errors.clear();
    client->SetRetries(2);
    server.SetHandler([](const RecordedRequest&) {
      return Reply::Response("HTTP/1.0 500 Internal Server Error", {"Content-Length: 0"}, "");
    });
    Download(testsupport::Request("down.mp4," + server.Url("/down.mp4")));
    EXPECT_EQ(observer.lines.back(), "status 0 Failed");
    const std::string down = server.Url("/down.mp4");
    EXPECT_EQ(observer.errors, (std::vector<std::string>{
                                   "Error: HTTP 500 Internal Server Error, retrying (1 of 2) - " + down,
                                   "Error: HTTP 500 Internal Server Error, retrying (2 of 2) - " + down,
                                   "Error: HTTP 500 Internal Server Error, retries spent (2) - " + down,
                               }));
    EXPECT_TRUE(client->FailureKeepsEntry());
    EXPECT_FALSE(testsupport::Sandbox::Exists(SiteFolder() + "down.mp4.$$$"));
  }
  {  // 404 fails the same way every time: no retry, nothing kept.
    observer.errors.clear();
    const std::size_t before = server.RequestCount();
    server.SetHandler([](const RecordedRequest&) {
      return Reply::Response("HTTP/1.0 404 Not Found", {"Content-Length: 0"}, "");
    });
    Download(testsupport::Request("gone.mp4," + server.Url("/gone.mp4")));
    EXPECT_EQ(server.RequestCount() - before, 1u);
    EXPECT_EQ(observer.errors, std::vector<std::string>{"Error: HTTP 404 Not Found - " + server.Url("/gone.mp4")});
    EXPECT_FALSE(client->FailureKeepsEntry());
  }
  {  // A refused connection is retried.
    observer.errors.clear();
    client->SetRetries(1);
    const std::string closed = "http://127.0.0.1:1/x.mp4";
    Download(testsupport::Request("x.mp4," + closed));
    ASSERT_EQ(observer.errors.size(), 2u);
    EXPECT_NE(observer.errors[0].find(", retrying (1 of 1) - " + closed), std::string::npos) << observer.errors[0];
    EXPECT_NE(observer.errors[1].find(", retries spent (1) - " + closed), std::string::npos) << observer.errors[1];
    EXPECT_TRUE(client->FailureKeepsEntry());
  }
}

TEST_F(ResumeTest, AStalledTransferIsRetriedAndResumed) {
  TClientTimeouts timeouts;
  timeouts.StallMs = 100;
  timeouts.RetryWaits.BaseMs = 5;
  client = std::make_unique<THttpClient>(*loop, 0, sandbox.Path(), observer, reporter, 0, false, 0, timeouts);
  client->SetRetries(1);
  const std::string body = PatternBytes(5000, 4);
  std::mutex lock;
  std::vector<RecordedRequest> seen;
  server.SetHandler([&](const RecordedRequest& r) {
    std::lock_guard<std::mutex> hold(lock);
    seen.push_back(r);
    if (seen.size() == 1)
      return Reply::Bytes("HTTP/1.0 200 OK\r\nETag: \"s\"\r\nContent-Length: 5000\r\n\r\n" + body.substr(0, 3000)).Stall();
    return ServedFile{body, "\"s\"", "", true}.Answer(r);
  });
  Download(testsupport::Request("slow.mp4," + server.Url("/slow.mp4")));
  EXPECT_EQ(observer.lines.back(), "status 0 Finished");
  EXPECT_TRUE(Served("slow.mp4") == body);
  EXPECT_EQ(observer.errors, std::vector<std::string>{"Error: Timed out, no data for 0.1 s, retrying (1 of 1) - " +
                                                      server.Url("/slow.mp4")});
  std::lock_guard<std::mutex> hold(lock);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[1].Header("Range"), "bytes=3000-");
  EXPECT_EQ(seen[1].Header("If-Range"), "\"s\"");
}

TEST_F(ResumeTest, AnUnrecordedPartialFileIsContinuedOnlyWhenAskedTo) {
  const std::string body = PatternBytes(70000, 5);
  server.SetHandler([&](const RecordedRequest& r) { return ServedFile{body, "", "", true}.Answer(r); });
  // Left by an earlier run (velmora-get killed, no record): checked by its
  // tail and continued.
  client->SetResumeUnrecorded(true);
  sandbox.WriteFile(SiteName() + "left.mp4.$$$", body.substr(0, 65536 + 100));
  Download(testsupport::Request("left.mp4," + server.Url("/left.mp4")));
  EXPECT_TRUE(Served("left.mp4") == body);
  EXPECT_EQ(server.Requests().back().Header("Range"), "bytes=100-");
  // Without being asked, the same file is fetched whole.
  client->SetResumeUnrecorded(false);
  sandbox.WriteFile(SiteName() + "again.mp4.$$$", "garbage that is not the file");
  Download(testsupport::Request("again.mp4," + server.Url("/again.mp4")));
  EXPECT_TRUE(Served("again.mp4") == body);
  EXPECT_FALSE(server.Requests().back().HasHeader("Range"));
}

TEST_F(ResumeTest, AnAnswerWithoutABodyIsAnEmptyDocumentNotTheOldPart) {
  server.SetHandler([](const RecordedRequest&) { return testsupport::Reply::Response("HTTP/1.0 204 No Content", {}, ""); });
  Download(Partial("empty.mp4", "old bytes of another answer", {{}, "\"e\"", "", 27}));
  EXPECT_EQ(observer.lines.back(), "status 0 Finished");
  EXPECT_EQ(Served("empty.mp4"), "");
}

}  // namespace
}  // namespace download
