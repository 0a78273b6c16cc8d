// A page that plays an HLS or DASH stream the way players do (its script
// asks for the playlist or manifest with fetch), in the real Chromium engine
// offscreen: the request counts on "Download!", and Download! stores one
// playable .mp4
// named after the page, every request of it carrying the page's address as
// Referer and the cookie the page set, which the server insists on.
#include <gtest/gtest.h>

#include <QPushButton>
#include <QWebEngineCookieStore>
#include <QWebEngineProfile>
#include <filesystem>
#include <string>
#include <vector>

#include "download/DashStreams.h"
#include "download/HlsStreams.h"
#include "net/BrowserHeaders.h"
#include "ui/MainWindowTest.h"
#include "ui/TAddressBox.h"
#include "ui/TEmbeddedBrowser.h"
#include "ui/TfrmVelmoraBrowser.h"

namespace {

using testsupport::RecordedRequest;
using testsupport::Reply;

constexpr const char* kCookie = "ticket=s3cret";

class BrowserStreamTest : public testsupport::MainWindowTest {
 protected:
  static inline download::THlsStreams streams;
  static void SetUpTestSuite() {
    download::MakeHlsStreams(streams);
    if (!streams.files.empty()) download::MakeDashStreams(streams);
  }
  static void TearDownTestSuite() { std::filesystem::remove_all(streams.folder); }

  void SetUp() override {
    MainWindowTest::SetUp();
    if (streams.files.empty()) GTEST_SKIP() << "the streams could not be made";
    server.SetHandler([this](const RecordedRequest& request) {
      const std::string path = request.Target();
      if (path == "/watch.html" || path == "/dash.html") {
        // A player's script asks for its stream: an HLS master, or a DASH manifest.
        const std::string stream = path == "/watch.html" ? "/av/master.m3u8" : "/dash/number/manifest.mpd";
        const std::string body =
            "<html><head><title>Harbour at dawn</title></head><body><p>player</p><script>"
            "document.cookie = '" + std::string(kCookie) + "; path=/';"
            "fetch('" + stream + "').then(r => r.text()).then(t => {"
            // As a player goes on: the variant and audio playlists the master
            // lists, which are parts of the one stream.
            "  if (t.startsWith('#EXTM3U')) { fetch('/av/video.m3u8'); fetch('/av/audio.m3u8'); }"
            "});"
            "</script></body></html>";
        return Reply::Response("HTTP/1.0 200 OK",
                               {"Content-Type: text/html", "Content-Length: " + std::to_string(body.size())}, body);
      }
      const auto found = streams.files.find(path);
      // Signed media: nothing without the page's cookie.
      if (found == streams.files.end() || request.Header("Cookie").find(kCookie) == std::string::npos)
        return Reply::Response("HTTP/1.0 403 Forbidden", {"Content-Length: 0"}, "");
      const std::string type = path.ends_with(".m3u8")  ? "application/vnd.apple.mpegurl"
                               : path.ends_with(".mpd") ? "application/dash+xml"
                                                        : "video/mp2t";
      return Reply::Response("HTTP/1.0 200 OK",
                             {"Content-Type: " + type, "Content-Length: " + std::to_string(found->second.size())},
                             found->second);
    });
    WriteSettings(2, "");
    MakeWindow(Links());
    profile = std::make_unique<QWebEngineProfile>();  // off the record
    browser = std::make_unique<ui::TfrmVelmoraBrowser>(*window, profile.get(), log, dialogs,
                                                       sandbox / "TypedAddresses.txt");
    browser->FormCreate();
    window->show();
    // The page's cookie must have reached the browser's store (and so the
    // downloads' copy) before Download! is pressed.
    QObject::connect(profile->cookieStore(), &QWebEngineCookieStore::cookieAdded, browser.get(),
                     [this](const QNetworkCookie&) { cookieSeen = true; });
  }
  void TearDown() override {
    browser.reset();
    window.reset();
    profile.reset();
    MainWindowTest::TearDown();
  }

  // The download client's requests: it alone sends this Accept field.
  std::vector<RecordedRequest> DownloaderRequests(std::size_t from) const {
    const std::string accept = net::kBrowserAccept;
    const std::vector<RecordedRequest> all = server.Requests();
    std::vector<RecordedRequest> found;
    for (std::size_t i = from; i < all.size(); ++i)
      if (all[i].Header("Accept") == accept) found.push_back(all[i]);
    return found;
  }

  // Opens the page, waits for its stream on Download!, downloads it and
  // checks the file and every request; the file is gone again afterwards.
  void PlayAndDownload(const std::string& pagePath);

  std::unique_ptr<QWebEngineProfile> profile;
  std::unique_ptr<ui::TfrmVelmoraBrowser> browser;
  bool cookieSeen = false;
};

TEST_F(BrowserStreamTest, AStreamThePagePlaysIsStoredAsOneFileWithThePagesSession) {
  // An HLS master with separate audio, then a DASH manifest.
  for (const char* page : {"/watch.html", "/dash.html"}) {
    SCOPED_TRACE(page);
    PlayAndDownload(page);
  }
}

void BrowserStreamTest::PlayAndDownload(const std::string& pagePath) {
  const std::size_t before = server.Requests().size();
  const std::string page = server.Url(pagePath);
  browser->edStartingPage->SetText(page);
  browser->buGoClick();
  // For HLS the player has gone on to the variant and audio playlists too.
  const auto playerDone = [&] {
    if (pagePath != "/watch.html") return true;
    for (const RecordedRequest& request : server.Requests())
      if (request.Target() == "/av/audio.m3u8") return true;
    return false;
  };
  ASSERT_TRUE(loop->RunUntil(
      [&] {
        return browser->buDownload->text() == "Download! (1)" && browser->buDownload->isEnabled() && cookieSeen &&
               playerDone();
      },
      20000))
      << browser->buDownload->text().toStdString();

  browser->buDownloadClick();
  const std::string stored = SiteFolder() + "Harbour at dawn.mp4";
  ASSERT_TRUE(loop->RunUntil([&] { return platform::FileExists(stored) && session->Manager().IsIdle(); }, 60000))
      << log.Text();
  EXPECT_EQ(download::StreamTypes(stored), "video,audio");
  EXPECT_EQ(download::PictureSums(stored), streams.clipPictures);
  // One stream, one file: its parts were not downloaded on their own.
  std::size_t filesStored = 0;
  for (const auto& entry : std::filesystem::directory_iterator(SiteFolder())) filesStored += entry.is_regular_file();
  EXPECT_EQ(filesStored, 1u);

  // The master, both tracks' playlists and every segment: each with the
  // page's session, as the browser's own requests were.
  const std::vector<RecordedRequest> requests = DownloaderRequests(before);
  EXPECT_GE(requests.size(), 1u + 2u * download::kSegments);
  for (const RecordedRequest& request : requests) {
    SCOPED_TRACE(request.requestLine);
    EXPECT_EQ(request.Header("Referer"), page);
    EXPECT_NE(request.Header("Cookie").find(kCookie), std::string::npos);
    EXPECT_EQ(request.Header("User-Agent"), profile->httpUserAgent().toStdString());
  }
  EXPECT_EQ(log.Count(), 0u) << log.Text();
  std::filesystem::remove(stored);
}

}  // namespace
