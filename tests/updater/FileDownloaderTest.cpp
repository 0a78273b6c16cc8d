// The single-file downloader against the scriptable test server, plain and
// speaking TLS.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>

#include "net/HttpException.h"
#include "platform/Dialogs.h"
#include "support/ServerTest.h"
#include "support/TestCertificates.h"
#include "updater/FileDownloader.h"

using testsupport::Reply;
using updater::TFileDownloader;

namespace {

// Gives each test a dialog recorder and a progress log; Record() hands the downloader a callback
// that appends to calls, and it captures this, so the fixture must outlive the download that uses
// it.
class FileDownloaderTest : public testsupport::ServerTest {
 protected:
  platform::RecordingDialogs dialogs;
  // One entry per progress callback, in call order: the expected total (or -1 when unknown) and
  // the bytes received so far.
  std::vector<std::pair<std::int64_t, std::int64_t>> calls;
  TFileDownloader::ProgressCallback Record() {
    return [this](std::int64_t expected, std::int64_t received) { calls.emplace_back(expected, received); };
  }
};

TEST_F(FileDownloaderTest, FollowsRelocationsAndReportsEveryFragment) {
  // Each relocation over a new connection counts twice against the limit of
  // five, so two hops are followed.
  for (int i = 1; i <= 2; ++i)
    server.AddReply(Reply::Response("HTTP/1.0 302 Found", {"Location: /hop" + std::to_string(i)}, ""));
  // The 9-byte body goes out as three 3-byte pieces 30 apart, so progress is reported three times:
  // (9,3), (9,6) and (9,9).
  server.AddReply(Reply::Bytes("HTTP/1.0 200 OK\r\nContent-Length: 9\r\n\r\n")
                      .Send("abc")  // may arrive with the header, in the tick the body begins
                      .Delay(30)
                      .Send("def")
                      .Delay(30)
                      .Send("ghi"));
  TFileDownloader d(*loop, dialogs, server.Url("/Updates.xml"), sandbox / "Updates.xml");
  EXPECT_TRUE(d.Download(Record()));
  EXPECT_EQ(testsupport::Sandbox::ReadFile(sandbox / "Updates.xml"), "abcdefghi");
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0], std::make_pair(std::int64_t{9}, std::int64_t{3}));
  EXPECT_EQ(calls[2], std::make_pair(std::int64_t{9}, std::int64_t{9}));
  // The final request goes to /hop2, so the second Location was followed and no third request was
  // made.
  EXPECT_EQ(server.Requests().back().requestLine, "GET /hop2 HTTP/1.0");
  EXPECT_EQ(server.Requests().front().Header("Host"), server.HostPort());
}

TEST_F(FileDownloaderTest, UnknownLengthIsReportedAsMinusOne) {
  // Without a Content-Length the body ends at the close, so the total is reported as -1 and the
  // last count is 15, the length of "until the close".
  server.AddReply(Reply::Bytes("HTTP/1.0 200 OK\r\n\r\nuntil the close").Close());
  TFileDownloader d(*loop, dialogs, server.Url("/f"), sandbox / "f");
  EXPECT_TRUE(d.Download(Record()));
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls.back().first, -1);
  EXPECT_EQ(calls.back().second, 15);
}

TEST_F(FileDownloaderTest, SilentServerIsAbandonedAndTheDownloadFails) {
  server.AddReply(Reply().Stall());
  // The trailing {100} is an option that abandons the request when the server stays silent; the
  // stalled reply never answers.
  TFileDownloader d(*loop, dialogs, server.Url("/slow"), sandbox / "slow", {100});
  try {
    d.Download(Record());
    FAIL() << "expected the waiting GET to raise";
  } catch (const net::EHttpException& e) {
    // An abandoned request raises with code 404, the same code a refused certificate gives further
    // down.
    EXPECT_EQ(e.ErrorCode(), 404);
  }
}

TEST_F(FileDownloaderTest, ErrorStatusRaises) {
  server.AddReply(Reply::Response("HTTP/1.0 404 Not Found", {"Content-Length: 4"}, "gone"));
  TFileDownloader d(*loop, dialogs, server.Url("/missing"), sandbox / "missing", {50});
  EXPECT_THROW(d.Download(Record()), net::EHttpException);
  // The inactivity time-out went with the request: its tick would abort the
  // ended request and turn its status into 200.
  loop->RunUntil([] { return false; }, 150);
  EXPECT_EQ(d.Http().StatusCode(), 404);
}

// None of these replies raises; Download returns false for each one.
TEST_F(FileDownloaderTest, RefusalsAndUnfollowedRelocationsAreNoDownload) {
  struct Case {
    const char* name;
    std::vector<Reply> replies;
  };
  // Seven chained 302s, each with a 5-byte body, go past the relocation limit before any 200
  // arrives.
  std::vector<Reply> hops;
  for (int i = 1; i <= 7; ++i)
    hops.push_back(Reply::Response("HTTP/1.0 302 Found", {"Location: /hop" + std::to_string(i), "Content-Length: 5"},
                                   "moved"));
  const std::vector<Case> cases = {
      // The waiting GET does not raise for 401 and 407.
      {"401", {Reply::Response("HTTP/1.0 401 Unauthorized",
                               {"WWW-Authenticate: Basic realm=\"x\"", "Content-Length: 6"}, "denied")}},
      {"407", {Reply::Response("HTTP/1.0 407 Proxy Authentication Required", {"Content-Length: 6"}, "denied")}},
      {"too many relocations", hops},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The replies are queued before the downloader is built, so its first request meets the first
    // reply of this case.
    for (const Reply& r : c.replies) server.AddReply(r);
    TFileDownloader d(*loop, dialogs, server.Url("/Updates.xml"), sandbox / "Updates.xml");
    EXPECT_FALSE(d.Download(Record()));
  }
}

TEST_F(FileDownloaderTest, ADiskThatRefusesTheDataFailsTheDownload) {
  // Every write to this device fails as on a full disk.
  ASSERT_TRUE(testsupport::Sandbox::Exists("/dev/full"));
  // The local file name is a link to /dev/full, so the 9-byte body cannot be stored.
  std::filesystem::create_symlink("/dev/full", sandbox / "Updates.xml");
  server.AddReply(Reply::Response("HTTP/1.0 200 OK", {"Content-Length: 9"}, "<updates>"));
  TFileDownloader d(*loop, dialogs, server.Url("/Updates.xml"), sandbox / "Updates.xml");
  bool succeeded = false;
  // A failure may come back as false or as a raised EHttpException; either one passes, and only
  // success fails the test.
  try {
    succeeded = d.Download(Record());
  } catch (const net::EHttpException&) {
  }
  EXPECT_FALSE(succeeded);
  EXPECT_TRUE(calls.empty());  // nothing was received into the file
}

TEST_F(FileDownloaderTest, LocalFileThatCannotBeCreatedFailsWithoutARequest) {
  // The parent folders do not exist, so the constructor fails to create the file and shows the
  // dialog before any request is made.
  TFileDownloader d(*loop, dialogs, server.Url("/x"), sandbox / "no/such/folder/x");
  EXPECT_EQ(dialogs.LastText(), "Unable to create local file.");
  EXPECT_FALSE(d.HasLocalFile());
  EXPECT_FALSE(d.Download(Record()));
  EXPECT_EQ(server.RequestCount(), 0u);
}

TEST_F(FileDownloaderTest, HttpsIsTrustedThroughTheStoreAndARefusedCertificateRaisesItsReason) {
  sandbox.WriteFile("certs/.keep", "");
  testsupport::TestCertificates certs(sandbox / "certs/");
  // The store as the program finds it: the authority through SSL_CERT_FILE.
  const char* oldFile = std::getenv("SSL_CERT_FILE");
  // The value is copied before setenv, because setenv may overwrite the string that getenv
  // returned.
  const std::string restore = oldFile ? oldFile : "";
  ::setenv("SSL_CERT_FILE", certs.caFile.c_str(), 1);
  struct Case {
    const char* name;
    const testsupport::CertificatePair* pair;
    const char* reason;  // empty: downloaded
  } cases[] = {
      {"trusted", &certs.local, ""},
      {"expired", &certs.expired, "TLS: certificate verify failed (certificate has expired)"},
      {"unknown authority", &certs.unknownAuthority,
       "TLS: certificate verify failed (unable to get local issuer certificate)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets its own server, presenting that case's certificate pair.
    testsupport::TestHttpServer secure;
    secure.EnableTls(*c.pair);
    secure.SetHandler([](const testsupport::RecordedRequest&) { return Ok("<updates/>"); });
    // Cleared so that the empty-progress check sees only this case's callbacks.
    calls.clear();
    TFileDownloader d(*loop, dialogs, secure.Url("/Updates.xml"), sandbox / "Updates.xml");
    if (std::string(c.reason).empty()) {
      EXPECT_TRUE(d.Download(Record()));
      EXPECT_EQ(testsupport::Sandbox::ReadFile(sandbox / "Updates.xml"), "<updates/>");
    } else {
      try {
        d.Download(Record());
        ADD_FAILURE() << "expected the waiting GET to raise";
      } catch (const net::EHttpException& e) {
        EXPECT_EQ(std::string(e.what()), c.reason);
        EXPECT_EQ(e.ErrorCode(), 404);
      }
      EXPECT_TRUE(calls.empty());
      // The handshake is refused before the server records any request.
      EXPECT_EQ(secure.RequestCount(), 0u);
    }
  }
  // Puts SSL_CERT_FILE back as it was, or removes it if it was unset, so later tests see the
  // original store.
  if (oldFile)
    ::setenv("SSL_CERT_FILE", restore.c_str(), 1);
  else
    ::unsetenv("SSL_CERT_FILE");
}

TEST_F(FileDownloaderTest, ALinkInPlaceOfTheLocalFileIsRefused) {
  sandbox.WriteFile("elsewhere/keep.txt", "keep me");
  // Updates.xml is a link to a file that must survive the download.
  std::filesystem::create_symlink(sandbox / "elsewhere/keep.txt", sandbox / "Updates.xml");
  server.AddReply(Reply::Ok("<Updates/>"));
  {
    TFileDownloader d(*loop, dialogs, server.Url("/Updates.xml"), sandbox / "Updates.xml");
    EXPECT_FALSE(d.HasLocalFile());
    EXPECT_FALSE(d.Download(Record()));
  }
  EXPECT_EQ(dialogs.LastText(), "Unable to create local file.");
  // An owner that reports the failure itself is told why, and no box shows.
  int told = 0;
  {
    // With the sixth argument, the error number goes to this callback and no dialog is shown.
    TFileDownloader d(*loop, dialogs, server.Url("/Updates.xml"), sandbox / "Updates.xml", {},
                      [&](int err) { told = err; });
    EXPECT_FALSE(d.Download(Record()));
  }
  // ELOOP is the error number handed to the callback for the refused link.
  EXPECT_EQ(told, ELOOP);
  // Only the first downloader, which had no callback, showed a dialog.
  EXPECT_EQ(dialogs.Count(), 1);
  EXPECT_EQ(testsupport::Sandbox::ReadFile(sandbox / "elsewhere/keep.txt"), "keep me");
  // The link's target keeps its text and the link itself is left in place.
  EXPECT_TRUE(std::filesystem::is_symlink(sandbox / "Updates.xml"));
  EXPECT_EQ(server.RequestCount(), 0u);
}

}  // namespace
