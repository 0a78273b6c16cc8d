// The browser tabs with the real Chromium engine (offscreen) against the
// scriptable test server, docked into a real main window whose download
// manager fetches what Download! finds.
#include "ui/TfrmVelmoraBrowser.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QStatusBar>
#include <QTabWidget>
#include <QTableWidget>
#include <QTest>
#include <QWebEngineDownloadRequest>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineSettings>
#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "net/BrowserHeaders.h"
#include "support/Sandbox.h"
#include "support/TestHttpServer.h"
#include "ui/MainWindowTest.h"
#include "ui/TAddressBox.h"
#include "ui/TEmbeddedBrowser.h"
#include "ui/TfrmVelmora.h"

namespace {

using testsupport::RecordedRequest;
using testsupport::Reply;

std::string Page(const std::string& title, const std::string& body) {
  return "<html><head><title>" + title + "</title></head><body>" + body + "</body></html>";
}

std::string ClipBody(const std::string& path) {
  std::string body;
  for (int i = 0; i < 500; ++i) body += path + " " + std::to_string(i) + "\n";
  return body;
}

// A script that makes a video element with `address` as its source.
std::string VideoScript(const std::string& address) {
  return "<script>var v = document.createElement('video'); v.preload = 'auto'; v.muted = true; v.src = '" +
         address + "'; document.body.appendChild(v);</script>";
}

class TfrmVelmoraBrowserTest : public testsupport::MainWindowTest {
 protected:
  void SetUp() override {
    MainWindowTest::SetUp();
    server.SetHandler([](const RecordedRequest& request) {
      const std::string path = request.Target();
      std::string body, type = "text/html";
      if (path == "/start.html") {
        body = Page("Start", "start");
      } else if (path == "/videos.html") {
        body = Page("Videos", "<a href=\"/media/one.flv\">one</a> <a href=\"two.mp4\">two</a> <a href=\"x.html\">x</a>");
      } else if (path == "/popup.html") {
        body = Page("Popup", "<a id=\"l\" href=\"/target.html\" target=\"_blank\">new</a>");
      } else if (path == "/target.html") {
        body = Page("Target", "<p>opened in a new tab</p>");
      } else if (path == "/thirty.html") {
        body = Page(std::string(30, 'T'), "30");
      } else if (path == "/thirtyone.html") {
        body = Page(std::string(30, 'T') + "U", "31");
      } else if (path == "/scripted.html") {
        // No link: the clip's address exists only in the script, which asks
        // for a range the way players do.
        body = Page("Scripted", "<p>scripted</p>" + VideoScript("/stream/clip?id=42&range=0-"));
      } else if (path == "/clicks.html") {
        body = Page("Clicks", "<a id=\"c\" href=\"/files/clip.flv\">clip</a>");
      } else if (path == "/files/clip.flv") {
        // A file the engine cannot show: it would download it.
        body = ClipBody(path);
        return Reply::Response("HTTP/1.0 200 OK",
                               {"Content-Type: application/octet-stream",
                                "Content-Disposition: attachment; filename=\"clip.flv\"",
                                "Content-Length: " + std::to_string(body.size())},
                               body);
      } else if (path == "/both.html") {
        body = Page("Both", "<a href=\"/media/both.mp4\">both</a>" + VideoScript("/media/both.mp4"));
      } else if (path.rfind("/stream/", 0) == 0) {
        body = ClipBody(path.substr(0, path.find('?')));
        type = "video/mp4";
      } else {
        body = ClipBody(path);
        type = "video/x-flv";
      }
      return Reply::Response("HTTP/1.0 200 OK",
                             {"Content-Type: " + type, "Content-Length: " + std::to_string(body.size())}, body);
    });
    ::setenv("VELMORA_START_PAGE", server.Url("/start.html").c_str(), 1);
    WriteSettings(2, ExtraSettings());
    MakeWindow(Links());
    profile = std::make_unique<QWebEngineProfile>();  // off the record: nothing of a test stays
    // Where the engine would keep a download of its own.
    engineDownloads = sandbox / "engine-downloads";
    profile->setDownloadPath(QString::fromStdString(engineDownloads));
    profile->settings()->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, true);
    browser = std::make_unique<ui::TfrmVelmoraBrowser>(*window, profile.get(), log, dialogs,
                                                       sandbox / "TypedAddresses.txt");
    browser->FormCreate();
    window->show();
    ASSERT_TRUE(WaitLoaded(0, server.Url("/start.html"), "start"));
  }
  virtual std::string ExtraSettings() const { return ""; }
  void TearDown() override {
    browser.reset();
    window.reset();
    profile.reset();
    MainWindowTest::TearDown();
    ::unsetenv("VELMORA_START_PAGE");
  }

  // Runs the loop until tab `index` has completed `address`, and its HTML,
  // which holds `marker`, reached BrowserPage.
  bool WaitLoaded(int index, const std::string& address, const std::string& marker) {
    return loop->RunUntil(
        [&] {
          ui::TEmbeddedBrowser* b = browser->BrowserAt(index);
          return b && b->LocationURL() == address && b->DocumentHtml().find(marker) != std::string::npos &&
                 browser->buDownload->isEnabled() && PageText().find(marker) != std::string::npos;
        },
        20000);
  }
  std::string PageText() {
    std::string text;
    for (const std::string& line : session->Scanner().BrowserPage()) text += line + "\n";
    return text;
  }
  void Go(const std::string& address) {
    browser->edStartingPage->SetText(address);
    browser->buGoClick();
  }
  // The requests the download client made: they carry its own User-Agent,
  // not the engine's.
  std::vector<std::string> DownloaderRequests() const {
    // The downloads go with the browser's User-Agent: the download client
    // is told apart by the Accept field it alone sends.
    const std::string agent = std::string("Accept: ") + net::kBrowserAccept;
    std::vector<std::string> lines;
    for (const RecordedRequest& request : server.Requests())
      if (std::find(request.headers.begin(), request.headers.end(), agent) != request.headers.end())
        lines.push_back(request.requestLine);
    return lines;
  }
  // How many requests for `path` the engine made (the page's own player).
  int EngineRequestsFor(const std::string& path) const {
    // The downloads go with the browser's User-Agent: the download client
    // is told apart by the Accept field it alone sends.
    const std::string agent = std::string("Accept: ") + net::kBrowserAccept;
    int count = 0;
    for (const RecordedRequest& request : server.Requests())
      if (request.requestLine.rfind("GET " + path, 0) == 0 &&
          std::find(request.headers.begin(), request.headers.end(), agent) == request.headers.end())
        ++count;
    return count;
  }

  // Clicks the link `id` of the active tab's page, as a user does.
  void ClickLink(const std::string& id) {
    browser->ActiveBrowser()->page()->runJavaScript(QString::fromStdString("document.getElementById('" + id +
                                                                           "').click()"));
  }
  // The files the engine left in its download folder.
  QStringList EngineFiles() const {
    return QDir(QString::fromStdString(engineDownloads)).entryList(QDir::Files | QDir::Hidden);
  }
  // Presses `key` in the widget that has the focus, as the keyboard does.
  void Press(Qt::Key key, Qt::KeyboardModifiers modifiers) {
    QWidget* target = QApplication::focusWidget();
    ASSERT_NE(target, nullptr);
    QTest::keyClick(target, key, modifiers);
  }
  // Puts the focus into the active tab's web page (the engine's own widget).
  bool FocusWebPage() {
    ui::TEmbeddedBrowser* view = browser->ActiveBrowser();
    view->setFocus(Qt::OtherFocusReason);
    return loop->RunUntil(
        [&] {
          QWidget* focus = QApplication::focusWidget();
          return focus && (focus == view || view->isAncestorOf(focus));
        },
        5000);
  }

  std::unique_ptr<QWebEngineProfile> profile;
  std::unique_ptr<ui::TfrmVelmoraBrowser> browser;
  std::string engineDownloads;
};

TEST_F(TfrmVelmoraBrowserTest, TheStartPageLoadsIntoTheFirstTabAndTheAddressBox) {
  EXPECT_EQ(browser->pcBrowser->count(), 1);
  EXPECT_EQ(browser->edStartingPage->Text(), server.Url("/start.html"));
  EXPECT_EQ(session->PageAddress(), server.Url("/start.html"));
  EXPECT_EQ(browser->edStartingPage->Bound(), browser->ActiveBrowser());
  ASSERT_TRUE(loop->RunUntil([&] { return browser->pcBrowser->tabText(0) == "Start"; }, 5000));
  EXPECT_NE(PageText().find("start"), std::string::npos);
  EXPECT_EQ(browser->buForward->text(), "Foward");
  EXPECT_EQ(browser->edStartingPage->toolTip(), "Address of the page you are viewing.");
  EXPECT_EQ(log.Count(), 0u) << log.Text();
  EXPECT_FALSE(browser->edStartingPage->ShowsSecureColour());
  browser->edStartingPage->SetText("https://example.org/");
  EXPECT_TRUE(browser->edStartingPage->ShowsSecureColour());
}

TEST_F(TfrmVelmoraBrowserTest, DownloadQueuesAndDownloadsThePagesMediaLinks) {
  Go(server.Url("/videos.html"));
  ASSERT_TRUE(WaitLoaded(0, server.Url("/videos.html"), "two.mp4"));
  browser->buDownloadClick();
  EXPECT_EQ(dialogs.Count(), 0);  // the downloader runs: nothing to ask
  ASSERT_TRUE(loop->RunUntil(
      [&] {
        return testsupport::Sandbox::Exists(SiteFolder() + "one.flv") &&
               testsupport::Sandbox::Exists(SiteFolder() + "two.mp4");
      },
      20000));
  EXPECT_EQ(testsupport::Sandbox::ReadFile(SiteFolder() + "one.flv"), ClipBody("/media/one.flv"));
  EXPECT_EQ(testsupport::Sandbox::ReadFile(SiteFolder() + "two.mp4"), ClipBody("/two.mp4"));
  EXPECT_FALSE(testsupport::Sandbox::Exists(SiteFolder() + "x.html"));
}

TEST_F(TfrmVelmoraBrowserTest, AClipAScriptLoadsIsCountedOnTheButtonAndDownloaded) {
  EXPECT_EQ(browser->buDownload->text(), "Download!");
  Go(server.Url("/scripted.html"));
  ASSERT_TRUE(WaitLoaded(0, server.Url("/scripted.html"), "scripted"));
  ASSERT_TRUE(loop->RunUntil([&] { return browser->buDownload->text() == "Download! (1)"; }, 20000))
      << browser->buDownload->text().toStdString();
  EXPECT_GE(browser->buDownload->width(),
            browser->buDownload->fontMetrics().horizontalAdvance(browser->buDownload->text()));
  // The range the player asked for is no part of the address kept.
  EXPECT_EQ(browser->ActiveBrowser()->MediaRequests.Addresses(),
            std::vector<std::string>{server.Url("/stream/clip?id=42")});

  // The address has no extension of the active list: the file comes only
  // because the manager takes it as any extension.
  browser->buDownloadClick();
  // Named after the path's last segment, with the extension of its type.
  ASSERT_TRUE(loop->RunUntil([&] { return testsupport::Sandbox::Exists(SiteFolder() + "clip.mp4"); }, 20000))
      << log.Text();
  EXPECT_EQ(testsupport::Sandbox::ReadFile(SiteFolder() + "clip.mp4"), ClipBody("/stream/clip"));
  EXPECT_EQ(DownloaderRequests(), std::vector<std::string>{"GET /stream/clip?id=42 HTTP/1.1"});

  // A new top-level navigation starts the count afresh.
  Go(server.Url("/start.html"));
  ASSERT_TRUE(WaitLoaded(0, server.Url("/start.html"), "start"));
  EXPECT_EQ(browser->buDownload->text(), "Download!");
  EXPECT_EQ(browser->ActiveBrowser()->MediaRequests.Count(), 0u);
}

TEST_F(TfrmVelmoraBrowserTest, AClipThatIsALinkAndInTheTrafficIsDownloadedOnce) {
  Go(server.Url("/both.html"));
  ASSERT_TRUE(WaitLoaded(0, server.Url("/both.html"), "both.mp4"));
  ASSERT_TRUE(loop->RunUntil([&] { return browser->buDownload->text() == "Download! (1)"; }, 20000));
  browser->buDownloadClick();
  ASSERT_TRUE(loop->RunUntil(
      [&] { return testsupport::Sandbox::Exists(SiteFolder() + "both.mp4") && session->Manager().IsIdle(); }, 20000));
  EXPECT_EQ(testsupport::Sandbox::ReadFile(SiteFolder() + "both.mp4"), ClipBody("/media/both.mp4"));
  EXPECT_EQ(DownloaderRequests(), std::vector<std::string>{"GET /media/both.mp4 HTTP/1.1"});
}

// A click on a link the engine would download: the engine's transfer is
// cancelled and the download client fetches the file into the site folder.
TEST_F(TfrmVelmoraBrowserTest, AClickedFileTheEngineWouldDownloadGoesToTheDownloadManager) {
  std::vector<QWebEngineDownloadRequest::DownloadState> engineStates;
  // Connected after the window's own handler, so it sees what that left.
  QObject::connect(profile.get(), &QWebEngineProfile::downloadRequested, browser.get(),
                   [&](QWebEngineDownloadRequest* request) { engineStates.push_back(request->state()); });
  Go(server.Url("/clicks.html"));
  ASSERT_TRUE(WaitLoaded(0, server.Url("/clicks.html"), "clip.flv"));
  ClickLink("c");
  ASSERT_TRUE(loop->RunUntil([&] { return testsupport::Sandbox::Exists(SiteFolder() + "clip.flv"); }, 20000))
      << log.Text();
  EXPECT_EQ(testsupport::Sandbox::ReadFile(SiteFolder() + "clip.flv"), ClipBody("/files/clip.flv"));
  EXPECT_EQ(DownloaderRequests(), std::vector<std::string>{"GET /files/clip.flv HTTP/1.1"});
  EXPECT_EQ(EngineRequestsFor("/files/clip.flv"), 1);  // the click itself
  EXPECT_EQ(engineStates, std::vector<QWebEngineDownloadRequest::DownloadState>{
                              QWebEngineDownloadRequest::DownloadCancelled});
  EXPECT_TRUE(EngineFiles().isEmpty()) << EngineFiles().join(",").toStdString();
  EXPECT_EQ(dialogs.Count(), 0);  // the downloader runs: nothing to ask
  // The page stays where it was.
  EXPECT_EQ(browser->ActiveBrowser()->LocationURL(), server.Url("/clicks.html"));
  EXPECT_EQ(log.Count(), 0u) << log.Text();
}

TEST_F(TfrmVelmoraBrowserTest, AClickedFileWhileTheDownloaderIsStoppedAsksAsDownloadDoes) {
  window->buStopDownloaderClick();
  Go(server.Url("/clicks.html"));
  ASSERT_TRUE(WaitLoaded(0, server.Url("/clicks.html"), "clip.flv"));

  // No: the entry waits in the queue.
  dialogs.messageAnswers.push_back(platform::TMessageResult::No);
  ClickLink("c");
  ASSERT_TRUE(loop->RunUntil([&] { return session->Queue().size() == 1; }, 20000));
  ASSERT_EQ(dialogs.Count(), 1);
  EXPECT_EQ(dialogs.LastText(), "The downloader is not running. Start the downloader now?");
  EXPECT_EQ(dialogs.Calls().back().buttons, platform::TMessageButtons::YesNo);
  base::TQueueEntry clicked{"clip.flv", server.Url("/files/clip.flv"), base::TEntryOrigin::PageTraffic};
  clicked.Referer = server.Url("/clicks.html");
  clicked.BrowserSession = true;
  EXPECT_EQ(session->Queue().front(), clicked);
  EXPECT_FALSE(window->IsDownloaderRunning());
  EXPECT_TRUE(DownloaderRequests().empty());

  // Yes: the downloader starts and fetches both.
  dialogs.messageAnswers.push_back(platform::TMessageResult::Yes);
  ClickLink("c");
  ASSERT_TRUE(loop->RunUntil([&] { return DownloaderRequests().size() == 2 && session->Manager().IsIdle(); }, 20000))
      << log.Text();
  EXPECT_EQ(dialogs.Count(), 2);
  EXPECT_TRUE(window->IsDownloaderRunning());
  EXPECT_EQ(testsupport::Sandbox::ReadFile(SiteFolder() + "clip.flv"), ClipBody("/files/clip.flv"));
  EXPECT_TRUE(EngineFiles().isEmpty());
}

TEST_F(TfrmVelmoraBrowserTest, DownloadOnAPageWithoutMediaSaysSoInTheStatusBar) {
  const struct {
    const char* page;
    const char* marker;
    bool found;
  } cases[] = {{"/start.html", "start", false}, {"/videos.html", "two.mp4", true}, {"/target.html", "new tab", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.page);
    Go(server.Url(c.page));
    ASSERT_TRUE(WaitLoaded(0, server.Url(c.page), c.marker));
    browser->StatusBar1->clearMessage();
    browser->buDownloadClick();
    EXPECT_EQ(browser->StatusBar1->currentMessage().toStdString(),
              c.found ? "" : "No media links found on this page.");
    EXPECT_EQ(dialogs.Count(), 0);
  }
  EXPECT_EQ(browser->StatusBar1->objectName(), "StatusBar1");
  EXPECT_TRUE(browser->StatusBar1->isVisible());
}

// The keys, pressed where the focus is, the engine's own widget included.
TEST_F(TfrmVelmoraBrowserTest, KeysWorkWhereverTheFocusIs) {
  window->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
  const std::string noMedia = "No media links found on this page.";

  // Ctrl+D presses Download! with the focus in the page, the address box and
  // the main window's own lists.
  const struct {
    const char* where;
    std::function<bool()> focus;
  } places[] = {
      {"web page", [&] { return FocusWebPage(); }},
      {"address box",
       [&] {
         browser->edStartingPage->setFocus();
         return browser->edStartingPage->hasFocus();
       }},
      {"download queue",
       [&] {
         window->lvDownloadQueue->setFocus();
         return window->lvDownloadQueue->hasFocus();
       }},
  };
  for (const auto& place : places) {
    SCOPED_TRACE(place.where);
    ASSERT_TRUE(place.focus());
    browser->StatusBar1->clearMessage();
    Press(Qt::Key_D, Qt::ControlModifier);
    EXPECT_EQ(browser->StatusBar1->currentMessage().toStdString(), noMedia);
  }

  // Ctrl+T opens a tab, Ctrl+W closes the active one, from the page.
  ASSERT_TRUE(FocusWebPage());
  Press(Qt::Key_T, Qt::ControlModifier);
  ASSERT_EQ(browser->pcBrowser->count(), 2);
  EXPECT_EQ(browser->pcBrowser->currentIndex(), 1);
  ASSERT_TRUE(WaitLoaded(1, server.Url("/start.html"), "start"));
  ASSERT_TRUE(FocusWebPage());
  Press(Qt::Key_W, Qt::ControlModifier);
  ASSERT_EQ(browser->pcBrowser->count(), 1);
  EXPECT_EQ(dialogs.Count(), 0);

  // Ctrl+L: the address box, its text selected.
  ASSERT_TRUE(FocusWebPage());
  Press(Qt::Key_L, Qt::ControlModifier);
  EXPECT_TRUE(browser->edStartingPage->hasFocus());
  EXPECT_EQ(browser->edStartingPage->lineEdit()->selectedText().toStdString(), server.Url("/start.html"));

  // F5 and Ctrl+R load the page again.
  const struct {
    Qt::Key key;
    Qt::KeyboardModifiers modifiers;
  } reloads[] = {{Qt::Key_F5, Qt::NoModifier}, {Qt::Key_R, Qt::ControlModifier}};
  for (const auto& reload : reloads) {
    SCOPED_TRACE(reload.key);
    ASSERT_TRUE(FocusWebPage());
    const int before = EngineRequestsFor("/start.html");
    Press(reload.key, reload.modifiers);
    ASSERT_TRUE(loop->RunUntil([&] { return EngineRequestsFor("/start.html") > before; }, 20000));
  }

  // Alt+Left and Alt+Right: back and forward.
  Go(server.Url("/videos.html"));
  ASSERT_TRUE(WaitLoaded(0, server.Url("/videos.html"), "two.mp4"));
  ASSERT_TRUE(FocusWebPage());
  Press(Qt::Key_Left, Qt::AltModifier);
  ASSERT_TRUE(WaitLoaded(0, server.Url("/start.html"), "start"));
  ASSERT_TRUE(FocusWebPage());
  Press(Qt::Key_Right, Qt::AltModifier);
  ASSERT_TRUE(WaitLoaded(0, server.Url("/videos.html"), "two.mp4"));
}

TEST_F(TfrmVelmoraBrowserTest, TheCountFollowsTheActiveTab) {
  Go(server.Url("/scripted.html"));
  ASSERT_TRUE(loop->RunUntil([&] { return browser->buDownload->text() == "Download! (1)"; }, 20000));
  browser->NewTab1Click();
  ASSERT_TRUE(WaitLoaded(1, server.Url("/start.html"), "start"));
  EXPECT_EQ(browser->buDownload->text(), "Download!");
  browser->pcBrowser->setCurrentIndex(0);
  EXPECT_EQ(browser->buDownload->text(), "Download! (1)");
}

class TfrmVelmoraBrowserNotWatchingTest : public TfrmVelmoraBrowserTest {
 protected:
  std::string ExtraSettings() const override { return "WatchMediaRequests=0\n"; }
};

TEST_F(TfrmVelmoraBrowserNotWatchingTest, NothingIsTakenFromTheTraffic) {
  Go(server.Url("/scripted.html"));
  ASSERT_TRUE(WaitLoaded(0, server.Url("/scripted.html"), "scripted"));
  // The page's player did load the clip; the window took nothing of it.
  ASSERT_TRUE(loop->RunUntil([&] { return EngineRequestsFor("/stream/clip") > 0; }, 20000));
  // The interceptor's calls were queued before the request went out.
  loop->ProcessPending();
  EXPECT_EQ(browser->buDownload->text(), "Download!");
  EXPECT_EQ(browser->ActiveBrowser()->MediaRequests.Count(), 0u);
  browser->buDownloadClick();
  EXPECT_EQ(session->Scanner().GetSiteQueue().Count(), 0u);
  // Ticks and dispatch passes, run here rather than waited for.
  for (int tick = 0; tick < 3; ++tick) {
    session->Scanner().SiteQueueTick();
    session->Manager().OnDispatchTimer();
  }
  EXPECT_TRUE(session->Manager().IsIdle());
  EXPECT_TRUE(DownloaderRequests().empty());
  EXPECT_FALSE(testsupport::Sandbox::Exists(SiteFolder()));
}

TEST_F(TfrmVelmoraBrowserTest, ALinkThatAsksForANewWindowOpensATab) {
  Go(server.Url("/popup.html"));
  ASSERT_TRUE(WaitLoaded(0, server.Url("/popup.html"), "target="));
  browser->ActiveBrowser()->page()->runJavaScript("document.getElementById('l').click()");
  ASSERT_TRUE(loop->RunUntil(
      [&] {
        return browser->pcBrowser->count() == 2 && browser->BrowserAt(1) &&
               browser->BrowserAt(1)->LocationURL() == server.Url("/target.html");
      },
      20000))
      << log.Text();
  EXPECT_EQ(browser->pcBrowser->currentIndex(), 1);
  ASSERT_TRUE(WaitLoaded(1, server.Url("/target.html"), "opened in a new tab"));
  EXPECT_NE(PageText().find("opened in a new tab"), std::string::npos);
}

TEST_F(TfrmVelmoraBrowserTest, APageCompletingInABackgroundTabReplacesBrowserPage) {
  browser->NewTab1Click();
  ASSERT_TRUE(WaitLoaded(1, server.Url("/start.html"), "start"));
  browser->pcBrowser->setCurrentIndex(0);
  browser->BrowserAt(1)->Navigate(server.Url("/target.html"));
  ASSERT_TRUE(WaitLoaded(1, server.Url("/target.html"), "opened in a new tab"));
  EXPECT_NE(PageText().find("opened in a new tab"), std::string::npos);
  EXPECT_EQ(browser->edStartingPage->Text(), server.Url("/target.html"));  // the shared address box follows
}

TEST_F(TfrmVelmoraBrowserTest, CloseTabKeepsTheLastTabAndClosesTheActiveOne) {
  browser->RemoveTab1Click();
  EXPECT_EQ(dialogs.LastText(), "This last tab cannot be closed.");
  EXPECT_EQ(browser->pcBrowser->count(), 1);

  browser->NewTab1Click();
  ASSERT_EQ(browser->pcBrowser->count(), 2);
  EXPECT_EQ(browser->pcBrowser->tabText(1), "Loading...");
  ASSERT_TRUE(WaitLoaded(1, server.Url("/start.html"), "start"));
  ui::TEmbeddedBrowser* first = browser->BrowserAt(0);
  browser->pcBrowser->setCurrentIndex(1);
  browser->RemoveTab1Click();
  EXPECT_EQ(browser->pcBrowser->count(), 1);
  EXPECT_EQ(browser->ActiveBrowser(), first);
  EXPECT_EQ(browser->edStartingPage->Bound(), first);
  EXPECT_EQ(dialogs.Count(), 1);
}

TEST_F(TfrmVelmoraBrowserTest, TabCaptionsKeepThirtyCharacters) {
  Go(server.Url("/thirty.html"));
  ASSERT_TRUE(loop->RunUntil([&] { return browser->pcBrowser->tabText(0) == QString(30, 'T'); }, 20000));
  Go(server.Url("/thirtyone.html"));
  ASSERT_TRUE(loop->RunUntil([&] { return browser->pcBrowser->tabText(0) == QString(30, 'T') + "..."; }, 20000));
}

TEST_F(TfrmVelmoraBrowserTest, DownloadWithABlankAddressDoesNothingAndStoppedAskedNoStillScans) {
  window->buStopDownloaderClick();
  browser->edStartingPage->SetText("   ");
  browser->buDownloadClick();
  EXPECT_EQ(dialogs.Count(), 0);
  EXPECT_EQ(session->Scanner().GetSiteQueue().Count(), 0u);

  Go(server.Url("/videos.html"));
  ASSERT_TRUE(WaitLoaded(0, server.Url("/videos.html"), "two.mp4"));
  dialogs.messageAnswers.push_back(platform::TMessageResult::No);
  browser->buDownloadClick();
  ASSERT_EQ(dialogs.Count(), 1);
  EXPECT_EQ(dialogs.LastText(), "The downloader is not running. Start the downloader now?");
  EXPECT_EQ(dialogs.Calls().back().buttons, platform::TMessageButtons::YesNo);
  EXPECT_FALSE(window->IsDownloaderRunning());
  EXPECT_EQ(session->Scanner().GetSiteQueue().Count(), 2u);  // scanned all the same

  dialogs.messageAnswers.push_back(platform::TMessageResult::Yes);
  browser->buDownloadClick();
  EXPECT_TRUE(window->IsDownloaderRunning());
}

// "Download!" whose Yes/No box is open when the program is told to end, and
// pages that finish loading afterwards: every late handler finds the session
// (it outlives the windows), shut down, and starts nothing.
TEST_F(TfrmVelmoraBrowserTest, QuitWhileDownloadAsksAndPagesThatFinishLaterStartNothing) {
  window->buStopDownloaderClick();
  Go(server.Url("/videos.html"));
  ASSERT_TRUE(WaitLoaded(0, server.Url("/videos.html"), "one.flv"));
  dialogs.whileMessageOpen = [this] { window->EndSession(); };
  dialogs.messageAnswers.push_back(platform::TMessageResult::Yes);
  browser->buDownloadClick();
  dialogs.whileMessageOpen = {};
  EXPECT_TRUE(session->IsShutDown());
  EXPECT_FALSE(session->IsRunning());
  EXPECT_EQ(session->Scanner().GetSiteQueue().Count(), 0u);

  // The browser lives on until the program has unwound; a page that loads a
  // clip now reaches the page text and the traffic handlers.
  loop->ResetTerminated();
  Go(server.Url("/scripted.html"));
  ui::TEmbeddedBrowser* tab = browser->BrowserAt(0);
  ASSERT_TRUE(loop->RunUntil(
      [&] { return tab->LocationURL() == server.Url("/scripted.html") && tab->MediaRequests.Count() > 0; }, 20000));
  loop->RunUntil([] { return false; }, 100);
  EXPECT_EQ(session->Scanner().GetSiteQueue().Count(), 0u);
  EXPECT_TRUE(DownloaderRequests().empty());
}

TEST_F(TfrmVelmoraBrowserTest, ProgressArithmetic) {
  ui::TEmbeddedBrowser* b = browser->ActiveBrowser();
  const struct {
    int progress, max, expected;
  } cases[] = {{50, 200, 25}, {1, 3, 33}, {5, 1, 0}, {5, 0, 0}, {0, 100, 0}, {-3, 100, 0}, {100, 100, 100}};
  for (const auto& c : cases) {
    b->OnProgressChange(c.progress, c.max);
    EXPECT_EQ(browser->pbarProgress->value(), c.expected) << c.progress << "/" << c.max;
  }
  b->OnStatusTextChange("http://x/clip.flv");
  EXPECT_EQ(browser->StatusBar1->currentMessage(), "http://x/clip.flv");
}

}  // namespace
