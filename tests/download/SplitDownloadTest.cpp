// One file over several connections, against the scriptable test server:
// the parts are asked for as ranges from connections of their own, a part
// that fails is retried alone, a changed file starts again over one
// connection, a stopped transfer is resumed part by part, and every finished
// file is compared byte for byte with the server's.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <numeric>
#include <set>

#include "download/HttpClient.h"
#include "support/ForwardingReporter.h"
#include "support/PatternBytes.h"
#include "support/QueueEntries.h"
#include "support/RangedFile.h"
#include "support/RecordingObserver.h"
#include "support/ServerTest.h"
#include "support/TestCertificates.h"

namespace download {
namespace {

using testsupport::PatternBytes;
using testsupport::RangedFile;
using testsupport::RecordedRequest;
using testsupport::Reply;

using Reporter = testsupport::ForwardingReporter;

constexpr std::size_t kFileSize = 3 * 1024 * 1024 + 12345;

// The first byte a request's Range asks for; -1 without one.
long long RangeStart(const RecordedRequest& r) {
  const std::string range = r.Header("Range");
  return range.rfind("bytes=", 0) == 0 ? std::stoll(range.substr(6)) : -1;
}

class SplitDownloadTest : public testsupport::ServerTest {
 protected:
  SplitDownloadTest() { client = MakeClient(); }

  std::unique_ptr<THttpClient> MakeClient(int stallMs = 30000) {
    TClientTimeouts timeouts;
    timeouts.StallMs = stallMs;
    timeouts.RetryWaits.BaseMs = 5;
    timeouts.RetryWaits.MsPerRetryAfterSecond = 10;
    auto made = std::make_unique<THttpClient>(*loop, 0, sandbox.Path(), observer, reporter, 0, false, 0, timeouts);
    // Small files split, and a finished connection takes any half worth
    // a few fragments.
    made->SetSplitThreshold(1024 * 1024);
    made->SetLeastTakenPart(64 * 1024);
    made->SetConnectionsPerFile(4);
    made->SetRetries(2);
    return made;
  }

  // Serves `file` to every request, recording them; `vary` may change the
  // answer of a request (the file as copied for it, and the request).
  void Serve(const RangedFile& file,
             std::function<Reply(const RangedFile&, const RecordedRequest&, std::size_t)> vary = {}) {
    served = file;
    server.SetHandler([this, vary](const RecordedRequest& r) {
      std::size_t number;
      {
        std::lock_guard<std::mutex> hold(lock);
        seen.push_back(r);
        number = seen.size();
      }
      if (vary) return vary(served, r, number);
      return served.Answer(r, &bodyBytes);
    });
  }

  void Download(THttpClient& slot, const base::TQueueEntry& entry) {
    const int before = observer.finished + observer.failed;
    slot.SetState(TClientState::Assigned);
    slot.StartDownload(entry);
    ASSERT_TRUE(loop->RunUntil([&] { return observer.finished + observer.failed > before; }, 20000));
    loop->RunUntil([] { return false; }, 20);
    EXPECT_EQ(observer.finished + observer.failed, before + 1);  // exactly one end
  }
  base::TQueueEntry Entry(const std::string& name) { return testsupport::Request(name + "," + server.Url("/" + name)); }
  std::string Stored(const std::string& name) { return testsupport::Sandbox::ReadFile(SiteFolder() + name); }
  std::vector<RecordedRequest> Seen() {
    std::lock_guard<std::mutex> hold(lock);
    return seen;
  }
  std::set<int> RangedConnections() {
    std::set<int> connections;
    for (const RecordedRequest& r : Seen())
      if (r.HasHeader("Range")) connections.insert(r.connection);
    return connections;
  }

  testsupport::RecordingObserver observer{*loop};
  Reporter reporter{observer};
  std::unique_ptr<THttpClient> client;
  std::mutex lock;
  std::vector<RecordedRequest> seen;
  RangedFile served;
  std::atomic<std::size_t> bodyBytes{0};
};

TEST_F(SplitDownloadTest, AFileIsFetchedInPartsAndFastPartsTakeOverTheSlowOne) {
  const std::string body = PatternBytes(kFileSize, 11);
  RangedFile file{body, "\"s1\"", "", true, 64 * 1024, 1};
  file.announceRanges = true;
  // The first connection (the whole-file answer) crawls; the others run.
  Serve(file, [this](const RangedFile& f, const RecordedRequest& r, std::size_t) {
    RangedFile copy = f;
    if (RangeStart(r) < 0) {
      copy.pieceSize = 16 * 1024;
      copy.pieceDelayMs = 15;
    }
    return copy.Answer(r, &bodyBytes);
  });
  Download(*client, Entry("big.mp4"));
  EXPECT_EQ(observer.lines.back(), "status 0 Finished") << (observer.errors.empty() ? "" : observer.errors[0]);
  EXPECT_TRUE(Stored("big.mp4") == body);
  EXPECT_TRUE(observer.errors.empty()) << observer.errors[0];
  EXPECT_TRUE(client->WasSplit());
  EXPECT_GE(RangedConnections().size(), 3u);
  // More ranged requests than the first cut made: halves were taken over,
  // and every one asked for a closed range of the same file.
  const auto requests = Seen();
  EXPECT_GT(requests.size(), 4u);
  for (const RecordedRequest& r : requests) {
    if (!r.HasHeader("Range")) continue;
    EXPECT_NE(r.Header("Range").back(), '-') << r.Header("Range");
    EXPECT_EQ(r.Header("If-Range"), "\"s1\"");
  }
  // One transfer to the observer: progress ends at the whole file.
  const auto progress = observer.With("progress 0");
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(progress.back().rfind("progress 0 100% of", 0), 0u) << progress.back();
  EXPECT_EQ(observer.With("status 0 Transferring").size(), 1u);
  EXPECT_FALSE(testsupport::Sandbox::Exists(SiteFolder() + "big.mp4.$$$"));
}

// Every further connection reaches the server as the slot's own does: the
// transport's configuration copied, and what the program added through the
// slot transport's events added again by the connection setup.
TEST_F(SplitDownloadTest, FurtherConnectionsAreConfiguredAsTheSlotsOwn) {
  const std::string body = PatternBytes(kFileSize, 19);
  RangedFile file{body, "\"c\"", "", true};
  file.announceRanges = true;
  Serve(file);
  const auto addField = [](net::THttpTransport& http) {
    auto before = std::move(http.OnBeforeHeaderSend);
    http.OnBeforeHeaderSend = [before](net::THttpTransport& sender, const std::string& method,
                                       std::vector<std::string>& lines) {
      if (before) before(sender, method, lines);
      lines.push_back("X-Added: yes");
    };
  };
  addField(client->Http());
  int setups = 0;
  client->SetConnectionSetup([&](net::THttpTransport& http) -> std::shared_ptr<void> {
    ++setups;
    addField(http);
    return nullptr;
  });
  // The browser's session, as an entry from the browser takes it.
  client->SetBrowserSession("Agent/7", [](const std::string& address, const std::string&) {
    return address.find("/configured.mp4") != std::string::npos ? std::string("k=v") : std::string();
  });
  client->Http().RequestVer = "1.1";
  base::TQueueEntry entry = Entry("configured.mp4");
  entry.Referer = "http://page.example/watch";
  entry.BrowserSession = true;
  Download(*client, entry);
  EXPECT_EQ(observer.lines.back(), "status 0 Finished");
  EXPECT_TRUE(Stored("configured.mp4") == body);
  EXPECT_EQ(setups, 3);
  const auto requests = Seen();
  ASSERT_GE(requests.size(), 4u);
  for (const RecordedRequest& r : requests) {
    SCOPED_TRACE(r.requestLine);
    EXPECT_EQ(r.requestLine.substr(r.requestLine.size() - 8), "HTTP/1.1");
    EXPECT_EQ(r.Header("User-Agent"), "Agent/7");
    EXPECT_EQ(r.Header("Cookie"), "k=v");
    EXPECT_EQ(r.Header("Referer"), "http://page.example/");  // another origin: only its own
    EXPECT_EQ(r.Header("X-Added"), "yes");
  }
}

// Over https each further connection trusts the authority the slot's
// transport was told to trust (the system's store does not know it).
TEST_F(SplitDownloadTest, OverHttpsEveryConnectionTrustsWhatTheSlotTrusts) {
  sandbox.WriteFile("certs/.keep", "");
  const testsupport::TestCertificates certs(sandbox.Path() + "certs/");
  server.EnableTls(certs.local);
  const std::string body = PatternBytes(kFileSize, 20);
  RangedFile file{body, "\"h\"", "", true};
  file.announceRanges = true;
  Serve(file);
  client->Http().TlsCaFile = certs.caFile;
  Download(*client, Entry("secure.mp4"));
  EXPECT_EQ(observer.lines.back(), "status 0 Finished") << (observer.errors.empty() ? "" : observer.errors[0]);
  EXPECT_TRUE(Stored("secure.mp4") == body);
  EXPECT_TRUE(client->WasSplit());
  EXPECT_GE(RangedConnections().size(), 3u);
  EXPECT_EQ(server.TlsHandshakeFailures(), 0);
}

TEST_F(SplitDownloadTest, AFailingPartIsRetriedAloneFromWhatItWrote) {
  const std::string body = PatternBytes(kFileSize, 12);
  struct Case {
    const char* name;
    bool cut;  // else a 503
  };
  for (const Case& c : {Case{"cut", true}, Case{"busy", false}}) {
    SCOPED_TRACE(c.name);
    {
      std::lock_guard<std::mutex> hold(lock);
      seen.clear();
    }
    observer.errors.clear();
    const std::string name = std::string(c.name) + ".mp4";
    RangedFile file{body, "\"p\"", "", true};
    file.announceRanges = true;
    std::atomic<long long> failedFrom{-1};
    std::atomic<long long> failedLength{0};
    Serve(file, [&, cut = c.cut](const RangedFile& f, const RecordedRequest& r, std::size_t) {
      const long long from = RangeStart(r);
      long long expected = -1;
      // The first request for the last part fails once.
      if (from > static_cast<long long>(body.size() / 2) && failedFrom.compare_exchange_strong(expected, from)) {
        const std::string range = r.Header("Range");
        failedLength = std::stoll(range.substr(range.find('-') + 1)) - from + 1;
        if (!cut)
          return Reply::Response("HTTP/1.0 503 Service Unavailable", {"Retry-After: 1", "Content-Length: 4"}, "busy");
        std::string bytes;
        const Reply whole = f.Answer(r);
        for (const Reply::Step& step : whole.Steps()) bytes += step.bytes;
        return Reply::Bytes(bytes.substr(0, bytes.size() - 100000)).Close();
      }
      return f.Answer(r);
    });
    // No halves taken, so that the failing part keeps its end.
    client->SetLeastTakenPart(std::int64_t{1} << 40);
    Download(*client, Entry(name));
    EXPECT_EQ(observer.lines.back(), "status 0 Finished") << (observer.errors.empty() ? "" : observer.errors.back());
    EXPECT_TRUE(Stored(name) == body);
    ASSERT_EQ(observer.errors.size(), 1u);
    EXPECT_NE(observer.errors[0].find("retrying (1 of 2)"), std::string::npos) << observer.errors[0];
    // The failed part alone was asked again, from where it stopped; the
    // file was not started again.
    const long long retryFrom = c.cut ? failedFrom + failedLength - 100000 : failedFrom.load();
    std::size_t fromStart = 0;
    std::size_t retries = 0;
    bool failedSeen = false;
    for (const RecordedRequest& r : Seen()) {
      if (!r.HasHeader("Range")) ++fromStart;
      if (RangeStart(r) != retryFrom) continue;
      if (failedSeen || c.cut) ++retries;
      failedSeen = true;
    }
    EXPECT_EQ(fromStart, 1u);
    EXPECT_EQ(retries, 1u);
  }
}

TEST_F(SplitDownloadTest, APartThatStallsIsRetriedAloneAndSpentRetriesFailTheTransferKeepingItsParts) {
  const std::string body = PatternBytes(kFileSize, 18);
  RangedFile file{body, "\"t\"", "", true};
  file.announceRanges = true;
  const long long lastPart = static_cast<long long>(body.size()) * 3 / 4;
  struct Case {
    const char* name;
    int failures;  // how often the last part's request stalls
    bool finished;
  };
  for (const Case& c : {Case{"stalls-once", 1, true}, Case{"stalls-always", 100, false}}) {
    SCOPED_TRACE(c.name);
    observer.errors.clear();
    std::atomic<int> stalled{0};
    Serve(file, [&, failures = c.failures](const RangedFile& f, const RecordedRequest& r, std::size_t) {
      if (RangeStart(r) >= lastPart && stalled++ < failures) {
        // A header and a little of the body, then nothing.
        std::string bytes;
        const Reply whole = f.Answer(r);
        for (const Reply::Step& step : whole.Steps()) bytes += step.bytes;
        return Reply::Bytes(bytes.substr(0, bytes.size() - (body.size() - lastPart) + 1000)).Stall();
      }
      return f.Answer(r);
    });
    // A short stall time-out for this slot alone; the other parts run on.
    auto slot = MakeClient(300);
    slot->SetRetries(1);
    slot->SetLeastTakenPart(std::int64_t{1} << 40);
    const std::string name = std::string(c.name) + ".mp4";
    Download(*slot, Entry(name));
    ASSERT_FALSE(observer.errors.empty());
    EXPECT_NE(observer.errors[0].find("Timed out"), std::string::npos) << observer.errors[0];
    EXPECT_NE(observer.errors[0].find("retrying (1 of 1)"), std::string::npos) << observer.errors[0];
    if (c.finished) {
      EXPECT_EQ(observer.lines.back(), "status 0 Finished");
      EXPECT_TRUE(Stored(name) == body);
      continue;
    }
    // Its retries spent, the transfer fails; the ".$$$" file stays with the
    // part still missing recorded, the others written.
    EXPECT_EQ(observer.lines.back(), "status 0 Failed");
    EXPECT_NE(observer.errors.back().find("retries spent"), std::string::npos) << observer.errors.back();
    EXPECT_TRUE(slot->FailureKeepsEntry());
    const base::TResumeState& resume = slot->CurrentEntry().Resume;
    ASSERT_EQ(resume.Parts.size(), 1u);
    EXPECT_EQ(resume.Parts[0].Next, lastPart + 1000);
    EXPECT_EQ(resume.Parts[0].End, static_cast<std::int64_t>(body.size()));
    const std::string partial = testsupport::Sandbox::ReadFile(resume.TempPath);
    EXPECT_TRUE(partial == body.substr(0, static_cast<std::size_t>(lastPart + 1000)));
  }
}

TEST_F(SplitDownloadTest, OneConnectionWhereSplittingIsNotWorthItOrNotPossible) {
  const std::string big = PatternBytes(kFileSize, 13);
  struct Case {
    const char* name;
    RangedFile file;
    bool announce;
    int connections;
  };
  const std::vector<Case> cases = {
      // No Accept-Ranges, a 200: the server may not take ranges.
      {"no-ranges", {big, "\"n\"", "", false}, false, 4},
      {"ranges-not-announced", {big, "\"n\"", "", true}, false, 4},
      {"below-threshold", {big.substr(0, 1000000), "\"n\"", "", true}, true, 4},
      {"one-connection", {big, "\"n\"", "", true}, true, 1},
      // Nothing to send in If-Range: the parts could not be tied to the file.
      {"no-validator", {big, "", "", true}, true, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto slot = MakeClient();
    slot->SetConnectionsPerFile(c.connections);
    RangedFile file = c.file;
    file.announceRanges = c.announce;
    const int connectionsBefore = server.ConnectionCount();
    const std::size_t requestsBefore = server.RequestCount();
    Serve(file);
    const std::string name = std::string(c.name) + ".mp4";
    Download(*slot, Entry(name));
    EXPECT_EQ(observer.lines.back(), "status 0 Finished");
    EXPECT_TRUE(Stored(name) == file.body);
    EXPECT_FALSE(slot->WasSplit());
    EXPECT_EQ(server.ConnectionCount() - connectionsBefore, 1);
    EXPECT_EQ(server.RequestCount() - requestsBefore, 1u);
  }
}

TEST_F(SplitDownloadTest, AFileThatChangedUnderThePartsStartsOverOnOneConnection) {
  const std::string oldBody = PatternBytes(kFileSize, 14);
  const std::string newBody = PatternBytes(kFileSize, 15);
  const std::string date1 = "Tue, 01 Dec 2026 10:00:00 GMT";
  const std::string date2 = "Wed, 02 Dec 2026 10:00:00 GMT";
  struct Case {
    const char* name;
    bool byDate;         // the server names its file by Last-Modified, not by ETag
    bool ignoreIfRange;  // a 206 of the new file with its other validator; else a 200
  };
  for (const Case& c : {Case{"answered-200", false, false}, Case{"other-etag", false, true},
                        Case{"other-date", true, true}}) {
    SCOPED_TRACE(c.name);
    {
      std::lock_guard<std::mutex> hold(lock);
      seen.clear();
    }
    observer.errors.clear();
    RangedFile before{oldBody, c.byDate ? "" : "\"v1\"", c.byDate ? date1 : "", true, 32 * 1024, 10};
    before.announceRanges = true;
    RangedFile after{newBody, c.byDate ? "" : "\"v2\"", c.byDate ? date2 : "", true};
    after.announceRanges = true;
    after.ignoreIfRange = c.ignoreIfRange;
    // The first answer is the old file, slowly; the file changes at once.
    Serve(before, [&](const RangedFile&, const RecordedRequest& r, std::size_t number) {
      return number == 1 ? before.Answer(r) : after.Answer(r);
    });
    const std::string name = std::string(c.name) + ".mp4";
    Download(*client, Entry(name));
    EXPECT_EQ(observer.lines.back(), "status 0 Finished") << (observer.errors.empty() ? "" : observer.errors[0]);
    EXPECT_TRUE(Stored(name) == newBody);
    // The fresh start is one request without a range; nothing was split
    // after it.
    std::size_t whole = 0;
    for (const RecordedRequest& r : Seen()) whole += r.HasHeader("Range") ? 0 : 1;
    EXPECT_EQ(whole, 2u);
    EXPECT_FALSE(client->WasSplit());
  }
}

TEST_F(SplitDownloadTest, AStoppedTransferResumesEachPartAndFetchesNothingTwice) {
  const std::string body = PatternBytes(kFileSize, 16);
  // How the next run learns of the parts: from the entry's record, from the
  // file alone when the record was made before the split, or from the file
  // when nothing was recorded and unrecorded files are continued.
  enum class Told { Record, RecordBeforeSplit, FileOnly };
  const struct Case {
    const char* name;
    Told told;
  } cases[] = {
      {"record", Told::Record}, {"record-before-split", Told::RecordBeforeSplit}, {"file-only", Told::FileOnly}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    {
      std::lock_guard<std::mutex> hold(lock);
      seen.clear();
    }
    observer.errors.clear();
    RangedFile slow{body, "\"r\"", "", true, 16 * 1024, 10};
    slow.announceRanges = true;
    Serve(slow);
    const std::string name = std::string(c.name) + ".mp4";
    auto first = MakeClient();
    first->SetState(TClientState::Assigned);
    first->StartDownload(Entry(name));
    // Stopped once every part has written something.
    ASSERT_TRUE(loop->RunUntil(
        [&] {
          const auto& parts = first->CurrentEntry().Resume.Parts;
          return parts.size() == 4 && std::all_of(parts.begin(), parts.end(), [](const base::TResumePart& p) {
                   return p.Next > p.Begin;
                 });
        },
        20000));
    first->AbortDownload();
    base::TQueueEntry recorded = first->CurrentEntry();
    const std::string temp = SiteFolder() + name + ".$$$";
    ASSERT_TRUE(testsupport::Sandbox::Exists(temp));
    ASSERT_EQ(recorded.Resume.TempPath, temp);
    ASSERT_EQ(recorded.Resume.Parts.size(), 4u);
    // What the record calls written is the server's bytes.
    const std::string partial = testsupport::Sandbox::ReadFile(temp);
    std::int64_t missing = 0;
    std::int64_t at = 0;
    for (const base::TResumePart& part : recorded.Resume.Parts) {
      ASSERT_LE(part.Next, static_cast<std::int64_t>(partial.size()));
      EXPECT_TRUE(partial.substr(at, part.Next - at) == body.substr(at, part.Next - at)) << part.Begin;
      missing += part.End - part.Next;
      at = part.End;
    }
    const std::vector<base::TResumePart> parts = recorded.Resume.Parts;
    loop->RunUntil([] { return false; }, 50);

    // A new slot, a fast server: each part is asked for from where it stopped.
    {
      std::lock_guard<std::mutex> hold(lock);
      seen.clear();
    }
    RangedFile fast = slow;
    fast.pieceSize = 0;
    bodyBytes = 0;
    Serve(fast);
    auto next = MakeClient();
    // No halves taken: a part's answer the server counted whole is then what
    // the part needed.
    next->SetLeastTakenPart(std::int64_t{1} << 40);
    if (c.told == Told::RecordBeforeSplit) recorded.Resume.Parts.clear();
    if (c.told == Told::FileOnly) {
      recorded.Resume = {};
      next->SetResumeUnrecorded(true);
    }
    Download(*next, recorded);
    EXPECT_EQ(observer.lines.back(), "status 0 Finished") << (observer.errors.empty() ? "" : observer.errors[0]);
    EXPECT_TRUE(Stored(name) == body);
    EXPECT_EQ(bodyBytes.load(), static_cast<std::size_t>(missing));
    std::set<long long> asked;
    for (const RecordedRequest& r : Seen()) {
      EXPECT_EQ(r.Header("If-Range"), "\"r\"");
      asked.insert(RangeStart(r));
    }
    for (const base::TResumePart& part : parts) EXPECT_EQ(asked.count(part.Next), 1u) << part.Next;
  }
}

TEST_F(SplitDownloadTest, RecordedPartsThatDoNotFitTheFileStartItAgain) {
  const std::string body = PatternBytes(kFileSize, 17);
  RangedFile file{body, "\"f\"", "", true};
  file.announceRanges = true;
  const std::int64_t total = static_cast<std::int64_t>(body.size());
  struct Case {
    const char* name;
    std::size_t onDisk;
    std::vector<base::TResumePart> parts;
    std::int64_t total;
  };
  const std::vector<Case> cases = {
      // The record calls bytes written that the file does not hold.
      {"file-too-short", 1000, {{0, 500000, 1500000}, {1500000, 2000000, total}}, total},
      // Parts of a file of another length than the server's.
      {"other-length", 1000, {{0, 1000, total + 10}}, total + 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    {
      std::lock_guard<std::mutex> hold(lock);
      seen.clear();
    }
    Serve(file);
    const std::string name = std::string(c.name) + ".mp4";
    sandbox.WriteFile(SiteName() + name + ".$$$", PatternBytes(c.onDisk, 99));
    base::TQueueEntry entry = Entry(name);
    entry.Resume = base::TResumeState{SiteFolder() + name + ".$$$", "\"f\"", "", c.total, c.parts};
    Download(*client, entry);
    EXPECT_EQ(observer.lines.back(), "status 0 Finished");
    EXPECT_TRUE(Stored(name) == body);
  }
}

}  // namespace
}  // namespace download
