// The main window, offscreen, on the Qt loop, with the real download manager
// beneath it fetching from the scriptable test server.
#include "ui/TfrmVelmora.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDateEdit>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QMenu>
#include <QPushButton>
#include <QTabWidget>
#include <QTableWidget>
#include <QTimer>
#include <QToolBar>
#include <algorithm>
#include <atomic>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "base/ErrorLog.h"
#include "support/LocalDays.h"
#include "support/QueueEntries.h"
#include "support/Sandbox.h"
#include "support/TestHttpServer.h"
#include "platform/qt/QtDialogs.h"
#include "ui/MainWindowTest.h"
#include "ui/TfrmOptions.h"

namespace {

using testsupport::RecordedRequest;
using testsupport::NoonDaysBack;
using testsupport::Reply;

class TfrmVelmoraTest : public testsupport::MainWindowTest {
 protected:
  void SetUp() override {
    MainWindowTest::SetUp();
    server.SetHandler([this](const RecordedRequest& request) {
      const std::string path = request.Target();
      if (stall) return Reply::Bytes("HTTP/1.0 200 OK\r\nContent-Length: 1000\r\n\r\nabc").Stall();
      const std::string body = BodyOf(path);
      return Reply::Response("HTTP/1.0 200 OK", {"Content-Length: " + std::to_string(body.size())}, body);
    });
  }

  static std::string BodyOf(const std::string& path) {
    std::string body;
    for (int i = 0; i < 2000; ++i) body += path + ":" + std::to_string(i) + "\n";
    return body;
  }

  void Create(const std::string& extraSettings = "") {
    WriteSettings(3, extraSettings);
    ui::TfrmVelmoraLinks links = Links();
    links.showErrorLog = [this] { ++logShown; };
    links.showTranscoder = [this] { ++transcoderShown; };
    links.showAbout = [this] { ++aboutShown; };
    timeouts.StallMs = 5000;
    MakeWindow(std::move(links));
  }

  QString Cell(int row, int column) const {
    const QTableWidgetItem* item = window->lvProcessingQueue->item(row, column);
    return item ? item->text() : QString("<none>");
  }
  QStringList QueueRows() const {
    QStringList rows;
    for (int r = 0; r < window->lvDownloadQueue->rowCount(); ++r) rows << window->lvDownloadQueue->item(r, 0)->text();
    return rows;
  }
  QStringList FolderRows() const {
    QStringList rows;
    for (int r = 0; r < window->lvDownloads->rowCount(); ++r) rows << window->lvDownloads->item(r, 0)->text();
    return rows;
  }
  QString Header() const { return window->lvDownloadQueue->horizontalHeaderItem(0)->text(); }
  base::TQueueEntry Entry(const std::string& name) { return testsupport::Request(name + "," + server.Url("/" + name)); }
  QAction* TrayAction(const QString& text) const {
    for (QAction* a : window->pmTray->actions())
      if (a->text() == text) return a;
    return nullptr;
  }

  std::atomic<bool> stall{false};
  int logShown = 0, transcoderShown = 0, aboutShown = 0;
};

TEST_F(TfrmVelmoraTest, CreationLaysOutTheWindowAndStartsTheDownloader) {
  Create();
  EXPECT_EQ(window->windowTitle(), "Velmora [Running]");
  EXPECT_EQ(window->toolTip(), "Velmora");
  EXPECT_EQ(window->minimumSize(), QSize(792, 561));
  EXPECT_TRUE(window->IsDownloaderRunning());
  EXPECT_TRUE(session->Scanner().SiteQueueTimerEnabled());

  QStringList toolbar;
  for (QAction* a : window->tbMain->actions()) toolbar << (a->isSeparator() ? "|" : a->text());
  EXPECT_EQ(toolbar, QStringList({"Open Files", "Transcoder", "|", "Error Log", "Options", "|", "Exit"}));
  EXPECT_EQ(window->buOpenFiles->toolTip(), "Browse locally and open a media file for playback.");
  EXPECT_FALSE(window->buOpenFiles->icon().isNull());
  EXPECT_EQ(window->pcVelmora->count(), 1);
  EXPECT_EQ(window->pcVelmora->tabText(0), "Browser");

  ASSERT_EQ(window->lvProcessingQueue->rowCount(), 3);  // one row per slot
  QStringList columns;
  for (int c = 0; c < window->lvProcessingQueue->columnCount(); ++c)
    columns << window->lvProcessingQueue->horizontalHeaderItem(c)->text();
  EXPECT_EQ(columns, QStringList({"File", "Progress", "Speed", "ETA"}));
  EXPECT_EQ(Header(), "Queued Downloads");
  EXPECT_EQ(window->cmbxDateFilter->currentText(), "None");
  EXPECT_EQ(window->dtpFolder->date(), QDate::currentDate());

  QStringList tray;
  for (QAction* a : window->pmTray->actions()) tray << (a->isSeparator() ? "|" : a->text());
  EXPECT_EQ(tray, QStringList({"Restore", "|", "Orlendt Homepage", "support@orlendt.example", "Velmora Homepage",
                               "|", "About", "|", "Quit"}));
  EXPECT_EQ(window->pmTray->defaultAction()->text(), "Restore");

  // The toolbar's other buttons reach their windows.
  window->buOpenFiles->trigger();
  window->buTranscoder->trigger();
  window->buErrorLog->trigger();
  EXPECT_EQ(viewer.openClicks, 1);
  EXPECT_EQ(transcoderShown, 1);
  EXPECT_EQ(logShown, 1);
}

TEST_F(TfrmVelmoraTest, NotificationsDriveTheRows) {
  Create();
  window->buStopDownloaderClick();  // nothing of the engine's own in the way
  log = base::ErrorLog();
  const base::TQueueEntry a = testsupport::Request("a.flv,http://h/a.flv");
  window->OnQueueAdded(a);
  window->OnQueueAdded(testsupport::Request("b.flv,http://h/b.flv"));
  window->OnQueueAdded(testsupport::Request("c d.flv,http://h/c%20d.flv"));
  EXPECT_EQ(QueueRows(), QStringList({"a.flv", "b.flv", "c d.flv"}));
  EXPECT_EQ(Header(), "Download Queue (3)");

  window->OnSlotStarted(1, a);
  EXPECT_EQ(Cell(1, 0), "a.flv");
  EXPECT_EQ(QueueRows(), QStringList({"b.flv", "c d.flv"}));
  EXPECT_EQ(Header(), "Download Queue (2)");
  window->OnSlotStatus(1, download::TSlotStatus::Connected, &a);
  EXPECT_EQ(Cell(1, 2), "Connected");
  window->OnSlotStatus(1, download::TSlotStatus::Transferring, &a);
  EXPECT_EQ(Cell(1, 2), "Transferring");
  window->OnSlotProgress(1, "50% of 1.00 MB");
  window->OnSlotSpeed(1, "12.50 KB/Sec");
  window->OnSlotTimeLeft(1, "00:00:07");
  EXPECT_EQ(Cell(1, 1), "50% of 1.00 MB");
  EXPECT_EQ(Cell(1, 2), "12.50 KB/Sec");
  EXPECT_EQ(Cell(1, 3), "00:00:07");

  window->OnSlotStatus(1, download::TSlotStatus::Failed, &a);
  for (int c = 0; c < 4; ++c) EXPECT_EQ(Cell(1, c), "") << c;
  window->OnSlotStatus(1, download::TSlotStatus::Failed, nullptr);
  // The log shows the lines the session tells; a status adds none.
  window->OnDownloadError("Error: something - http://h/x.flv");
  EXPECT_EQ(log.Text(), "Error: something - http://h/x.flv");

  // Rows that do not exist change nothing.
  window->OnQueueRemoved(5);
  EXPECT_EQ(QueueRows(), QStringList({"b.flv", "c d.flv"}));
  window->OnQueueRemoved(1);
  EXPECT_EQ(QueueRows(), QStringList({"b.flv"}));
  window->OnQueueHeadDropped(a);
  window->OnQueueHeadDropped(a);
  // The slot shows the entry it took, whatever the rows hold.
  window->OnSlotStarted(0, a);
  EXPECT_EQ(QueueRows(), QStringList());
  EXPECT_EQ(Cell(0, 0), "a.flv");
  EXPECT_EQ(Header(), "Download Queue (0)");
  window->OnSlotProgress(7, "1% of 2.00 MB");  // a slot past the rows
}

TEST_F(TfrmVelmoraTest, PauseHoldsNewTransfersAndDeleteRemovesExactlyTheSelectedRows) {
  Create();
  window->PauseClick();
  EXPECT_TRUE(window->lvDownloadQueue->font().bold());
  for (int i = 0; i < 8; ++i) session->AddEntry(Entry("clip" + std::to_string(i) + ".flv"));
  // Dispatch passes, run here rather than waited for, hand nothing out.
  for (int pass = 0; pass < 3; ++pass) session->Manager().OnDispatchTimer();
  loop->ProcessPending();
  for (int slot = 0; slot < session->Manager().SlotCount(); ++slot)
    EXPECT_EQ(session->Manager().Client(slot).State(), download::TClientState::Idle) << slot;
  EXPECT_EQ(server.RequestCount(), 0u);
  EXPECT_EQ(window->lvDownloadQueue->rowCount(), 8);

  window->lvDownloadQueue->clearSelection();
  window->lvDownloadQueue->setSelectionMode(QAbstractItemView::MultiSelection);
  window->lvDownloadQueue->selectRow(5);
  window->lvDownloadQueue->selectRow(7);
  window->DeleteClick();
  EXPECT_EQ(QueueRows(), QStringList({"clip0.flv", "clip1.flv", "clip2.flv", "clip3.flv", "clip4.flv", "clip6.flv"}));
  EXPECT_EQ(Header(), "Download Queue (6)");
  ASSERT_EQ(session->Manager().PendingEntries().size(), 6u);
  EXPECT_EQ(session->Manager().PendingEntries()[5], Entry("clip6.flv"));

  window->InvertSelectionClick();
  EXPECT_EQ(window->lvDownloadQueue->selectionModel()->selectedRows().size(), 6);

  window->ResumeClick();
  EXPECT_FALSE(window->lvDownloadQueue->font().bold());
  ASSERT_TRUE(loop->RunUntil([&] { return testsupport::Sandbox::Exists(SiteFolder() + "clip6.flv"); }, 10000));
  EXPECT_FALSE(testsupport::Sandbox::Exists(SiteFolder() + "clip5.flv"));
  EXPECT_FALSE(testsupport::Sandbox::Exists(SiteFolder() + "clip7.flv"));
}

TEST_F(TfrmVelmoraTest, StopClearsEveryRowAndLogsOneLinePerTransfer) {
  Create();
  stall = true;
  session->AddEntry(Entry("a.flv"));
  session->AddEntry(Entry("b.flv"));
  // Both bodies began: the speed column has gone past "Connected" (to
  // "Transferring", or already to a speed when time passed on a busy machine).
  auto bodyBegan = [&](int row) { return !Cell(row, 2).isEmpty() && Cell(row, 2) != "Connected"; };
  ASSERT_TRUE(loop->RunUntil([&] { return bodyBegan(0) && bodyBegan(1); }, 10000));
  log = base::ErrorLog();
  window->buStopDownloaderClick();
  EXPECT_EQ(window->windowTitle(), "Velmora [Stopped]");
  EXPECT_FALSE(window->IsDownloaderRunning());
  EXPECT_FALSE(session->Scanner().SiteQueueTimerEnabled());
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 4; ++c) EXPECT_EQ(Cell(r, c), "") << r << "," << c;
  std::vector<std::string> lines(log.Lines().begin(), log.Lines().end());
  std::sort(lines.begin(), lines.end());
  // The idle third slot had nothing to lose and logs nothing.
  EXPECT_EQ(lines, std::vector<std::string>({"Error: Aborted - a.flv", "Error: Aborted - b.flv"}));

  window->buStartDownloaderClick();
  EXPECT_EQ(window->windowTitle(), "Velmora [Running]");
  EXPECT_TRUE(session->Scanner().SiteQueueTimerEnabled());
}

TEST_F(TfrmVelmoraTest, TheTrayMenuAndQuit) {
  Create();
  window->show();
  TrayAction("Restore")->trigger();
  EXPECT_TRUE(window->isVisible());
  TrayAction("Orlendt Homepage")->trigger();
  TrayAction("support@orlendt.example")->trigger();
  TrayAction("About")->trigger();
  EXPECT_EQ(shell.opened, std::vector<std::string>({"https://www.orlendt.example/", "mailto:support@orlendt.example?subject="}));
  EXPECT_EQ(aboutShown, 1);

  TrayAction("Quit")->trigger();
  EXPECT_TRUE(window->QuitRequested());
  EXPECT_TRUE(loop->Terminated());
  EXPECT_TRUE(session->IsShutDown());
  EXPECT_FALSE(window->isVisible());
}

TEST_F(TfrmVelmoraTest, ClosingHidesToTheTrayOrWithoutOneQuits) {
  Create();
  window->show();
  if (window->HasTray()) {
    EXPECT_FALSE(window->close());  // refused: hidden to the tray
    EXPECT_FALSE(window->isVisible());
    window->buExit->trigger();
    EXPECT_FALSE(loop->Terminated());
    window->DropTray();
  }
  // Nothing could bring a minimised window back nor reach "Quit": "Exit" (and
  // the close box) end the program, after the same steps as "Quit".
  window->buExit->trigger();
  EXPECT_FALSE(window->isVisible());
  EXPECT_TRUE(window->QuitRequested());
  EXPECT_TRUE(loop->Terminated());
  EXPECT_TRUE(session->IsShutDown());
}

// A quit request (SIGTERM, the end of the desktop session) while a modal
// window waits ends its loop, and what the handler below it does next finds
// the session still there, and shut down.
TEST_F(TfrmVelmoraTest, AQuitWhileOptionsIsOpenEndsTheDialogAndThenNothingRuns) {
  Create();
  bool dialogWasOpen = false;
  QTimer::singleShot(0, window.get(), [&] {
    dialogWasOpen = window->OptionsDialog().isVisible();
    window->EndSession();
  });
  window->OptionsClick();  // returns: the quit ended the dialog
  EXPECT_TRUE(dialogWasOpen);
  EXPECT_FALSE(window->OptionsDialog().isVisible());
  EXPECT_TRUE(loop->Terminated());
  EXPECT_TRUE(session->IsShutDown());
  EXPECT_FALSE(session->IsRunning());

  // Late handlers: a page that completes, a scan, settings applied.
  window->SetBrowserPageText("<a href=\"http://h/late.flv\">late</a>");
  window->ScanBrowserPage({"http://h/traffic.mp4"});
  settings::TApplicationOptions changed = session->Options();
  changed.ActiveList = ".avi";
  session->ApplyOptions(changed);
  session->Start();
  EXPECT_EQ(session->Scanner().GetSiteQueue().Count(), 0u);
  EXPECT_EQ(session->Options().ActiveList, ".flv,.mp4");
  EXPECT_FALSE(session->IsRunning());
}

TEST_F(TfrmVelmoraTest, AQuitWhileAMessageBoxIsOpenEndsTheBox) {
  Create();
  platform::QtDialogs boxes(window.get());
  bool boxWasOpen = false;
  QTimer::singleShot(0, window.get(), [&] {
    for (QWidget* w : QApplication::topLevelWidgets()) boxWasOpen |= w->inherits("QMessageBox") && w->isVisible();
    window->EndSession();
  });
  // Without the quit ending it, nobody would answer this box.
  boxes.ShowMessage("Start the downloader now?", "", platform::TMessageKind::Information,
                    platform::TMessageButtons::YesNo);
  EXPECT_TRUE(boxWasOpen);
  EXPECT_TRUE(loop->Terminated());
}

TEST_F(TfrmVelmoraTest, DownloadOfAPageLandsItsFilesInTheSiteFolder) {
  Create();
  const std::string html = "<html><body>\n<a href=\"/media/one.flv\">one</a>\n<a href=\"two.mp4\">two</a>\n"
                           "<a href=\"/page.html\">not media</a>\n<a href=\"/media/three.FLV\">three</a>\n</body></html>";
  window->SetBrowserPage(html, server.Url("/videos/index.html"));
  window->ScanBrowserPage();
  ASSERT_TRUE(loop->RunUntil(
      [&] {
        return testsupport::Sandbox::Exists(SiteFolder() + "one.flv") &&
               testsupport::Sandbox::Exists(SiteFolder() + "two.mp4") &&
               testsupport::Sandbox::Exists(SiteFolder() + "three.FLV");
      },
      15000));
  EXPECT_EQ(testsupport::Sandbox::ReadFile(SiteFolder() + "one.flv"), BodyOf("/media/one.flv"));
  EXPECT_EQ(testsupport::Sandbox::ReadFile(SiteFolder() + "two.mp4"), BodyOf("/videos/two.mp4"));
  EXPECT_EQ(testsupport::Sandbox::ReadFile(SiteFolder() + "three.FLV"), BodyOf("/media/three.FLV"));
  ASSERT_TRUE(loop->RunUntil(
      [&] {
        for (int r = 0; r < 3; ++r)
          if (!Cell(r, 0).isEmpty()) return false;
        return window->lvDownloadQueue->rowCount() == 0;
      },
      5000));
  EXPECT_EQ(FolderRows(), QStringList({QString::fromStdString("127.0.0.1_" + std::to_string(server.Port()))}));
  EXPECT_EQ(log.Count(), 0u) << log.Text();

  // The files view lists the folder's files once it is picked.
  window->lvDownloads->selectRow(0);
  window->lvDownloadsClick();
  ASSERT_EQ(window->lvLeechedFiles->rowCount(), 3);
  EXPECT_EQ(window->lvLeechedFiles->item(2, 0)->text(), "two.mp4");
  EXPECT_EQ(window->StoredFileName(1), "three.FLV");  // the row shows "three.flv"
  EXPECT_EQ(window->lvLeechedFiles->item(1, 0)->text(), "three.flv");
}

// Links that answer with an error page or a web page: one line each in the
// error log, and nothing of them in the site folder.
TEST_F(TfrmVelmoraTest, ErrorPagesAndWebPagesAreLoggedOnceAndLeaveNoFile) {
  Create();
  server.SetHandler([](const RecordedRequest& request) {
    const std::string path = request.Target();
    if (path == "/gone.flv") return Reply::Response("HTTP/1.0 404 Not Found", {"Content-Length: 9"}, "not found");
    if (path == "/login.mp4")
      return Reply::Response("HTTP/1.0 200 OK", {"Content-Type: text/html", "Content-Length: 6"}, "<html>");
    return Reply::Response("HTTP/1.0 200 OK", {"Content-Length: 4"}, "clip");
  });
  window->SetBrowserPage("<a href=\"/gone.flv\">1</a> <a href=\"/login.mp4\">2</a> <a href=\"/good.flv\">3</a>",
                         server.Url("/index.html"));
  window->ScanBrowserPage();
  ASSERT_TRUE(loop->RunUntil([&] { return session->IsIdle() && log.Count() == 2; }, 10000)) << log.Text();
  loop->RunUntil([] { return false; }, 50);
  std::vector<std::string> lines(log.Lines().begin(), log.Lines().end());
  std::sort(lines.begin(), lines.end());
  EXPECT_EQ(lines, (std::vector<std::string>{"Error: HTTP 404 Not Found - " + server.Url("/gone.flv"),
                                             "Error: " + server.Url("/login.mp4") + " is a web page, not a media file"}));
  std::vector<std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(SiteFolder())) files.push_back(entry.path().filename());
  EXPECT_EQ(files, std::vector<std::string>{"good.flv"});
}

TEST_F(TfrmVelmoraTest, TheDateFilterListsFoldersByTheirDay) {
  for (int back : {0, 1, 6, 8}) {
    const std::string folder = outputDir + "site" + std::to_string(back);
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    const utimbuf times{NoonDaysBack(back), NoonDaysBack(back)};
    ASSERT_EQ(::utime(folder.c_str(), &times), 0);
  }
  Create();
  EXPECT_EQ(FolderRows(), QStringList({"site0"}));
  EXPECT_TRUE(window->dtpFolder->isEnabled());
  const struct {
    const char* entry;
    QStringList rows;
  } cases[] = {
      {"Past Week", {"site0", "site1", "site6"}},
      {"Yesterday", {"site1"}},
      {"Past 30 Ddays", {"site0", "site1", "site6", "site8"}},
      {"Today", {"site0"}},
  };
  for (const auto& c : cases) {
    window->cmbxDateFilter->setCurrentText(c.entry);
    EXPECT_EQ(FolderRows(), c.rows) << c.entry;
    EXPECT_FALSE(window->dtpFolder->isEnabled()) << c.entry;
  }
  window->cmbxDateFilter->setCurrentText("None");
  window->dtpFolder->setDate(QDate::currentDate().addDays(-8));  // the picker re-lists at once
  EXPECT_EQ(FolderRows(), QStringList({"site8"}));
}

TEST_F(TfrmVelmoraTest, FileAndFolderActionsAndTheirMessages) {
  sandbox.WriteFile("out/site/Clip.FLV", "x");
  sandbox.WriteFile("out/site/notes.txt", "x");
  sandbox.WriteFile("out/busy/inner/keep.flv", "x");
  Create();
  ASSERT_EQ(FolderRows(), QStringList({"busy", "site"}));
  window->lvDownloads->selectRow(1);
  window->lvDownloadsClick();
  EXPECT_EQ(window->CurrentFolder(), "site");
  ASSERT_EQ(window->lvLeechedFiles->rowCount(), 2);

  // Enter on a file the viewer cannot take, then on one it can.
  window->lvLeechedFiles->selectRow(1);
  window->FilesEnterKey();
  EXPECT_EQ(dialogs.LastText(), "Velmora is currently not able to process .txt files.");
  window->lvLeechedFiles->selectRow(0);
  window->FilesEnterKey();
  EXPECT_EQ(window->windowTitle(), "Media Viewer");
  EXPECT_EQ(viewer.played, std::vector<std::string>({outputDir + "site/Clip.FLV"}));

  window->OpenInternallyClick();
  EXPECT_EQ(dialogs.LastText(), "The media viewer was not loaded.");
  EXPECT_EQ(dialogs.Calls().back().kind, platform::TMessageKind::Error);

  window->FilesAddToPlaylistClick();
  EXPECT_EQ(dialogs.LastText(), "Selected media was added to the playlist.");
  EXPECT_EQ(viewer.entries.back(), outputDir + "site/Clip.FLV");

  window->OpenExternallyClick();
  window->VisitSiteClick();
  EXPECT_EQ(shell.opened, std::vector<std::string>({outputDir + "site/Clip.FLV", "http://site"}));

  // A folder that still holds a folder stays, with its message.
  window->lvDownloads->selectRow(0);
  window->lvDownloadsClick();
  window->DeleteFolderClick();
  EXPECT_EQ(dialogs.LastText(), "Please empty this folder before attempting to delete it.");
  EXPECT_EQ(FolderRows(), QStringList({"busy", "site"}));

  // "Delete Folder" on a folder of files deletes them and then the folder.
  window->lvDownloads->selectRow(1);
  window->lvDownloadsClick();
  window->DeleteFolderClick();
  EXPECT_EQ(FolderRows(), QStringList({"busy"}));
  EXPECT_FALSE(testsupport::Sandbox::Exists(outputDir + "site"));

  // F5 re-lists and selects the first row.
  sandbox.WriteFile("out/again/x.flv", "x");
  window->lvDownloads->selectRow(0);
  window->FoldersKeyDown(Qt::Key_F5);
  EXPECT_EQ(FolderRows(), QStringList({"again", "busy"}));
  EXPECT_EQ(window->lvDownloads->selectionModel()->selectedRows().front().row(), 0);
}

TEST_F(TfrmVelmoraTest, ASelectionMovedWithoutAClickShowsAndDeletesThatFolder) {
  sandbox.WriteFile("out/keep/a.flv", "keep me");
  sandbox.WriteFile("out/gone/b.flv", "x");
  Create();
  ASSERT_EQ(FolderRows(), QStringList({"gone", "keep"}));
  window->lvDownloads->selectRow(1);
  window->lvDownloadsClick();
  ASSERT_EQ(window->CurrentFolder(), "keep");
  // As the arrow keys do: the selection moves, no row is clicked.
  window->lvDownloads->selectRow(0);
  EXPECT_EQ(window->CurrentFolder(), "gone");
  ASSERT_EQ(window->lvLeechedFiles->rowCount(), 1);
  EXPECT_EQ(window->lvLeechedFiles->item(0, 0)->text(), "b.flv");
  window->DeleteFolderClick();
  EXPECT_EQ(FolderRows(), QStringList({"keep"}));
  EXPECT_EQ(testsupport::Sandbox::ReadFile(outputDir + "keep/a.flv"), "keep me");
}

// Names that are not valid UTF-8 show with their bytes replaced; every
// action on such a row still reaches the folder and the file as stored.
TEST_F(TfrmVelmoraTest, RowsWhoseNamesAreNotUtf8LeadToTheStoredFiles) {
  const std::string site = "s\xff", empty = "t\xfe";
  const std::string clip = "V\xfe.FLV", other = "w\xff\xfe.flv";
  sandbox.WriteFile("out/" + site + "/" + clip, "clip");
  sandbox.WriteFile("out/" + site + "/" + other, "other");
  ASSERT_EQ(::mkdir((outputDir + empty).c_str(), 0700), 0);
  Create();
  ASSERT_EQ(window->lvDownloads->rowCount(), 2);
  EXPECT_EQ(FolderRows(), QStringList({QString::fromStdString(site), QString::fromStdString(empty)}));
  window->lvDownloads->selectRow(0);
  window->lvDownloadsClick();
  ASSERT_EQ(window->CurrentFolder(), site);
  ASSERT_EQ(window->lvLeechedFiles->rowCount(), 2);
  const std::string folder = outputDir + site + "/";
  const int clipRow = window->StoredFileName(0) == clip ? 0 : 1;
  ASSERT_EQ(window->StoredFileName(clipRow), clip);
  ASSERT_EQ(window->StoredFileName(1 - clipRow), other);

  window->OpenFolderClick();
  window->VisitSiteClick();
  window->FoldersAddToPlaylistClick();
  EXPECT_EQ(shell.opened, std::vector<std::string>({folder, "http://" + site}));
  std::vector<std::string> listed = viewer.entries;
  std::sort(listed.begin(), listed.end());
  EXPECT_EQ(listed, std::vector<std::string>({folder + clip, folder + other}));

  window->lvLeechedFiles->selectRow(clipRow);
  window->FilesEnterKey();
  window->OpenExternallyClick();
  window->FilesAddToPlaylistClick();
  EXPECT_EQ(viewer.played, std::vector<std::string>({folder + clip}));
  EXPECT_EQ(shell.opened.back(), folder + clip);
  EXPECT_EQ(viewer.entries.back(), folder + clip);

  window->lvLeechedFiles->selectRow(1 - clipRow);
  window->DeleteFileClick();
  EXPECT_FALSE(testsupport::Sandbox::Exists(folder + other));
  ASSERT_EQ(window->lvLeechedFiles->rowCount(), 1);
  window->DeleteFolderClick();
  EXPECT_FALSE(testsupport::Sandbox::Exists(folder + clip));
  EXPECT_FALSE(testsupport::Sandbox::Exists(folder));
  ASSERT_EQ(FolderRows(), QStringList({QString::fromStdString(empty)}));

  window->lvDownloads->selectRow(0);
  window->FoldersKeyDown(Qt::Key_Delete);
  EXPECT_FALSE(testsupport::Sandbox::Exists(outputDir + empty));
  EXPECT_EQ(window->lvDownloads->rowCount(), 0);
  EXPECT_EQ(dialogs.Count(), 2);
  for (const platform::TDialogCall& call : dialogs.Calls())
    EXPECT_EQ(call.text, "Selected media was added to the playlist.");
}

// Enter and a drop take what pages offer today, as libVLC plays it.
TEST_F(TfrmVelmoraTest, TodaysFormatsReachTheViewer) {
  for (const char* name : {"a.webm", "b.mkv", "c.opus"}) sandbox.WriteFile(std::string("out/site/") + name, "x");
  Create();
  ASSERT_EQ(FolderRows(), QStringList({"site"}));
  window->lvDownloads->selectRow(0);
  window->lvDownloadsClick();
  ASSERT_EQ(window->lvLeechedFiles->rowCount(), 3);
  std::vector<std::string> expected;
  for (int row = 0; row < 3; ++row) {
    window->lvLeechedFiles->selectRow(row);
    window->FilesEnterKey();
    expected.push_back(outputDir + "site/" + window->StoredFileName(row));
  }
  EXPECT_EQ(viewer.played, expected);
  EXPECT_EQ(dialogs.Calls().size(), 0u);
  window->DropFiles({"/clips/d.webm", "/clips/e.MKV"});
  EXPECT_EQ(viewer.entries, std::vector<std::string>({"/clips/d.webm", "/clips/e.MKV"}));
}

TEST_F(TfrmVelmoraTest, DroppedAndForwardedFilesReachThePlaylist) {
  sandbox.WriteFile("list.M3U", "# comment\n/music/a.mp3\nhttp://x/y.flv\n");
  Create();
  window->DropFiles({"/clips/A.MPG", sandbox.Path(), sandbox / "list.M3U", "/docs/readme.txt"});
  EXPECT_EQ(viewer.entries, std::vector<std::string>({"/clips/A.MPG", "/music/a.mp3"}));
  EXPECT_EQ(viewer.shown, 2);
  window->HandleForwardedArgument("/clips/b.flv");
  window->HandleArguments({"/r", "/clips/c.avi"});
  EXPECT_EQ(viewer.entries.back(), "/clips/c.avi");
  EXPECT_EQ(viewer.entries.size(), 4u);
}

}  // namespace

namespace {

TEST_F(TfrmVelmoraTest, EveryOptionsCloseHandsTheSettingsOnAgain) {
  Create();
  EXPECT_FALSE(session->Scanner().IsMediaLink("http://h/a.avi"));
  // Save with ".avi" added: the scanner and the manager take it at once.
  dialogs.inputAnswers.push_back(".avi");
  QTimer::singleShot(0, window.get(), [this] {
    window->OptionsDialog().buActiveAdd->click();
    window->OptionsDialog().buSave->click();
  });
  window->OptionsClick();
  EXPECT_EQ(window->Options().ActiveList, ".flv,.mp4,.avi");
  EXPECT_TRUE(session->Scanner().IsMediaLink("http://h/a.avi"));
  EXPECT_TRUE(session->Manager().IsAllowedEntry(testsupport::Request("a.avi,http://h/a.avi")));

  // Cancel: the record stays as saved.
  dialogs.inputAnswers.push_back(".wmv");
  QTimer::singleShot(0, window.get(), [this] {
    window->OptionsDialog().buActiveAdd->click();
    window->OptionsDialog().buCancel->click();
  });
  window->OptionsClick();
  EXPECT_EQ(window->Options().ActiveList, ".flv,.mp4,.avi");
  EXPECT_FALSE(session->Scanner().IsMediaLink("http://h/a.wmv"));
}

}  // namespace
