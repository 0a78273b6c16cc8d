// The download client against the scriptable test server: where files go,
// the duplicate policies, time-outs, aborts, https, and the end of every
// transfer being reported exactly once and truthfully.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>

#include <csignal>
#include <filesystem>
#include <set>

#include "download/HttpClient.h"
#include "support/ForwardingReporter.h"
#include "support/QueueEntries.h"
#include "support/RecordingObserver.h"
#include "support/ServerTest.h"
#include "support/TestCertificates.h"

using namespace download;
using testsupport::Reply;

namespace {

using Reporter = testsupport::ForwardingReporter;

class DownloadClientTest : public testsupport::ServerTest {
 protected:
  std::unique_ptr<THttpClient> MakeClient(TDuplicatePolicy policy = TDuplicatePolicy::RenameNewFile,
                                          int stallMs = 30000) {
    return std::make_unique<THttpClient>(*loop, 0, sandbox.Path(), observer, reporter,
                                         static_cast<std::uint8_t>(policy), true, 10, TClientTimeouts{stallMs, {}});
  }
  // Starts `entry` and runs the loop until its end is reported.
  void Download(THttpClient& client, const std::string& entry, int limitMs = 5000) {
    const int before = observer.finished + observer.failed;
    client.SetState(TClientState::Assigned);
    client.StartDownload(testsupport::Request(entry));
    ASSERT_TRUE(loop->RunUntil([&] { return observer.finished + observer.failed > before; }, limitMs));
    // Anything still posted by the transport must not report a second end.
    loop->RunUntil([] { return false; }, 30);
  }

  testsupport::RecordingObserver observer{*loop};
  Reporter reporter{observer};
};

TEST_F(DownloadClientTest, WritesTempFileUnderSiteFolderAndRenamesItAtTheEnd) {
  const std::string body(100000, 'v');
  // Half the body, then a pause in which the ".$$$" file can be seen.
  server.AddReply(Reply::Bytes("HTTP/1.0 200 OK\r\nContent-Length: 100000\r\n\r\n" + body.substr(0, 50000))
                      .Delay(300)
                      .Send(body.substr(50000)));
  auto client = MakeClient();
  client->SetState(TClientState::Assigned);
  ASSERT_TRUE(client->StartDownload(testsupport::Request("clip.flv," + server.Url("/media/clip.flv"))));
  ASSERT_TRUE(loop->RunUntil([&] { return client->State() == TClientState::Transferring; }, 5000));
  EXPECT_TRUE(testsupport::Sandbox::Exists(SiteFolder() + "clip.flv.$$$"));
  EXPECT_FALSE(testsupport::Sandbox::Exists(SiteFolder() + "clip.flv"));
  ASSERT_TRUE(loop->RunUntil([&] { return observer.finished == 1; }, 5000));
  EXPECT_EQ(testsupport::Sandbox::ReadFile(SiteFolder() + "clip.flv"), body);
  EXPECT_FALSE(testsupport::Sandbox::Exists(SiteFolder() + "clip.flv.$$$"));
  EXPECT_EQ(server.Requests().at(0).requestLine, "GET /media/clip.flv HTTP/1.0");
  EXPECT_EQ(observer.With("folder").size(), 1u);  // the site folder was new
  EXPECT_EQ(client->State(), TClientState::Idle);
}

TEST_F(DownloadClientTest, QueryIsCutFromTheFileNameAndYouTubeTitleBecomesTheName) {
  server.AddReply(Ok("one"));
  server.AddReply(Ok("two"));
  server.AddReply(Ok("three"));
  auto client = MakeClient();
  Download(*client, "clip.flv?x=1," + server.Url("/clip.flv?x=1&y=2"));
  EXPECT_EQ(testsupport::Sandbox::ReadFile(SiteFolder() + "clip.flv"), "one");
  Download(*client, "My: video," + server.Url("/get_video?video_id=v1&from=www.youtube.com"));
  EXPECT_EQ(testsupport::Sandbox::ReadFile(SiteFolder() + "My_ video.flv"), "two");
  EXPECT_EQ(server.Requests().at(1).requestLine, "GET /get_video?video_id=v1&from=www.youtube.com HTTP/1.0");
  // The site's root names no file: it is stored in the site's folder, the
  // one the page scanner prepares for the same address.
  Download(*client, "root," + server.Url("/"));
  EXPECT_EQ(testsupport::Sandbox::ReadFile(SiteFolder() + "index.html"), "three");
  EXPECT_EQ(observer.finished, 3);
}

TEST_F(DownloadClientTest, ANameWithoutExtensionTakesOneFromTheContentType) {
  auto typed = [](const std::string& type, const std::string& body) {
    return Reply::Response("HTTP/1.0 200 OK",
                           {"Content-Type: " + type, "Content-Length: " + std::to_string(body.size())}, body);
  };
  const struct {
    const char* path;
    const char* type;
    const char* file;
  } cases[] = {
      {"/videoplayback?id=1&itag=22", "video/mp4", "videoplayback.mp4"},
      {"/v/stream", "video/webm; codecs=\"vp9\"", "stream.webm"},
      {"/audio?x=1", "audio/mpeg", "audio.mp3"},
      {"/aac", "audio/mp4", "aac.m4a"},
      {"/plain", "application/octet-stream", "plain"},
      {"/clip.flv", "video/mp4", "clip.flv"},  // a name's own extension stays
  };
  auto client = MakeClient();
  for (const auto& c : cases) {
    server.AddReply(typed(c.type, std::string("body of ") + c.path));
    Download(*client, "n," + server.Url(c.path));
    EXPECT_EQ(testsupport::Sandbox::ReadFile(SiteFolder() + c.file), std::string("body of ") + c.path) << c.path;
    EXPECT_EQ(client->FinishedFilePath(), SiteFolder() + c.file);
  }
  EXPECT_EQ(observer.finished, 6);

  // The name it gains is kept from an existing file as a numbered one.
  server.AddReply(typed("video/mp4", "second"));
  Download(*client, "n," + server.Url("/videoplayback?id=2"));
  EXPECT_EQ(testsupport::Sandbox::ReadFile(SiteFolder() + "videoplayback.mp4"), "body of /videoplayback?id=1&itag=22");
  int numbered = 0;
  for (const auto& e : std::filesystem::directory_iterator(SiteFolder())) {
    const std::string name = e.path().filename().string();
    if (name.rfind("videoplayback_", 0) == 0 && name.substr(name.size() - 4) == ".mp4") {
      ++numbered;
      EXPECT_EQ(testsupport::Sandbox::ReadFile(e.path().string()), "second");
      EXPECT_EQ(client->FinishedFilePath(), e.path().string());
    }
  }
  EXPECT_EQ(numbered, 1);
  EXPECT_EQ(observer.finished, 7);
}

// Every file below `folder`, relative to it.
std::set<std::string> FilesBelow(const std::string& folder) {
  std::set<std::string> files;
  for (const auto& e : std::filesystem::recursive_directory_iterator(folder))
    if (!e.is_directory()) files.insert(e.path().string().substr(folder.size()));
  return files;
}

TEST_F(DownloadClientTest, AnEncodedNameIsStoredDecodedAndTheAddressIsSentAsWritten) {
  server.AddReply(Ok("one"));
  server.AddReply(Ok("two"));
  auto client = MakeClient();
  Download(*client, "x," + server.Url("/d/my%20clip%20%281%29.mp4?s=%2F"));
  EXPECT_EQ(server.Requests().at(0).requestLine, "GET /d/my%20clip%20%281%29.mp4?s=%2F HTTP/1.0");
  EXPECT_EQ(client->FinishedFilePath(), SiteFolder() + "my clip (1).mp4");
  Download(*client, "x," + server.Url("/..%2F..%2Fup.mp4"));
  EXPECT_EQ(FilesBelow(sandbox.Path()), (std::set<std::string>{SiteName() + "my clip (1).mp4",
                                                                SiteName() + "..%2F..%2Fup.mp4"}));
}

TEST_F(DownloadClientTest, AnAnswersContentDispositionNamesAFileTheAddressDidNot) {
  const std::string body(100000, 'c');
  auto offering = [](const std::string& disposition, const std::string& content) {
    return Reply::Response("HTTP/1.0 200 OK",
                           {"Content-Type: video/mp4", "Content-Disposition: " + disposition,
                            "Content-Length: " + std::to_string(content.size())},
                           content);
  };
  // While the body arrives the ".$$$" file has the address's name; the
  // offered one is taken at the end.
  server.AddReply(Reply::Bytes("HTTP/1.0 200 OK\r\nContent-Type: video/mp4\r\n"
                               "Content-Disposition: attachment; filename*=UTF-8''my%20clip.mp4\r\n"
                               "Content-Length: 100000\r\n\r\n" + body.substr(0, 50000))
                      .Delay(300)
                      .Send(body.substr(50000)));
  auto client = MakeClient();
  client->SetState(TClientState::Assigned);
  ASSERT_TRUE(client->StartDownload(testsupport::Request("get," + server.Url("/get?id=7"))));
  ASSERT_TRUE(loop->RunUntil([&] { return client->State() == TClientState::Transferring; }, 5000));
  EXPECT_EQ(FilesBelow(sandbox.Path()), std::set<std::string>{SiteName() + "get.$$$"});
  ASSERT_TRUE(loop->RunUntil([&] { return observer.finished == 1; }, 5000));
  EXPECT_EQ(FilesBelow(sandbox.Path()), std::set<std::string>{SiteName() + "my clip.mp4"});
  EXPECT_EQ(testsupport::Sandbox::ReadFile(SiteFolder() + "my clip.mp4"), body);
  EXPECT_EQ(client->FinishedFilePath(), SiteFolder() + "my clip.mp4");

  // The same name again: the duplicate policy looks at the offered name.
  server.AddReply(offering("attachment; filename=\"my clip.mp4\"", "second"));
  Download(*client, "get," + server.Url("/get?id=8"));
  EXPECT_EQ(testsupport::Sandbox::ReadFile(SiteFolder() + "my clip.mp4"), body);
  const std::string numbered = client->FinishedFilePath();
  EXPECT_EQ(numbered.rfind(SiteFolder() + "my clip_", 0), 0u) << numbered;
  EXPECT_EQ(testsupport::Sandbox::ReadFile(numbered), "second");
  client->SetDuplicatePolicy(static_cast<std::uint8_t>(TDuplicatePolicy::OverwriteExistingFile));
  server.AddReply(offering("attachment; filename=\"my clip.mp4\"", "third"));
  Download(*client, "get," + server.Url("/get?id=9"));
  EXPECT_EQ(testsupport::Sandbox::ReadFile(SiteFolder() + "my clip.mp4"), "third");

  // Offered folders stay out; an address with a name of its own keeps it.
  server.AddReply(offering("attachment; filename=\"../../../escape.mp4\"", "four"));
  Download(*client, "get," + server.Url("/"));
  server.AddReply(offering("attachment; filename=other.mp4", "five"));
  Download(*client, "c," + server.Url("/c.flv"));
  EXPECT_EQ(FilesBelow(sandbox.Path()),
            (std::set<std::string>{SiteName() + "my clip.mp4", numbered.substr(sandbox.Path().size()),
                                   SiteName() + "escape.mp4", SiteName() + "c.flv"}));
  EXPECT_EQ(testsupport::Sandbox::ReadFile(SiteFolder() + "escape.mp4"), "four");
  EXPECT_EQ(observer.finished, 5);
}

TEST_F(DownloadClientTest, DuplicatePolicies) {
  const std::string entry = "clip.flv," + server.Url("/clip.flv");
  sandbox.WriteFile(SiteName() + "clip.flv", "old");

  {  // Rename New File: the old file stays, the new one gets a number.
    server.AddReply(Ok("new"));
    auto client = MakeClient(TDuplicatePolicy::RenameNewFile);
    Download(*client, entry);
    EXPECT_EQ(testsupport::Sandbox::ReadFile(SiteFolder() + "clip.flv"), "old");
    int renamed = 0;
    for (const auto& e : std::filesystem::directory_iterator(SiteFolder())) {
      const std::string name = e.path().filename().string();
      if (name.rfind("clip_", 0) == 0 && name.size() > 9 && name.substr(name.size() - 4) == ".flv") {
        ++renamed;
        EXPECT_EQ(testsupport::Sandbox::ReadFile(e.path().string()), "new");
      }
    }
    EXPECT_EQ(renamed, 1);
  }
  {  // An earlier run's ".$$$" of the name is no finished file: it is
     // replaced, and never a reason for a new name.
    sandbox.WriteFile(SiteName() + "other.avi.$$$", "partial");
    server.AddReply(Ok("fresh"));
    auto client = MakeClient(TDuplicatePolicy::RenameNewFile);
    Download(*client, "other.avi," + server.Url("/other.avi"));
    EXPECT_EQ(testsupport::Sandbox::ReadFile(SiteFolder() + "other.avi"), "fresh");
    EXPECT_FALSE(testsupport::Sandbox::Exists(SiteFolder() + "other.avi.$$$"));
  }
  {  // Don't Download: a warning and Failed, nothing written, no request.
    const auto requests = server.RequestCount();
    auto client = MakeClient(TDuplicatePolicy::DontDownload);
    Download(*client, entry);
    EXPECT_EQ(observer.errors.back(), "Warning: File exist, option set to not download the file if it already exists.");
    EXPECT_EQ(observer.lines.back(), "status 0 Failed");
    EXPECT_EQ(server.RequestCount(), requests);
    EXPECT_EQ(testsupport::Sandbox::ReadFile(SiteFolder() + "clip.flv"), "old");
  }
  {  // Don't Download without an existing file downloads normally.
    server.AddReply(Ok("first"));
    auto client = MakeClient(TDuplicatePolicy::DontDownload);
    Download(*client, "first.mpg," + server.Url("/first.mpg"));
    EXPECT_EQ(testsupport::Sandbox::ReadFile(SiteFolder() + "first.mpg"), "first");
  }
  {  // Overwrite Existing File: the old file stays until the new one is
     // whole, so a transfer that fails costs nothing.
    server.AddReply(Reply::Bytes("HTTP/1.0 200 OK\r\nContent-Length: 50\r\n\r\ncut").Delay(20).Reset());
    auto client = MakeClient(TDuplicatePolicy::OverwriteExistingFile);
    Download(*client, entry);
    EXPECT_EQ(observer.lines.back(), "status 0 Failed");
    EXPECT_EQ(testsupport::Sandbox::ReadFile(SiteFolder() + "clip.flv"), "old");
    // Then replaced in one rename.
    server.AddReply(Ok("replaced"));
    Download(*client, entry);
    EXPECT_EQ(testsupport::Sandbox::ReadFile(SiteFolder() + "clip.flv"), "replaced");
    EXPECT_FALSE(testsupport::Sandbox::Exists(SiteFolder() + "clip.flv.$$$"));
  }
}

TEST_F(DownloadClientTest, StallAfterHeaderOrAfterDataIsTimedOut) {
  server.AddReply(Reply::Bytes("HTTP/1.0 200 OK\r\nContent-Length: 10\r\n\r\n").Stall());
  server.AddReply(Reply::Bytes("HTTP/1.0 200 OK\r\nContent-Length: 10\r\n\r\nabc").Stall());
  auto client = MakeClient(TDuplicatePolicy::RenameNewFile, 150);
  Download(*client, "a.flv," + server.Url("/a.flv"));
  EXPECT_EQ(observer.lines.back(), "status 0 Failed");
  Download(*client, "b.flv," + server.Url("/b.flv"));
  EXPECT_EQ(observer.lines.back(), "status 0 Failed");
  EXPECT_EQ(observer.finished, 0);
  EXPECT_EQ(observer.failed, 2);
  // A failed transfer keeps its ".$$$" and never gets the target's name.
  EXPECT_EQ(testsupport::Sandbox::ReadFile(SiteFolder() + "b.flv.$$$"), "abc");
  EXPECT_FALSE(testsupport::Sandbox::Exists(SiteFolder() + "b.flv"));
}

TEST_F(DownloadClientTest, HeaderThatArrivesSlowlyIsProgressAndAStallSaysWhy) {
  // Every piece comes well within the time-out, the whole header well after it.
  const std::string header = "HTTP/1.0 200 OK\r\nX-Slow: one line after another\r\nContent-Length: 4\r\n\r\n";
  server.AddReply(Reply().SendInPieces(header, 4, 40).Send("body"));
  auto client = MakeClient(TDuplicatePolicy::RenameNewFile, 300);
  Download(*client, "slow.flv," + server.Url("/slow.flv"), 10000);
  EXPECT_EQ(observer.lines.back(), "status 0 Finished");
  EXPECT_TRUE(observer.errors.empty()) << observer.errors.front();
  EXPECT_EQ(testsupport::Sandbox::ReadFile(SiteFolder() + "slow.flv"), "body");

  // A stall is reported with the time-out in force, before the Failed status.
  server.AddReply(Reply::Bytes("HTTP/1.0 200 OK\r\nContent-Length: 10\r\n\r\nabc").Stall());
  auto quick = MakeClient(TDuplicatePolicy::RenameNewFile, 150);
  Download(*quick, "b.flv," + server.Url("/b.flv"));
  const auto failed = std::find(observer.lines.rbegin(), observer.lines.rend(), "status 0 Failed");
  ASSERT_NE(failed, observer.lines.rend());
  ASSERT_NE(failed + 1, observer.lines.rend());
  EXPECT_EQ(*(failed + 1), "error Error: Timed out, no data for 0.15 s - " + server.Url("/b.flv"));
  EXPECT_EQ(observer.errors.size(), 1u);
}

TEST_F(DownloadClientTest, ResponsesTheTransportRefusesFailWithALineAndNoFile) {
  const struct {
    const char* name;
    std::string response;
    std::string url;  // the path, or a whole address when it begins with "http"
    std::string line;  // the error line without " - " and the address
  } cases[] = {
      {"invalid status line", "HTTP/1.1 -200 OK\r\nContent-Length: 2\r\n\r\nno", "/s.flv", "Error: Invalid status line"},
      {"differing lengths", "HTTP/1.0 200 OK\r\nContent-Length: 2\r\nContent-Length: 3\r\n\r\nno", "/l.flv",
       "Error: Conflicting Content-Length values"},
      {"relocation to a file", "HTTP/1.0 302 Found\r\nLocation: file:///etc/passwd\r\n\r\n", "/r.flv",
       "Error: Relocation to \"file\" refused"},
  };
  auto client = MakeClient();
  for (const auto& c : cases) {
    observer.errors.clear();
    server.AddReply(Reply::Bytes(c.response).Close());
    const std::string name = c.url.substr(1);
    Download(*client, name + "," + server.Url(c.url));
    EXPECT_EQ(observer.lines.back(), "status 0 Failed") << c.name;
    EXPECT_EQ(observer.errors, (std::vector<std::string>{c.line + " - " + server.Url(c.url)})) << c.name;
    EXPECT_FALSE(testsupport::Sandbox::Exists(SiteFolder() + name)) << c.name;
  }
  EXPECT_EQ(observer.finished, 0);
  EXPECT_EQ(server.RequestCount(), 3u);

  // An address that still holds a line break sends nothing.
  observer.errors.clear();
  Download(*client, "x.flv," + server.Url("/x.flv\r\nX-Injected: yes"));
  EXPECT_EQ(observer.lines.back(), "status 0 Failed");
  ASSERT_EQ(observer.errors.size(), 1u);
  EXPECT_EQ(observer.errors[0].rfind("Error: Control character in the address - ", 0), 0u) << observer.errors[0];
  EXPECT_EQ(server.RequestCount(), 3u);
}

TEST_F(DownloadClientTest, AChainOfFiveRelocationsIsFollowedAndASixthFails) {
  // HTTP/1.0: every relocation takes a new connection, and counts once.
  server.SetHandler([](const testsupport::RecordedRequest& r) {
    const std::string path = r.requestLine.substr(4, r.requestLine.find(' ', 4) - 4);
    const int hop = path[1] - '0';
    const int last = path.substr(2, 1) == "5" ? 5 : 6;  // "/05.flv": five hops; "/06.flv": six
    if (hop < last)
      return Reply::Response("HTTP/1.0 302 Found", {"Location: /" + std::to_string(hop + 1) + path.substr(2)}, "");
    return Ok("arrived");
  });
  auto client = MakeClient();
  Download(*client, "05.flv," + server.Url("/05.flv"));
  EXPECT_EQ(observer.lines.back(), "status 0 Finished");
  EXPECT_EQ(testsupport::Sandbox::ReadFile(SiteFolder() + "05.flv"), "arrived");
  EXPECT_EQ(server.Requests().back().requestLine, "GET /55.flv HTTP/1.0");
  EXPECT_TRUE(observer.errors.empty());

  Download(*client, "06.flv," + server.Url("/06.flv"));
  EXPECT_EQ(observer.lines.back(), "status 0 Failed");
  EXPECT_EQ(observer.errors, (std::vector<std::string>{"Error: Too many relocations - " + server.Url("/06.flv")}));
  EXPECT_EQ(server.RequestCount(), 6u + 6u);
  EXPECT_FALSE(testsupport::Sandbox::Exists(SiteFolder() + "06.flv"));
}

TEST_F(DownloadClientTest, AbortWhileTheBodyArrivesReportsOneFailed) {
  server.AddReply(Reply::Bytes("HTTP/1.0 200 OK\r\nContent-Length: 100\r\n\r\nsome").Stall());
  server.AddReply(Ok("after"));
  auto client = MakeClient();
  client->SetState(TClientState::Assigned);
  client->StartDownload(testsupport::Request("c.flv," + server.Url("/c.flv")));
  ASSERT_TRUE(loop->RunUntil([&] { return !observer.With("progress").empty(); }, 5000));
  client->AbortDownload();
  loop->RunUntil([] { return false; }, 50);
  EXPECT_EQ(observer.failed, 1);
  EXPECT_EQ(client->State(), TClientState::Idle);
  // The slot is usable at once for the next transfer.
  Download(*client, "d.flv," + server.Url("/d.flv"));
  EXPECT_EQ(observer.finished, 1);
  EXPECT_EQ(observer.failed, 1);
  EXPECT_EQ(testsupport::Sandbox::ReadFile(SiteFolder() + "d.flv"), "after");
}

TEST_F(DownloadClientTest, FailuresAreNeverReportedAsSuccess) {
  struct Case {
    const char* name;
    Reply reply;
    std::string errorPrefix;
  };
  std::vector<Case> cases = {
      {"http-404", Reply::Response("HTTP/1.0 404 Not Found", {"Content-Length: 9"}, "not found"),
       "Error: HTTP 404 Not Found - "},
      {"short-body", Reply::Bytes("HTTP/1.0 200 OK\r\nContent-Length: 50\r\n\r\nonly twenty bytes...").Close(),
       "Error: Incomplete download - "},
      {"chunks-cut-off", Reply::Bytes("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n").Close(),
       "Error: Incomplete download - "},
      // A connection reset: not "Error: OK", the reason phrase of the header.
      {"reset-in-body", Reply::Bytes("HTTP/1.0 200 OK\r\nContent-Length: 50\r\n\r\nsome").Delay(50).Reset(),
       "Error: Incomplete download - "},
  };
  auto client = MakeClient();
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    server.AddReply(c.reply);
    const std::string file = std::string(c.name) + ".flv";
    observer.errors.clear();
    Download(*client, file + "," + server.Url("/" + file));
    EXPECT_EQ(observer.lines.back(), "status 0 Failed");
    ASSERT_EQ(observer.errors.size(), 1u);
    EXPECT_EQ(observer.errors[0], c.errorPrefix + server.Url("/" + file));
    EXPECT_FALSE(testsupport::Sandbox::Exists(SiteFolder() + file));
  }
  EXPECT_EQ(observer.finished, 0);
}

// An error page or a web page is not a clip: one line, and nothing of it on
// disk, not even an empty ".$$$". A body cut short after data keeps its
// ".$$$" (it may be resumed), and so does an older partial file of the name.
TEST_F(DownloadClientTest, ErrorPagesAndWebPagesLeaveNoFile) {
  const auto page = [](const std::string& status, const std::string& type) {
    return Reply::Response(status, {"Content-Type: " + type, "Content-Length: 14"}, "<html></html>\n");
  };
  struct Case {
    const char* name;
    Reply reply;
    base::TEntryOrigin origin;
    std::string line;  // before " - " and the address, or "web page"; "" when stored
    std::set<std::string> files;
  };
  std::vector<Case> cases = {
      {"404", page("HTTP/1.0 404 Not Found", "text/html"), base::TEntryOrigin::PageLink, "Error: HTTP 404 Not Found", {}},
      {"500-chunked",
       Reply::Bytes("HTTP/1.1 500 Oops\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nerror\r\n0\r\n\r\n").Close(),
       base::TEntryOrigin::PageLink, "Error: HTTP 500 Oops", {}},
      {"403-empty", Reply::Response("HTTP/1.0 403 Forbidden", {"Content-Length: 0"}, ""), base::TEntryOrigin::PageTraffic,
       "Error: HTTP 403 Forbidden", {}},
      {"410-cut", Reply::Bytes("HTTP/1.0 410 Gone\r\nContent-Length: 100\r\n\r\ngone").Close(),
       base::TEntryOrigin::PageLink, "Error: HTTP 410 Gone", {}},
      {"page", page("HTTP/1.0 200 OK", "text/html"), base::TEntryOrigin::PageLink, "web page", {}},
      {"page-charset", page("HTTP/1.0 200 OK", " Text/HTML; charset=utf-8"), base::TEntryOrigin::PageTraffic, "web page",
       {}},
      {"page-youtube", page("HTTP/1.0 200 OK", "text/html"), base::TEntryOrigin::YouTubePage, "web page", {}},
      // What is asked for by its address is stored, whatever it is.
      {"page-direct", page("HTTP/1.0 200 OK", "text/html"), base::TEntryOrigin::Direct, "", {"page-direct.flv"}},
      {"text", page("HTTP/1.0 200 OK", "text/plain"), base::TEntryOrigin::PageLink, "", {"text.flv"}},
      {"cut", Reply::Bytes("HTTP/1.0 200 OK\r\nContent-Length: 50\r\n\r\nsome").Delay(50).Reset(),
       base::TEntryOrigin::PageLink, "Error: Incomplete download", {"cut.flv.$$$"}},
  };
  auto client = MakeClient();
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(SiteFolder());
    server.AddReply(c.reply);
    const std::string file = std::string(c.name) + ".flv";
    const std::string address = server.Url("/" + file);
    observer.errors.clear();
    const int failedBefore = observer.failed;
    client->SetState(TClientState::Assigned);
    client->StartDownload(testsupport::Request(file + "," + address, c.origin));
    ASSERT_TRUE(loop->RunUntil([&] { return observer.lines.back().rfind("status 0 F", 0) == 0; }, 5000));
    loop->RunUntil([] { return false; }, 30);
    if (c.line.empty()) {
      EXPECT_EQ(observer.lines.back(), "status 0 Finished");
      EXPECT_TRUE(observer.errors.empty());
    } else {
      EXPECT_EQ(observer.failed, failedBefore + 1);
      const std::string line =
          c.line == "web page" ? "Error: " + address + " is a web page, not a media file" : c.line + " - " + address;
      EXPECT_EQ(observer.errors, std::vector<std::string>{line});
    }
    // Only a refused answer explains its failure with nothing more to say.
    EXPECT_EQ(client->FailureExplained(), !c.line.empty() && c.files.empty());
    std::set<std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(SiteFolder())) files.insert(entry.path().filename());
    EXPECT_EQ(files, c.files);
  }

  // A partial file of the same name from an earlier transfer stays as it was.
  observer.errors.clear();
  std::filesystem::remove_all(SiteFolder());
  sandbox.WriteFile(SiteName() + "again.flv.$$$", "partial");
  server.AddReply(page("HTTP/1.0 404 Not Found", "text/html"));
  Download(*client, "again.flv," + server.Url("/again.flv"));
  ASSERT_EQ(observer.errors.size(), 1u);
  std::set<std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(SiteFolder())) files.insert(entry.path().filename());
  EXPECT_EQ(files, std::set<std::string>{"again.flv.$$$"});
  EXPECT_EQ(testsupport::Sandbox::ReadFile(SiteFolder() + "again.flv.$$$"), "partial");
}

TEST_F(DownloadClientTest, FailedRenameIsFailed) {
  server.AddReply(Reply::Bytes("HTTP/1.0 200 OK\r\nContent-Length: 4\r\n\r\nda").Delay(200).Send("ta"));
  auto client = MakeClient(TDuplicatePolicy::OverwriteExistingFile);
  client->SetState(TClientState::Assigned);
  ASSERT_TRUE(client->StartDownload(testsupport::Request("busy.flv," + server.Url("/busy.flv"))));
  ASSERT_TRUE(loop->RunUntil([&] { return client->State() == TClientState::Transferring; }, 5000));
  // The final name is taken by a folder while the body arrives, so the
  // rename at the end cannot succeed.
  std::filesystem::create_directories(SiteFolder() + "busy.flv/inside");
  ASSERT_TRUE(loop->RunUntil([&] { return observer.finished + observer.failed == 1; }, 5000));
  EXPECT_EQ(observer.lines.back(), "status 0 Failed");
  EXPECT_EQ(observer.errors, std::vector<std::string>{"Error: Unable to rename " + SiteFolder() + "busy.flv.$$$ to " +
                                                      SiteFolder() + "busy.flv"});
  EXPECT_EQ(testsupport::Sandbox::ReadFile(SiteFolder() + "busy.flv.$$$"), "data");
}

TEST_F(DownloadClientTest, TwoSlotsNeverWriteOneTemporaryFile) {
  // One address queued twice lands in two slots at once: the second must
  // not delete, truncate or share the file the first is still writing, and
  // under no policy is either copy lost.
  const std::string flv(60000, 'f');
  int served = 0;
  server.SetHandler([&](const testsupport::RecordedRequest&) {
    if (served++ % 2 == 0)
      return Reply::Bytes("HTTP/1.0 200 OK\r\nContent-Length: 60000\r\n\r\n" + flv.substr(0, 100))
          .Delay(300)
          .Send(flv.substr(100));
    return Ok(flv);
  });
  const struct {
    TDuplicatePolicy policy;
    std::size_t files;  // a numbered copy besides clip.flv, or one file
  } cases[] = {{TDuplicatePolicy::OverwriteExistingFile, 1},
               {TDuplicatePolicy::DontDownload, 2},
               {TDuplicatePolicy::RenameNewFile, 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.policy));
    std::filesystem::remove_all(SiteFolder());
    observer.errors.clear();
    observer.finished = observer.failed = 0;
    auto first = MakeClient(c.policy);
    THttpClient second(*loop, 1, sandbox.Path(), observer, reporter, static_cast<std::uint8_t>(c.policy), false, 0);
    first->SetState(TClientState::Assigned);
    first->StartDownload(testsupport::Request("clip.flv," + server.Url("/clip.flv")));
    ASSERT_TRUE(loop->RunUntil([&] { return first->State() == TClientState::Transferring; }, 5000));
    second.SetState(TClientState::Assigned);
    second.StartDownload(testsupport::Request("clip.flv," + server.Url("/clip.flv")));
    EXPECT_NE(second.TempPath(), first->TempPath());
    ASSERT_TRUE(loop->RunUntil([&] { return observer.finished + observer.failed == 2; }, 5000));
    EXPECT_EQ(observer.finished, 2);
    EXPECT_TRUE(observer.errors.empty());
    std::size_t files = 0;
    for (const auto& e : std::filesystem::directory_iterator(SiteFolder())) {
      ++files;
      EXPECT_EQ(e.path().extension(), ".flv");
      EXPECT_TRUE(testsupport::Sandbox::ReadFile(e.path().string()) == flv);
    }
    EXPECT_EQ(files, c.files);
  }
}

TEST_F(DownloadClientTest, ADiskThatRefusesTheDataFailsTheTransfer) {
  // Files may not grow past 4 bytes while the body arrives, as on a full
  // disk.
  server.AddReply(Ok("never stored"));
  auto client = MakeClient(TDuplicatePolicy::DontDownload);
  rlimit old{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
  const auto oldSignal = std::signal(SIGXFSZ, SIG_IGN);
  rlimit small = old;
  small.rlim_cur = 4;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  Download(*client, "full.flv," + server.Url("/full.flv"));
  ::setrlimit(RLIMIT_FSIZE, &old);
  std::signal(SIGXFSZ, oldSignal);
  EXPECT_EQ(observer.errors,
            std::vector<std::string>{"Error: Unable to write output file: " + SiteFolder() + "full.flv.$$$"});
  EXPECT_EQ(observer.lines.back(), "status 0 Failed");
  EXPECT_EQ(observer.finished, 0);
  EXPECT_FALSE(testsupport::Sandbox::Exists(SiteFolder() + "full.flv"));
}

TEST_F(DownloadClientTest, RelocationLeavesOnlyTheFinalDocumentAndOneFinished) {
  server.AddReply(Reply::Response("HTTP/1.0 302 Found", {"Location: /real.flv", "Content-Length: 16"},
                                  "moved, see there"));
  server.AddReply(Ok("the real clip"));
  auto client = MakeClient();
  Download(*client, "link.flv," + server.Url("/link.flv"));
  EXPECT_EQ(testsupport::Sandbox::ReadFile(SiteFolder() + "link.flv"), "the real clip");
  EXPECT_EQ(observer.finished, 1);
  EXPECT_EQ(observer.failed, 0);
  EXPECT_EQ(observer.With("status 0 Transferring").size(), 1u);
  EXPECT_EQ(server.Requests().at(1).requestLine, "GET /real.flv HTTP/1.0");
}

TEST_F(DownloadClientTest, ListedLengthsAndBlankRelocationsAreDocumentsOfTheirOwn) {
  // A list of one length repeated is that length; a relocation status that
  // names no target relocates nowhere, and its body is the document, stored
  // under the entry's name like any other below 400.
  const std::string body42(42, 'x');
  const struct {
    const char* file;
    std::string response;
    std::string stored;  // "" : the transfer fails and nothing is stored
    std::string error;   // the line without " - " and the address, when it fails
  } cases[] = {
      {"list.flv", "HTTP/1.0 200 OK\r\nContent-Length: 42, 42\r\n\r\n" + body42 + "EXTRA", body42, ""},
      {"list11.flv", "HTTP/1.1 200 OK\r\nContent-Length: 42,42 , 42\r\nConnection: close\r\n\r\n" + body42,
       body42, ""},
      {"unequal.flv", "HTTP/1.0 200 OK\r\nContent-Length: 42, 43\r\n\r\n" + body42, "",
       "Error: Conflicting Content-Length values"},
      {"blank301.htm", "HTTP/1.0 301 Moved Permanently\r\nLocation: \r\nContent-Length: 4\r\n\r\nhere", "here", ""},
      {"blank302.htm", "HTTP/1.0 302 Found\r\nLocation:\t \r\n\r\nuntil the close", "until the close", ""},
      {"blank303.htm", "HTTP/1.0 303 See Other\r\nLocation:\r\n\r\nseen", "seen", ""},
      {"blank307.htm", "HTTP/1.1 307 Temporary Redirect\r\nLocation: \r\nTransfer-Encoding: chunked\r\n\r\n"
                       "4\r\nkept\r\n0\r\n\r\n",
       "kept", ""},
      {"blank308.htm", "HTTP/1.0 308 Permanent Redirect\r\nLocation:  \r\nContent-Length: 42, 42\r\n\r\n" + body42,
       body42, ""},
  };
  auto client = MakeClient();
  int finished = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    observer.errors.clear();
    server.AddReply(Reply::Bytes(c.response).Close());
    const std::size_t before = server.RequestCount();
    Download(*client, std::string(c.file) + "," + server.Url(std::string("/") + c.file));
    EXPECT_EQ(server.RequestCount() - before, 1u);  // nothing followed
    if (c.stored.empty()) {
      EXPECT_EQ(observer.lines.back(), "status 0 Failed");
      EXPECT_EQ(observer.errors, (std::vector<std::string>{c.error + " - " + server.Url(std::string("/") + c.file)}));
      EXPECT_FALSE(testsupport::Sandbox::Exists(SiteFolder() + c.file));
    } else {
      ++finished;
      EXPECT_EQ(observer.lines.back(), "status 0 Finished");
      // A body that runs until the close cannot be checked for completeness,
      // and the log says so.
      const bool lengthKnown = c.response.find("Content-Length") != std::string::npos ||
                               c.response.find("chunked") != std::string::npos;
      if (lengthKnown)
        EXPECT_TRUE(observer.errors.empty()) << observer.errors.front();
      else
        EXPECT_EQ(observer.errors, (std::vector<std::string>{"Warning: No length given, completeness could not be "
                                                             "checked - " + server.Url(std::string("/") + c.file)}));
      EXPECT_EQ(testsupport::Sandbox::ReadFile(SiteFolder() + c.file), c.stored);
      EXPECT_EQ(client->FinishedFilePath(), SiteFolder() + c.file);
    }
  }
  EXPECT_EQ(observer.finished, finished);
  EXPECT_EQ(client->Http().LocationChangeCurCount(), 0);
}

TEST_F(DownloadClientTest, NotificationOrderOfOneTransfer) {
  server.AddReply(Reply::Bytes("HTTP/1.0 200 OK\r\nContent-Length: 6\r\n\r\n").Delay(20).Send("abc").Delay(20).Send("def"));
  auto client = MakeClient();
  Download(*client, "o.flv," + server.Url("/o.flv"));
  EXPECT_EQ(observer.Folded(), (std::vector<std::string>{"folder", "status 0 Connected", "status 0 Transferring",
                                                          "data 0", "status 0 Finished"}));
  EXPECT_EQ(observer.With("progress").back(), "progress 0 100% of 0.00 MB");
  EXPECT_EQ(reporter.idles, 1);
}

TEST_F(DownloadClientTest, PreparationFailuresComeBeforeFailed) {
  // The output folder holds a file where the site folder should be.
  sandbox.WriteFile("127.0.0.1_" + std::to_string(server.Port()), "in the way");
  auto client = MakeClient();
  Download(*client, "x.flv," + server.Url("/x.flv"));
  // The folder could not be made: the line says so, not that it was made.
  EXPECT_EQ(observer.errors, std::vector<std::string>{"Error: Create Dir. Failed for " + SiteFolder() + "x.flv.$$$"});
  EXPECT_EQ(observer.lines.back(), "status 0 Failed");
  EXPECT_EQ(observer.With("folder").size(), 0u);
  EXPECT_EQ(server.RequestCount(), 0u);
  EXPECT_EQ(testsupport::Sandbox::ReadFile(sandbox.Path() + "127.0.0.1_" + std::to_string(server.Port())),
            "in the way");
}

TEST_F(DownloadClientTest, CredentialsInTheAddressAuthenticateAndAreNeverWrittenOrShown) {
  const std::string body(5000, 'c');
  server.AddReply(Reply::Response("HTTP/1.0 401 Unauthorized",
                                  {"WWW-Authenticate: Basic realm=\"clips\"", "Content-Length: 6"}, "denied"));
  server.AddReply(Ok(body));
  server.AddReply(Reply::Response("HTTP/1.0 404 Not Found", {"Content-Length: 9"}, "not found"));
  const std::string withUser = "http://user:secretpw@" + server.HostPort();
  auto client = MakeClient();

  Download(*client, "a.flv," + withUser + "/m/a.flv");
  EXPECT_EQ(observer.lines.back(), "status 0 Finished");
  // The challenge's body never reaches the file.
  EXPECT_EQ(testsupport::Sandbox::ReadFile(SiteFolder() + "a.flv"), body);
  EXPECT_EQ(observer.With("status 0 Transferring").size(), 1u);
  const auto requests = server.Requests();
  ASSERT_EQ(requests.size(), 2u);
  for (const auto& request : requests) {
    EXPECT_EQ(request.requestLine, "GET /m/a.flv HTTP/1.0");
    EXPECT_EQ(request.Header("Host"), server.HostPort());
  }
  EXPECT_FALSE(requests[0].HasHeader("Authorization"));
  EXPECT_EQ(requests[1].Header("Authorization"), "Basic dXNlcjpzZWNyZXRwdw==");  // user:secretpw

  // A failure's line shows the address without them.
  Download(*client, "gone.flv," + withUser + "/gone.flv");
  EXPECT_EQ(observer.errors, std::vector<std::string>{"Error: HTTP 404 Not Found - " + server.Url("/gone.flv")});

  // Nothing on disk is named after them.
  for (const auto& e : std::filesystem::recursive_directory_iterator(sandbox.Path()))
    EXPECT_EQ(e.path().string().find("secretpw"), std::string::npos) << e.path();
}

TEST_F(DownloadClientTest, ANameTooLongForTheFileSystemIsShortened) {
  const std::string longName = std::string(300, 'n') + ".flv";
  const std::string body = "long and named";
  server.AddReply(Ok(body));
  server.AddReply(Ok("second"));
  auto client = MakeClient(TDuplicatePolicy::RenameNewFile);
  Download(*client, longName + "," + server.Url("/" + longName + "?q=1"));
  EXPECT_EQ(observer.lines.back(), "status 0 Finished");
  EXPECT_EQ(observer.errors, std::vector<std::string>{});
  // Asked for by its whole name, stored under as much of it as fits.
  EXPECT_EQ(server.Requests().at(0).requestLine, "GET /" + longName + "?q=1 HTTP/1.0");
  const std::string stored = std::string(247, 'n') + ".flv";  // 255 bytes as "<name>.$$$"
  EXPECT_EQ(testsupport::Sandbox::ReadFile(SiteFolder() + stored), body);

  // Once more: the numbered name must fit as well.
  Download(*client, longName + "," + server.Url("/" + longName));
  EXPECT_EQ(observer.lines.back(), "status 0 Finished");
  EXPECT_EQ(observer.errors, std::vector<std::string>{});
  int files = 0;
  for (const auto& e : std::filesystem::directory_iterator(SiteFolder())) {
    const std::string name = e.path().filename().string();
    ++files;
    EXPECT_LE(name.size(), 255u);
    EXPECT_EQ(name.substr(name.size() - 4), ".flv");
    if (name != stored) {
      EXPECT_EQ(testsupport::Sandbox::ReadFile(e.path().string()), "second");
    }
  }
  EXPECT_EQ(files, 2);
}

TEST_F(DownloadClientTest, RefusedConnectionFailsWithALogLine) {
  int closedPort;
  {
    testsupport::TestHttpServer gone;
    closedPort = gone.Port();
  }
  auto client = MakeClient();
  Download(*client, "y.flv,http://127.0.0.1:" + std::to_string(closedPort) + "/y.flv");
  EXPECT_EQ(observer.With("status 0 Connected").size(), 1u);
  EXPECT_EQ(observer.lines.back(), "status 0 Failed");
  ASSERT_EQ(observer.errors.size(), 1u);
  EXPECT_NE(observer.errors[0].find("10061"), std::string::npos) << observer.errors[0];
}

// https: the test server speaks TLS with certificates made for the test;
// the client's transport trusts their authority.
class DownloadClientHttpsTest : public DownloadClientTest {
 protected:
  void SetUp() override {
    sandbox.WriteFile("certs/.keep", "");
    certs = std::make_unique<testsupport::TestCertificates>(sandbox.Path() + "certs/");
  }
  void TearDown() override {
    if (tls) tls->Stop();
    DownloadClientTest::TearDown();
  }
  void Serve(const testsupport::CertificatePair& pair) {
    if (tls) tls->Stop();
    tls = std::make_unique<testsupport::TestHttpServer>();
    tls->EnableTls(pair);
  }
  std::unique_ptr<THttpClient> MakeTrustingClient() {
    auto client = MakeClient();
    client->Http().TlsCaFile = certs->caFile;
    return client;
  }
  std::string TlsSite() const { return sandbox.Path() + "127.0.0.1_" + std::to_string(tls->Port()) + "/"; }

  std::unique_ptr<testsupport::TestCertificates> certs;
  std::unique_ptr<testsupport::TestHttpServer> tls;
};

TEST_F(DownloadClientHttpsTest, AFileOverHttpsIsByteIdenticalAndRelocationsCrossSchemes) {
  Serve(certs->local);
  std::string clip(4 << 20, '\0');
  for (std::size_t i = 0; i < clip.size(); ++i) clip[i] = static_cast<char>((i * 7919 + i / 4093) & 0xff);
  const std::string back = server.Url("/final.flv");
  tls->SetHandler([&](const testsupport::RecordedRequest& r) {
    if (r.requestLine.rfind("GET /clip.flv ", 0) == 0) return Ok(clip);
    return Reply::Response("HTTP/1.0 302 Found", {"Location: " + back, "Content-Length: 0"}, "");
  });
  const std::string secureHop = "https://127.0.0.1:" + std::to_string(tls->Port()) + "/hop";
  server.SetHandler([&](const testsupport::RecordedRequest& r) {
    if (r.requestLine.rfind("GET /start.flv ", 0) == 0)
      return Reply::Response("HTTP/1.0 302 Found", {"Location: " + secureHop, "Content-Length: 4"}, "away");
    return Ok("back on http");
  });
  auto client = MakeTrustingClient();

  Download(*client, "clip.flv,https://127.0.0.1:" + std::to_string(tls->Port()) + "/clip.flv", 20000);
  EXPECT_EQ(observer.finished, 1) << (observer.errors.empty() ? "" : observer.errors[0]);
  EXPECT_TRUE(testsupport::Sandbox::ReadFile(TlsSite() + "clip.flv") == clip);

  // http -> https -> http: one file, the last document's, named as asked.
  Download(*client, "start.flv," + server.Url("/start.flv"));
  EXPECT_EQ(observer.finished, 2) << (observer.errors.empty() ? "" : observer.errors[0]);
  EXPECT_EQ(testsupport::Sandbox::ReadFile(SiteFolder() + "start.flv"), "back on http");
  EXPECT_EQ(client->Http().LocationChangeCurCount(), 2);
  EXPECT_EQ(tls->RequestCount(), 2u);
  EXPECT_TRUE(observer.errors.empty());
}

TEST_F(DownloadClientHttpsTest, RefusedCertificatesAndCutBodiesFailWithTheirLine) {
  Serve(certs->otherHost);
  tls->SetHandler([](const testsupport::RecordedRequest&) { return Ok("secret"); });
  auto client = MakeTrustingClient();
  // A refused certificate is refused again: never retried.
  client->SetRetries(3);
  const std::string address = "https://localhost:" + std::to_string(tls->Port()) + "/x.flv";
  Download(*client, "x.flv," + address);
  EXPECT_EQ(observer.lines.back(), "status 0 Failed");
  EXPECT_FALSE(client->FailureKeepsEntry());
  ASSERT_EQ(observer.errors.size(), 1u);
  EXPECT_EQ(observer.errors[0], "Error: TLS: certificate verify failed (hostname mismatch) - " + address);
  EXPECT_EQ(tls->RequestCount(), 0u);
  EXPECT_EQ(observer.finished, 0);

  // A body without length cut off without close_notify is no file.
  client->SetRetries(0);
  Serve(certs->local);
  tls->AddReply(Reply().Send("HTTP/1.0 200 OK\r\n\r\n" + std::string(100000, 'c')).Truncate());
  const std::string cut = "https://127.0.0.1:" + std::to_string(tls->Port()) + "/cut.flv";
  Download(*client, "cut.flv," + cut);
  ASSERT_EQ(observer.errors.size(), 2u);
  EXPECT_EQ(observer.errors[1], "Error: Incomplete download - " + cut);
  EXPECT_FALSE(testsupport::Sandbox::Exists(TlsSite() + "cut.flv"));
  EXPECT_EQ(observer.finished, 0);
}

}  // namespace
