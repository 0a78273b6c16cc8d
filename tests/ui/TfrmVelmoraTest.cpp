// The main window, offscreen, on the Qt loop, with the real download manager
// beneath it fetching from the scriptable test server.
#include "ui/TfrmVelmora.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QDateEdit>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QMenu>
#include <QMimeData>
#include <QPushButton>
#include <QScrollBar>
#include <QSplitter>
#include <QTabWidget>
#include <QTableWidget>
#include <QTest>
#include <QTimer>
#include <QToolBar>
#include <algorithm>
#include <atomic>
#include <ctime>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/FileSystem.h"
#include "base/ErrorLog.h"
#include "support/LocalDays.h"
#include "support/PatternBytes.h"
#include "support/QueueEntries.h"
#include "support/RangedFile.h"
#include "support/Sandbox.h"
#include "support/TestHttpServer.h"
#include "platform/ProfileFile.h"
#include "platform/qt/QtDialogs.h"
#include "session/QueueFile.h"
#include "ui/MainWindowTest.h"
#include "ui/TfrmOptions.h"
#include "ui/TransferCellDelegate.h"

namespace {

using testsupport::RecordedRequest;
using testsupport::NoonDaysBack;
using testsupport::Reply;

// Drives the main window offscreen through its handlers, menus, keys and drops, with the real
// session and download manager underneath fetching from a scriptable local HTTP server, and checks
// rows, titles, files on disk, log lines and the calls recorded by the dialog, shell and viewer
// fakes. SetUp installs a default reply whose body is derived from the request path, so a saved
// file can be compared with BodyOf of the path it came from. The atomic stall flag switches that
// same reply to one that never completes, which keeps transfers busy for as long as a test needs.
// Create must run before a test touches window or session; tests that rebuild reset window first,
// then session, and call Create again. The helpers read rows back by shown text or by the bytes
// kept under Qt::UserRole, and find menu actions by their text.
class TfrmVelmoraTest : public testsupport::MainWindowTest {
 protected:
  void SetUp() override {
    // The base setup runs first so that server, window settings and fakes exist before the handler
    // below is installed on the server.
    MainWindowTest::SetUp();
    // The handler reads stall through this at every request, so setting the flag mid-test changes
    // only the replies to requests made after it.
    server.SetHandler([this](const RecordedRequest& request) {
      const std::string path = request.Target();
      // A stalled reply announces 1000 bytes but sends three and then holds the connection, so the
      // client gets past connecting into the body and stays there until stopped.
      if (stall) return Reply::Bytes("HTTP/1.0 200 OK\r\nContent-Length: 1000\r\n\r\nabc").Stall();
      // Unstalled, the body is BodyOf(path) with its exact length announced, so the transfer
      // completes and the file can be compared byte for byte.
      const std::string body = BodyOf(path);
      return Reply::Response("HTTP/1.0 200 OK", {"Content-Length: " + std::to_string(body.size())}, body);
    });
  }

  // Builds 2000 lines of "path:index"; for "/a.flv" the first line is "/a.flv:0" and the last
  // "/a.flv:1999". Each path gives a different body, so a file saved from the wrong link fails the
  // comparison.
  static std::string BodyOf(const std::string& path) {
    std::string body;
    for (int i = 0; i < 2000; ++i) body += path + ":" + std::to_string(i) + "\n";
    return body;
  }

  // extraSettings goes to WriteSettings with the 3 that, by the checks below, yields three
  // processing rows; one test passes a stored RightColumnWidth line through it.
  void Create(const std::string& extraSettings = "") {
    WriteSettings(3, extraSettings);
    ui::TfrmVelmoraLinks links = Links();
    // The three links only count their calls, so a test proves that a button reached its window by
    // reading the counter.
    links.showErrorLog = [this] { ++logShown; };
    links.showTranscoder = [this] { ++transcoderShown; };
    links.showAbout = [this] { ++aboutShown; };
    // Set before MakeWindow, so the value is in place when the window and its session are built.
    timeouts.StallMs = 5000;
    MakeWindow(std::move(links));
  }

  QString Cell(int row, int column) const {
    // Reads the processing queue, where each row is one download slot and columns are file,
    // progress, speed and ETA.
    const QTableWidgetItem* item = window->lvProcessingQueue->item(row, column);
    return item ? item->text() : QString("<none>");
  }
  QStringList QueueRows() const {
    // Column 0 text of each download queue row, top to bottom; each row is expected to have a
    // column 0 item.
    QStringList rows;
    for (int r = 0; r < window->lvDownloadQueue->rowCount(); ++r) rows << window->lvDownloadQueue->item(r, 0)->text();
    return rows;
  }
  QStringList FolderRows() const {
    // Same for the folder list: one shown folder name per row, in the list's order.
    QStringList rows;
    for (int r = 0; r < window->lvDownloads->rowCount(); ++r) rows << window->lvDownloads->item(r, 0)->text();
    return rows;
  }
  // The header of the queue's first column carries the queue count, e.g. "Download Queue (3)"
  // after three entries are added.
  QString Header() const { return window->lvDownloadQueue->horizontalHeaderItem(0)->text(); }
  // Parses "name,url" with the URL on the test server at "/name", so Entry("a.flv") fetches
  // "/a.flv" and, unstalled, receives BodyOf("/a.flv"). Two calls with the same name compare
  // equal, which the pending-entries check relies on.
  base::TQueueEntry Entry(const std::string& name) { return testsupport::Request(name + "," + server.Url("/" + name)); }
  QAction* TrayAction(const QString& text) const {
    // Finds the first tray action whose text matches exactly, or nullptr when none does.
    for (QAction* a : window->pmTray->actions())
      if (a->text() == text) return a;
    return nullptr;
  }
  static QAction* MenuAction(QMenu* menu, const QString& text) {
    // Same search on any menu; the one caller that needs it asserts the result is not null before
    // triggering it.
    for (QAction* a : menu->actions())
      if (a->text() == text) return a;
    return nullptr;
  }
  static std::vector<std::string> StoredNames(const QTableWidget* view, const std::vector<int>& rows) {
    // Reads each row's Qt::UserRole bytes rather than the shown text, since shown text can differ
    // from the name on disk: "three.FLV" shows as "three.flv", and bytes that are not UTF-8 show
    // replaced.
    std::vector<std::string> names;
    for (int row : rows) {
      const QByteArray stored = view->item(row, 0)->data(Qt::UserRole).toByteArray();
      // Built with an explicit length from the byte array, so every stored byte, including ones
      // that are not valid UTF-8, reaches the string unchanged.
      names.emplace_back(stored.constData(), static_cast<std::size_t>(stored.size()));
    }
    return names;
  }
  std::vector<std::string> SelectedFiles() const {
    std::vector<int> rows;
    // selectedRows is not ordered by row, so the rows are sorted next, giving stable comparisons
    // such as {"clip25.flv", "clip27.flv"}.
    for (const QModelIndex& index : window->lvLeechedFiles->selectionModel()->selectedRows()) rows.push_back(index.row());
    std::sort(rows.begin(), rows.end());
    return StoredNames(window->lvLeechedFiles, rows);
  }
  // The stored name of the files view's row at its top.
  std::string TopFile() const {
    // rowAt(0) is the row under the viewport's top pixel, or -1 when no row is there, in which
    // case an empty name is returned.
    const int top = window->lvLeechedFiles->rowAt(0);
    return top < 0 ? std::string() : StoredNames(window->lvLeechedFiles, {top}).front();
  }
  // Shown as a desktop shows it, so that rows, scrolling and the splitter
  // have their real sizes.
  void ShowAt(int width, int height) {
    window->resize(width, height);
    window->show();
    // Waits up to 5000 ms until the right panel has a width and the window is visible, i.e. the
    // splitter has laid out with real sizes.
    ASSERT_TRUE(loop->RunUntil([&] { return window->pnlRight->width() > 0 && window->isVisible(); }, 5000));
    // Handles events queued by the layout, so widths and scroll ranges read next are settled.
    QApplication::processEvents();
  }
  std::vector<std::string> QueueNames() const {
    std::vector<std::string> names;
    // Names of the session's queued entries in order; every one of them must have come in as a
    // page link, including links dropped, pasted or typed.
    for (const base::TQueueEntry& entry : session->Queue()) {
      EXPECT_EQ(entry.Origin, base::TEntryOrigin::PageLink) << entry.Name;
      names.push_back(entry.Name);
    }
    return names;
  }

  // Read by the server handler at each request; set before AddEntry so the first request of a
  // transfer already stalls.
  std::atomic<bool> stall{false};
  // Counted by the links Create installs: error log, transcoder and about windows.
  int logShown = 0, transcoderShown = 0, aboutShown = 0;
};

TEST_F(TfrmVelmoraTest, CreationLaysOutTheWindowAndStartsTheDownloader) {
  Create();
  // A freshly created window runs the downloader, which the title's "[Running]" suffix shows
  // alongside the scanner's site-queue timer.
  EXPECT_EQ(window->windowTitle(), "Velmora [Running]");
  EXPECT_EQ(window->toolTip(), "Velmora");
  EXPECT_EQ(window->minimumSize(), QSize(792, 561));
  EXPECT_TRUE(window->IsDownloaderRunning());
  EXPECT_TRUE(session->Scanner().SiteQueueTimerEnabled());

  QStringList toolbar;
  // Separators are encoded as "|", so the comparison checks where they fall as well as each
  // button's text and order.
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
  // The date filter starts at "None", which leaves the folder date picker in charge, set to today.
  EXPECT_EQ(window->cmbxDateFilter->currentText(), "None");
  EXPECT_EQ(window->dtpFolder->date(), QDate::currentDate());

  QStringList tray;
  // Same "|" encoding for the tray menu; the default action is the one a tray activation runs.
  for (QAction* a : window->pmTray->actions()) tray << (a->isSeparator() ? "|" : a->text());
  EXPECT_EQ(tray, QStringList({"Restore", "|", "Orlendt Homepage", "support@orlendt.example", "Velmora Homepage",
                               "|", "About", "|", "Quit"}));
  EXPECT_EQ(window->pmTray->defaultAction()->text(), "Restore");

  // The toolbar's other buttons reach their windows.
  window->buOpenFiles->trigger();
  window->buTranscoder->trigger();
  window->buErrorLog->trigger();
  // Each of the three triggers reached its target exactly once: the viewer's open dialog and the
  // two link counters.
  EXPECT_EQ(viewer.openClicks, 1);
  EXPECT_EQ(transcoderShown, 1);
  EXPECT_EQ(logShown, 1);
}

TEST_F(TfrmVelmoraTest, NotificationsDriveTheRows) {
  Create();
  window->buStopDownloaderClick();  // nothing of the engine's own in the way
  // Cleared after stopping, so only lines caused by this test's own calls are in the log.
  log = base::ErrorLog();
  // Kept as a value because the later slot notifications take the same entry again.
  const base::TQueueEntry a = testsupport::Request("a.flv,http://h/a.flv");
  window->OnQueueAdded(a);
  window->OnQueueAdded(testsupport::Request("b.flv,http://h/b.flv"));
  // The row shows the entry's name with its space, not the escaped "%20" of the URL.
  window->OnQueueAdded(testsupport::Request("c d.flv,http://h/c%20d.flv"));
  EXPECT_EQ(QueueRows(), QStringList({"a.flv", "b.flv", "c d.flv"}));
  EXPECT_EQ(Header(), "Download Queue (3)");

  // Starting slot 1 with the head entry fills slot row 1 and takes the entry out of the queue
  // rows: three become two and the header count follows.
  window->OnSlotStarted(1, a);
  EXPECT_EQ(Cell(1, 0), "a.flv");
  EXPECT_EQ(QueueRows(), QStringList({"b.flv", "c d.flv"}));
  EXPECT_EQ(Header(), "Download Queue (2)");
  // Status text is written into column 2, the same column the speed later overwrites.
  window->OnSlotStatus(1, download::TSlotStatus::Connected, &a);
  EXPECT_EQ(Cell(1, 2), "Connected");
  window->OnSlotStatus(1, download::TSlotStatus::Transferring, &a);
  EXPECT_EQ(Cell(1, 2), "Transferring");
  // Progress, speed and time left land in columns 1, 2 and 3 of the slot's row as given, with no
  // reformatting.
  window->OnSlotProgress(1, "50% of 1.00 MB");
  window->OnSlotSpeed(1, "12.50 KB/Sec");
  window->OnSlotTimeLeft(1, "00:00:07");
  EXPECT_EQ(Cell(1, 1), "50% of 1.00 MB");
  EXPECT_EQ(Cell(1, 2), "12.50 KB/Sec");
  EXPECT_EQ(Cell(1, 3), "00:00:07");

  // A failed status clears all four cells of that slot's row.
  window->OnSlotStatus(1, download::TSlotStatus::Failed, &a);
  for (int c = 0; c < 4; ++c) EXPECT_EQ(Cell(1, c), "") << c;
  // A status without an entry is accepted; nothing beyond surviving the call is checked.
  window->OnSlotStatus(1, download::TSlotStatus::Failed, nullptr);
  // The log shows the lines the session tells; a status adds none.
  window->OnDownloadError("Error: something - http://h/x.flv");
  EXPECT_EQ(log.Text(), "Error: something - http://h/x.flv");

  // Rows that do not exist change nothing.
  window->OnQueueRemoved(5);
  EXPECT_EQ(QueueRows(), QStringList({"b.flv", "c d.flv"}));
  // Removal is by queue index: index 1 is the second row, "c d.flv", leaving {"b.flv"}.
  window->OnQueueRemoved(1);
  EXPECT_EQ(QueueRows(), QStringList({"b.flv"}));
  // Two drops while one row remains; after them and the start below no row is left and the header
  // reads 0, so extra drops must not push the count below zero.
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
  // Pause marks itself by a bold queue font, which Resume undoes.
  window->PauseClick();
  EXPECT_TRUE(window->lvDownloadQueue->font().bold());
  // Eight entries added while paused all stay as queue rows.
  for (int i = 0; i < 8; ++i) session->AddEntry(Entry("clip" + std::to_string(i) + ".flv"));
  // Dispatch passes, run here rather than waited for, hand nothing out.
  for (int pass = 0; pass < 3; ++pass) session->Manager().OnDispatchTimer();
  loop->ProcessPending();
  // Every slot's client is still Idle and the server got no request, so the passes above
  // dispatched nothing.
  for (int slot = 0; slot < session->Manager().SlotCount(); ++slot)
    EXPECT_EQ(session->Manager().Client(slot).State(), download::TClientState::Idle) << slot;
  EXPECT_EQ(server.RequestCount(), 0u);
  EXPECT_EQ(window->lvDownloadQueue->rowCount(), 8);

  window->lvDownloadQueue->clearSelection();
  // MultiSelection makes each selectRow add to the selection instead of replacing it.
  window->lvDownloadQueue->setSelectionMode(QAbstractItemView::MultiSelection);
  // Rows 5 and 7 are not adjacent: with row 5 gone first, index 7 would be past the end of the
  // seven left, so the expected rows prove each entry was removed by identity, and clip6 stays.
  window->lvDownloadQueue->selectRow(5);
  window->lvDownloadQueue->selectRow(7);
  window->DeleteClick();
  EXPECT_EQ(QueueRows(), QStringList({"clip0.flv", "clip1.flv", "clip2.flv", "clip3.flv", "clip4.flv", "clip6.flv"}));
  EXPECT_EQ(Header(), "Download Queue (6)");
  // The manager's pending list matches the rows: six entries, the last being clip6, so view and
  // manager dropped the same two.
  ASSERT_EQ(session->Manager().PendingEntries().size(), 6u);
  EXPECT_EQ(session->Manager().PendingEntries()[5], Entry("clip6.flv"));

  // Six rows selected after inverting means the delete left no row selected.
  window->InvertSelectionClick();
  EXPECT_EQ(window->lvDownloadQueue->selectionModel()->selectedRows().size(), 6);

  window->ResumeClick();
  EXPECT_FALSE(window->lvDownloadQueue->font().bold());
  // Resume restarts dispatch; waits up to 10 s for clip6, the last kept entry, to land in the site
  // folder.
  ASSERT_TRUE(loop->RunUntil([&] { return testsupport::Sandbox::Exists(SiteFolder() + "clip6.flv"); }, 10000));
  // Neither deleted entry was fetched after Resume.
  EXPECT_FALSE(testsupport::Sandbox::Exists(SiteFolder() + "clip5.flv"));
  EXPECT_FALSE(testsupport::Sandbox::Exists(SiteFolder() + "clip7.flv"));
}

// The kept queue's entries are rows from the start, and the downloader runs
// or waits as it did when the last run ended.
TEST_F(TfrmVelmoraTest, CreationShowsTheKeptQueueAndItsRunState) {
  // Stalled replies keep the kept entries in their slots long enough to be seen there.
  stall = true;
  for (const bool running : {false, true}) {
    SCOPED_TRACE(running ? "running" : "stopped");
    // The window is destroyed before the session it was built on, and both are rebuilt by Create
    // below.
    window.reset();
    session.reset();
    // The kept queue file is written before Create, so the session built there reads it; the first
    // field of the text is the run state.
    keptQueuePath = sandbox / (running ? "running.txt" : "stopped.txt");
    sandbox.WriteFile(running ? "running.txt" : "stopped.txt",
                      session::QueueFileText({running, {Entry("kept-a.flv"), Entry("kept-b.flv")}}));
    Create();
    EXPECT_EQ(window->windowTitle(), running ? "Velmora [Running]" : "Velmora [Stopped]");
    EXPECT_EQ(window->IsDownloaderRunning(), running);
    EXPECT_EQ(session->Scanner().SiteQueueTimerEnabled(), running);
    if (running) {
      // Running: both kept entries move straight into slots 0 and 1 and no queue row remains.
      ASSERT_TRUE(loop->RunUntil([&] { return Cell(0, 0) == "kept-a.flv" && Cell(1, 0) == "kept-b.flv"; }, 10000));
      EXPECT_TRUE(QueueRows().isEmpty());
    } else {
      EXPECT_EQ(QueueRows(), QStringList({"kept-a.flv", "kept-b.flv"}));
      // A predicate that is never true just runs the loop for 50 ms, so any request a stopped
      // downloader made would be counted.
      loop->RunUntil([] { return false; }, 50);
      EXPECT_EQ(server.RequestCount(), 0u);
    }
  }
}

TEST_F(TfrmVelmoraTest, StopClearsEveryRowAndLogsOneLinePerTransfer) {
  Create();
  // Set after Create and before the entries, so both transfers stall in their bodies.
  stall = true;
  session->AddEntry(Entry("a.flv"));
  session->AddEntry(Entry("b.flv"));
  // Both bodies began: the speed column has gone past "Connected" (to
  // "Transferring", or already to a speed when time passed on a busy machine).
  auto bodyBegan = [&](int row) { return !Cell(row, 2).isEmpty() && Cell(row, 2) != "Connected"; };
  // Waits up to 10 s for both slot rows to show a body under way.
  ASSERT_TRUE(loop->RunUntil([&] { return bodyBegan(0) && bodyBegan(1); }, 10000));
  // Cleared so the log holds only what Stop produces.
  log = base::ErrorLog();
  window->buStopDownloaderClick();
  EXPECT_EQ(window->windowTitle(), "Velmora [Stopped]");
  EXPECT_FALSE(window->IsDownloaderRunning());
  EXPECT_FALSE(session->Scanner().SiteQueueTimerEnabled());
  // Every cell of all three slot rows, four columns each, is cleared by Stop.
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 4; ++c) EXPECT_EQ(Cell(r, c), "") << r << "," << c;
  std::vector<std::string> lines(log.Lines().begin(), log.Lines().end());
  // Sorted because the order in which the slots abort is not fixed.
  std::sort(lines.begin(), lines.end());
  // The idle third slot had nothing to lose and logs nothing.
  EXPECT_EQ(lines, std::vector<std::string>({"Error: Aborted - a.flv", "Error: Aborted - b.flv"}));

  // Start brings back the running title and the scanner's site-queue timer.
  window->buStartDownloaderClick();
  EXPECT_EQ(window->windowTitle(), "Velmora [Running]");
  EXPECT_TRUE(session->Scanner().SiteQueueTimerEnabled());
}

// The processing row's menu plays the file its transfer is writing; a row
// with nothing under way offers nothing to play.
TEST_F(TfrmVelmoraTest, PlayWhileDownloadingHandsTheGrowingFileToTheViewer) {
  Create();
  // Stalled, slot 0 keeps writing a partial file that can be played while growing.
  stall = true;
  session->AddEntry(Entry("a.flv"));
  // Waits until slot 0's client reports the path it is writing.
  ASSERT_TRUE(loop->RunUntil([&] { return !session->Manager().Client(0).GrowingFile().empty(); }, 10000));
  const std::string growing = session->Manager().Client(0).GrowingFile();
  // The partial file carries the ".$$$" suffix while in transfer; the resumed-transfer test looks
  // for the same suffix.
  EXPECT_TRUE(growing.ends_with(".$$$")) << growing;
  EXPECT_TRUE(platform::FileExists(growing));

  // Emits the context menu signal at the centre of the row's first cell as a right click would,
  // reports whether "Play While Downloading" was enabled, triggers it only then, and closes the
  // menu so the next call opens it afresh.
  const auto menuAt = [&](int row) {
    const QRect cell = window->lvProcessingQueue->visualRect(window->lvProcessingQueue->model()->index(row, 0));
    emit window->lvProcessingQueue->customContextMenuRequested(cell.center());
    EXPECT_TRUE(window->pmProcessingQueue->isVisible());
    const bool enabled = window->miPlayWhileDownloading->isEnabled();
    if (enabled) window->miPlayWhileDownloading->trigger();
    window->pmProcessingQueue->close();
    return enabled;
  };
  EXPECT_EQ(window->miPlayWhileDownloading->text(), "Play While Downloading");
  // Row 1 is an idle slot: the item is disabled and nothing reaches the viewer.
  EXPECT_FALSE(menuAt(1));
  EXPECT_TRUE(viewer.handedOver.empty());
  EXPECT_TRUE(menuAt(0));
  // Each hand-over is a list of paths; one hand-over with just the growing file is expected.
  EXPECT_EQ(viewer.handedOver, std::vector<std::vector<std::string>>{{growing}});

  // Once stopped, the row has nothing growing.
  window->buStopDownloaderClick();
  EXPECT_FALSE(menuAt(0));
  // Still one hand-over: the stopped row offered nothing to trigger.
  EXPECT_EQ(viewer.handedOver.size(), 1u);
}

TEST_F(TfrmVelmoraTest, TheTrayMenuAndQuit) {
  Create();
  window->show();
  // Restore on a visible window keeps it shown.
  TrayAction("Restore")->trigger();
  EXPECT_TRUE(window->isVisible());
  TrayAction("Orlendt Homepage")->trigger();
  TrayAction("support@orlendt.example")->trigger();
  TrayAction("About")->trigger();
  // The homepage and mail actions go through the shell fake, the mail one as a mailto link with an
  // empty subject; About goes through the link counter, not the shell.
  EXPECT_EQ(shell.opened, std::vector<std::string>({"https://www.orlendt.example/", "mailto:support@orlendt.example?subject="}));
  EXPECT_EQ(aboutShown, 1);

  // Quit with nothing running asks nothing: the window records the request, ends the loop, shuts
  // the session down and hides.
  TrayAction("Quit")->trigger();
  EXPECT_TRUE(window->QuitRequested());
  EXPECT_TRUE(loop->Terminated());
  EXPECT_TRUE(session->IsShutDown());
  EXPECT_FALSE(window->isVisible());
}

TEST_F(TfrmVelmoraTest, ClosingHidesToTheTrayOrWithoutOneQuits) {
  Create();
  window->show();
  // Whether a tray exists depends on the desktop the test runs on; both paths end in the tray-less
  // case below.
  if (window->HasTray()) {
    // close() returns false when the close event is refused; here the window hides to the tray
    // instead.
    EXPECT_FALSE(window->close());  // refused: hidden to the tray
    EXPECT_FALSE(window->isVisible());
    // With a tray, Exit does not end the loop either.
    window->buExit->trigger();
    EXPECT_FALSE(loop->Terminated());
    // Removes the tray so the steps below run as on a desktop without one.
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
  // A zero-delay timer fires once the dialog's own event loop spins, so the lambda sees the
  // options dialog open and ends the session from inside it.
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
  // Settings applied and Start after shutdown change neither the active list nor the running
  // state.
  session->ApplyOptions(changed);
  session->Start();
  EXPECT_EQ(session->Scanner().GetSiteQueue().Count(), 0u);
  EXPECT_EQ(session->Options().ActiveList, ".flv,.mp4");
  EXPECT_FALSE(session->IsRunning());
}

TEST_F(TfrmVelmoraTest, AQuitWhileAMessageBoxIsOpenEndsTheBox) {
  Create();
  // Dialogs parented to the window show real message boxes, which block in their own loop until
  // closed.
  platform::QtDialogs boxes(window.get());
  bool boxWasOpen = false;
  QTimer::singleShot(0, window.get(), [&] {
    // The box is found among the top-level widgets by class name, since ShowMessage gives no
    // handle to it while it is open.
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
  // Two absolute links, one relative link resolved against "/videos/index.html", a non-media page
  // that is skipped, and an upper-case ".FLV" that still counts as media.
  const std::string html = "<html><body>\n<a href=\"/media/one.flv\">one</a>\n<a href=\"two.mp4\">two</a>\n"
                           "<a href=\"/page.html\">not media</a>\n<a href=\"/media/three.FLV\">three</a>\n</body></html>";
  // The page's address gives the base for relative links and the host and port the site folder is
  // named after.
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
  // The relative "two.mp4" was fetched from "/videos/two.mp4", the page's own directory.
  EXPECT_EQ(testsupport::Sandbox::ReadFile(SiteFolder() + "two.mp4"), BodyOf("/videos/two.mp4"));
  EXPECT_EQ(testsupport::Sandbox::ReadFile(SiteFolder() + "three.FLV"), BodyOf("/media/three.FLV"));
  // Waits until every slot row is cleared and the queue is empty, so the folder list and log below
  // reflect a finished run.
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
  // Files are listed by name regardless of case: one.flv, three.FLV, two.mp4.
  ASSERT_EQ(window->lvLeechedFiles->rowCount(), 3);
  EXPECT_EQ(window->lvLeechedFiles->item(2, 0)->text(), "two.mp4");
  // The row's text is lower-cased, while StoredFileName returns the name exactly as on disk.
  EXPECT_EQ(window->StoredFileName(1), "three.FLV");  // the row shows "three.flv"
  EXPECT_EQ(window->lvLeechedFiles->item(1, 0)->text(), "three.flv");
}

// Links that answer with an error page or a web page: one line each in the
// error log, and nothing of them in the site folder.
TEST_F(TfrmVelmoraTest, ErrorPagesAndWebPagesAreLoggedOnceAndLeaveNoFile) {
  Create();
  // Replaces the default reply: a 404 for one link, an HTML page for another, and a four-byte body
  // for the rest.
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
  // Waits for the session to be idle and for exactly two log lines, one per bad link.
  ASSERT_TRUE(loop->RunUntil([&] { return session->IsIdle() && log.Count() == 2; }, 10000)) << log.Text();
  // Runs the loop 50 ms more, so a late duplicate line would show up in the lines read next.
  loop->RunUntil([] { return false; }, 50);
  std::vector<std::string> lines(log.Lines().begin(), log.Lines().end());
  std::sort(lines.begin(), lines.end());
  EXPECT_EQ(lines, (std::vector<std::string>{"Error: HTTP 404 Not Found - " + server.Url("/gone.flv"),
                                             "Error: " + server.Url("/login.mp4") + " is a web page, not a media file"}));
  std::vector<std::string> files;
  // Only the good file is in the site folder; the bad links left neither a file nor a partial
  // ".$$$".
  for (const auto& entry : std::filesystem::directory_iterator(SiteFolder())) files.push_back(entry.path().filename());
  EXPECT_EQ(files, std::vector<std::string>{"good.flv"});
}

TEST_F(TfrmVelmoraTest, TheDateFilterListsFoldersByTheirDay) {
  // Each folder's time is set to noon of that many days back, so day boundaries do not make the
  // filter ambiguous.
  for (int back : {0, 1, 6, 8}) {
    const std::string folder = outputDir + "site" + std::to_string(back);
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    const utimbuf times{NoonDaysBack(back), NoonDaysBack(back)};
    ASSERT_EQ(::utime(folder.c_str(), &times), 0);
  }
  Create();
  // With "None", the picker on today selects only the folder of that day, and the picker is
  // enabled.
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
  // Back on "None", the picker moved eight days back lists only that day's folder.
  window->dtpFolder->setDate(QDate::currentDate().addDays(-8));  // the picker re-lists at once
  EXPECT_EQ(FolderRows(), QStringList({"site8"}));
}

TEST_F(TfrmVelmoraTest, FileAndFolderActionsAndTheirMessages) {
  // "site" holds a media file and a text file; "busy" holds only a subfolder, which blocks its
  // deletion.
  sandbox.WriteFile("out/site/Clip.FLV", "x");
  sandbox.WriteFile("out/site/notes.txt", "x");
  sandbox.WriteFile("out/busy/inner/keep.flv", "x");
  Create();
  // Folders are listed by name, so "site" is row 1.
  ASSERT_EQ(FolderRows(), QStringList({"busy", "site"}));
  window->lvDownloads->selectRow(1);
  window->lvDownloadsClick();
  EXPECT_EQ(window->CurrentFolder(), "site");
  ASSERT_EQ(window->lvLeechedFiles->rowCount(), 2);

  // Enter on a file the viewer cannot take, then on one it can.
  window->lvLeechedFiles->selectRow(1);
  window->FilesEnterKey();
  // A file the viewer cannot take gets a message naming its extension and plays nothing.
  EXPECT_EQ(dialogs.LastText(), "Velmora is currently not able to process .txt files.");
  window->lvLeechedFiles->selectRow(0);
  window->FilesEnterKey();
  // Playing a file switches the window title to the viewer's.
  EXPECT_EQ(window->windowTitle(), "Media Viewer");
  EXPECT_EQ(viewer.played, std::vector<std::string>({outputDir + "site/Clip.FLV"}));

  // Opening internally here gives an error-kind message instead of playing.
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
  // The folder with only a subfolder stays, with its message, and the folder list is unchanged.
  window->DeleteFolderClick();
  EXPECT_EQ(dialogs.LastText(), "Please empty this folder before attempting to delete it.");
  EXPECT_EQ(FolderRows(), QStringList({"busy", "site"}));

  // "Delete Folder" on a folder of files deletes them and then the folder.
  window->lvDownloads->selectRow(1);
  window->lvDownloadsClick();
  // Deletes the folder's two files and then the emptied folder, removing its row.
  window->DeleteFolderClick();
  EXPECT_EQ(FolderRows(), QStringList({"busy"}));
  EXPECT_FALSE(testsupport::Sandbox::Exists(outputDir + "site"));

  // F5 re-lists and selects the first row.
  sandbox.WriteFile("out/again/x.flv", "x");
  window->lvDownloads->selectRow(0);
  // F5 re-lists from disk: the new "again" sorts first and row 0 is selected.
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
  // The click made "keep" the current folder.
  ASSERT_EQ(window->CurrentFolder(), "keep");
  // As the arrow keys do: the selection moves, no row is clicked.
  window->lvDownloads->selectRow(0);
  // Moving the selection alone switches the current folder and re-lists its files.
  EXPECT_EQ(window->CurrentFolder(), "gone");
  ASSERT_EQ(window->lvLeechedFiles->rowCount(), 1);
  EXPECT_EQ(window->lvLeechedFiles->item(0, 0)->text(), "b.flv");
  // Deletes the folder the selection is on, "gone", not the one last clicked; keep's file is
  // untouched.
  window->DeleteFolderClick();
  EXPECT_EQ(FolderRows(), QStringList({"keep"}));
  EXPECT_EQ(testsupport::Sandbox::ReadFile(outputDir + "keep/a.flv"), "keep me");
}

// Names that are not valid UTF-8 show with their bytes replaced; every
// action on such a row still reaches the folder and the file as stored.
TEST_F(TfrmVelmoraTest, RowsWhoseNamesAreNotUtf8LeadToTheStoredFiles) {
  // Folder and file names holding bytes that are not valid UTF-8.
  const std::string site = "s\xff", empty = "t\xfe";
  const std::string clip = "V\xfe.FLV", other = "w\xff\xfe.flv";
  sandbox.WriteFile("out/" + site + "/" + clip, "clip");
  sandbox.WriteFile("out/" + site + "/" + other, "other");
  // A second folder, left empty.
  ASSERT_EQ(::mkdir((outputDir + empty).c_str(), 0700), 0);
  Create();
  ASSERT_EQ(window->lvDownloads->rowCount(), 2);
  // The rows show the names as converted for display.
  EXPECT_EQ(FolderRows(), QStringList({QString::fromStdString(site), QString::fromStdString(empty)}));
  window->lvDownloads->selectRow(0);
  window->lvDownloadsClick();
  ASSERT_EQ(window->CurrentFolder(), site);
  ASSERT_EQ(window->lvLeechedFiles->rowCount(), 2);
  const std::string folder = outputDir + site + "/";
  // The order of the two files is not assumed; the clip's row is found by its stored name.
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

  // Enter, Open Externally and Add to Playlist on the clip's row all reach the stored path.
  window->lvLeechedFiles->selectRow(clipRow);
  window->FilesEnterKey();
  window->OpenExternallyClick();
  window->FilesAddToPlaylistClick();
  EXPECT_EQ(viewer.played, std::vector<std::string>({folder + clip}));
  EXPECT_EQ(shell.opened.back(), folder + clip);
  EXPECT_EQ(viewer.entries.back(), folder + clip);

  window->lvLeechedFiles->selectRow(1 - clipRow);
  // Deleting the other file removes it from disk and its row from the view.
  window->DeleteFileClick();
  EXPECT_FALSE(testsupport::Sandbox::Exists(folder + other));
  ASSERT_EQ(window->lvLeechedFiles->rowCount(), 1);
  // The folder now holds only the clip: it is deleted and then the folder.
  window->DeleteFolderClick();
  EXPECT_FALSE(testsupport::Sandbox::Exists(folder + clip));
  EXPECT_FALSE(testsupport::Sandbox::Exists(folder));
  ASSERT_EQ(FolderRows(), QStringList({QString::fromStdString(empty)}));

  window->lvDownloads->selectRow(0);
  // The Delete key on the folder list removes the empty folder and shows no message.
  window->FoldersKeyDown(Qt::Key_Delete);
  EXPECT_FALSE(testsupport::Sandbox::Exists(outputDir + empty));
  EXPECT_EQ(window->lvDownloads->rowCount(), 0);
  // The two messages are the playlist confirmations from the folder and the file actions.
  EXPECT_EQ(dialogs.Count(), 2);
  for (const platform::TDialogCall& call : dialogs.Calls())
    EXPECT_EQ(call.text, "Selected media was added to the playlist.");
}

// Enter and a drop take what pages offer today, as libVLC plays it.
TEST_F(TfrmVelmoraTest, TodaysFormatsReachTheViewer) {
  // Three files whose types the viewer plays.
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
    // Expected paths come from the stored names, so the check does not depend on the list's order.
    expected.push_back(outputDir + "site/" + window->StoredFileName(row));
  }
  EXPECT_EQ(viewer.played, expected);
  // No file was refused, so no message was shown.
  EXPECT_EQ(dialogs.Calls().size(), 0u);
  // Dropped files with upper-case extensions are taken too and added to the playlist.
  window->DropFiles({"/clips/d.webm", "/clips/e.MKV"});
  EXPECT_EQ(viewer.entries, std::vector<std::string>({"/clips/d.webm", "/clips/e.MKV"}));
}

TEST_F(TfrmVelmoraTest, DroppedAndForwardedFilesReachThePlaylist) {
  // A playlist file with a comment line, a local path and an http address.
  sandbox.WriteFile("list.M3U", "# comment\n/music/a.mp3\nhttp://x/y.flv\n");
  Create();
  // Drops a media file, a directory, the playlist and a text file; only the media file and the
  // playlist's local entry are added.
  window->DropFiles({"/clips/A.MPG", sandbox.Path(), sandbox / "list.M3U", "/docs/readme.txt"});
  EXPECT_EQ(viewer.entries, std::vector<std::string>({"/clips/A.MPG", "/music/a.mp3"}));
  EXPECT_EQ(viewer.shown, 2);
  // Drops add to the playlist; none of them is a hand-over.
  EXPECT_TRUE(viewer.handedOver.empty());

  // Files opened with the program from outside are one hand-over each time:
  // the viewer adds them checked and plays the first; a handed-over one
  // brings the window forward.
  window->showMaximized();
  window->setWindowState(window->windowState() | Qt::WindowMinimized);
  ASSERT_TRUE(window->isMinimized());
  // A file the viewer cannot take is not handed over and does not restore the window.
  window->HandleForwardedArgument("/docs/readme.txt");
  EXPECT_TRUE(window->isMinimized());
  // A playable file is handed over and brings the minimised window back.
  window->HandleForwardedArgument("/clips/b.flv");
  EXPECT_FALSE(window->isMinimized());
  EXPECT_TRUE(window->isVisible());
  // A forwarded playlist hands over its playable local entry.
  window->HandleForwardedArgument(sandbox / "list.M3U");
  // Arguments after "/r" are handed over together: the clip and the playlist's entry, with the
  // text file left out.
  window->HandleArguments({"/r", "/clips/c.avi", sandbox / "list.M3U", "/docs/readme.txt"});
  // "/r" alone hands over nothing, so three hand-overs remain.
  window->HandleArguments({"/r"});
  EXPECT_EQ(viewer.handedOver, (std::vector<std::vector<std::string>>{
                                   {"/clips/b.flv"}, {"/music/a.mp3"}, {"/clips/c.avi", "/music/a.mp3"}}));
  // Hand-overs are recorded apart from entries, which still hold only the two from the drop.
  EXPECT_EQ(viewer.entries.size(), 2u);
}

}  // namespace

namespace {

TEST_F(TfrmVelmoraTest, EveryOptionsCloseHandsTheSettingsOnAgain) {
  Create();
  // Before the change, ".avi" links are not media.
  EXPECT_FALSE(session->Scanner().IsMediaLink("http://h/a.avi"));
  // Save with ".avi" added: the scanner and the manager take it at once.
  dialogs.inputAnswers.push_back(".avi");
  // Runs inside the options dialog's loop: Add takes the queued ".avi" answer, then Save closes
  // the dialog.
  QTimer::singleShot(0, window.get(), [this] {
    window->OptionsDialog().buActiveAdd->click();
    window->OptionsDialog().buSave->click();
  });
  window->OptionsClick();
  // The extension is appended to the end of the active list.
  EXPECT_EQ(window->Options().ActiveList, ".flv,.mp4,.avi");
  EXPECT_TRUE(session->Scanner().IsMediaLink("http://h/a.avi"));
  // The manager accepts an ".avi" entry at once as well.
  EXPECT_TRUE(session->Manager().IsAllowedEntry(testsupport::Request("a.avi,http://h/a.avi")));

  // Cancel: the record stays as saved.
  dialogs.inputAnswers.push_back(".wmv");
  // Same steps ending in Cancel: the added extension is discarded.
  QTimer::singleShot(0, window.get(), [this] {
    window->OptionsDialog().buActiveAdd->click();
    window->OptionsDialog().buCancel->click();
  });
  window->OptionsClick();
  EXPECT_EQ(window->Options().ActiveList, ".flv,.mp4,.avi");
  EXPECT_FALSE(session->Scanner().IsMediaLink("http://h/a.wmv"));
}

// A transfer that finishes while the user works in the files view adds its
// file there; the files picked and the place scrolled to stay, and so does
// the folder picked, though "Download!" re-listed the folders meanwhile.
TEST_F(TfrmVelmoraTest, AFinishedTransferRefreshesTheFilesViewInPlace) {
  const std::string site = "127.0.0.1_" + std::to_string(server.Port());
  sandbox.WriteFile("out/another/x.flv", "x");
  // Sixty files numbered 10 to 69: two digits each, so name order is numeric order.
  for (int i = 10; i < 70; ++i) sandbox.WriteFile("out/" + site + "/clip" + std::to_string(i) + ".flv", "x");
  Create();
  // Real window size, so the files view has a real height and scrolls.
  ShowAt(1280, 800);
  ASSERT_EQ(FolderRows(), QStringList({QString::fromStdString(site), "another"}));
  window->lvDownloads->selectRow(0);
  window->lvDownloadsClick();
  ASSERT_EQ(window->lvLeechedFiles->rowCount(), 60);
  // Rows 15 and 17 hold clip25 and clip27.
  window->lvLeechedFiles->selectRow(15);
  window->lvLeechedFiles->selectionModel()->select(window->lvLeechedFiles->model()->index(17, 0),
                                                   QItemSelectionModel::Select | QItemSelectionModel::Rows);
  // Scrolls so clip40, row 30, sits at the top.
  window->lvLeechedFiles->scrollTo(window->lvLeechedFiles->model()->index(30, 0), QAbstractItemView::PositionAtTop);
  QApplication::processEvents();
  // Fails when the view is tall enough to show every row, which would make the scroll check
  // meaningless.
  ASSERT_GT(window->lvLeechedFiles->verticalScrollBar()->value(), 0) << "the view is too tall to scroll";
  const std::string top = TopFile();
  ASSERT_EQ(SelectedFiles(), (std::vector<std::string>{"clip25.flv", "clip27.flv"}));

  // A file that sorts before all the others arrives; one of the others goes.
  ASSERT_EQ(::unlink((outputDir + site + "/clip69.flv").c_str()), 0);
  window->SetBrowserPage("<a href=\"/aaa.flv\">first</a>", server.Url("/index.html"));
  window->ScanBrowserPage();
  // The new file exists, slot 0 is cleared, and the view holds 60 rows again: the refresh has run.
  ASSERT_TRUE(loop->RunUntil(
      [&] { return testsupport::Sandbox::Exists(SiteFolder() + "aaa.flv") && Cell(0, 0).isEmpty() &&
                   window->lvLeechedFiles->rowCount() == 60; },
      10000));
  EXPECT_EQ(StoredNames(window->lvLeechedFiles, {0}).front(), "aaa.flv");
  EXPECT_EQ(window->CurrentFolder(), site);
  // The folder list was re-listed, yet the selected row is still the site folder.
  EXPECT_EQ(FolderRows()[window->lvDownloads->selectionModel()->selectedRows().front().row()],
            QString::fromStdString(site));
  // The selection follows the names: after the new first row they are rows 16 and 18.
  EXPECT_EQ(SelectedFiles(), (std::vector<std::string>{"clip25.flv", "clip27.flv"}));
  // The top row is the same file, though every row shifted down by one.
  EXPECT_EQ(TopFile(), top);

  // Another folder picked lists its own files, nothing selected.
  window->lvDownloads->selectRow(1);
  // The other folder lists its single file with no selection carried over.
  EXPECT_EQ(window->lvLeechedFiles->rowCount(), 1);
  EXPECT_TRUE(SelectedFiles().empty());
}

// The column starts 275 pixels wide, where every cell can be read, the
// engine's whole text being the cell's tooltip; the user may widen it, and
// the width is kept in the settings.
TEST_F(TfrmVelmoraTest, TheProcessingQueueIsReadableAndItsColumnCanBeWidened) {
  Create();
  // Stopped, so the engine writes nothing into the slot rows while the test fills them.
  window->buStopDownloaderClick();
  // Fills the splitter's left side, as the program does before showing the window.
  window->DockBrowser(new QWidget);
  ShowAt(1280, 800);
  // With no stored width the right panel is 275 pixels.
  EXPECT_EQ(window->pnlRight->width(), 275);
  // Longest progress, speed and time-left texts and the status words that share the speed column.
  const struct Row {
    const char *progress, *speed, *timeLeft;
  } rows[] = {
      {"59% of 1.00 MB", "192.80 KB/Sec", "00:00:07"},
      {"100% of 1024.00 MB", "99999.99 KB/Sec", "09:59:59"},
      {"1023.99 MB", "Transferring", "--:--:--"},
      {"999.49 MB", "Connected", "00:10:00"},
  };
  using TKind = ui::TransferCellDelegate::TKind;
  QTableWidget* list = window->lvProcessingQueue;
  const QFontMetrics metrics = list->fontMetrics();
  for (int i = 0; i < 4; ++i) {
    // Four rows on three slots: the fourth reuses slot 0 and overwrites it.
    const int r = i % 3;  // three slots
    const Row& row = rows[i];
    window->OnSlotStarted(r, testsupport::Request("A clip with a long name " + std::to_string(r) + ".flv,http://h/a.flv"));
    window->OnSlotProgress(r, row.progress);
    window->OnSlotSpeed(r, row.speed);
    window->OnSlotTimeLeft(r, row.timeLeft);
    const struct {
      int column;
      TKind kind;
      const char* full;
    } cells[] = {{1, TKind::Progress, row.progress}, {2, TKind::Speed, row.speed}, {3, TKind::TimeLeft, row.timeLeft}};
    for (const auto& cell : cells) {
      // The room left for text in the column; the drawn form must fit it, while the item's text
      // and tooltip keep the whole value.
      const int room = ui::TransferCellDelegate::TextRoom(list->columnWidth(cell.column), list);
      const QString shown = ui::TransferCellDelegate::ShownText(cell.kind, cell.full, metrics, room);
      EXPECT_LE(metrics.horizontalAdvance(shown), room) << cell.full << " shown as " << shown.toStdString();
      EXPECT_EQ(list->item(r, cell.column)->text(), cell.full);
      EXPECT_EQ(list->item(r, cell.column)->toolTip(), cell.full);
    }
  }
  // The shortest forms are what shows where the whole text does not fit.
  const int progressRoom = ui::TransferCellDelegate::TextRoom(list->columnWidth(1), list);
  // The whole progress text does not fit, so the next check really exercises shortening: "59% of
  // 1.00 MB" is drawn as "59%".
  ASSERT_GT(metrics.horizontalAdvance("59% of 1.00 MB"), progressRoom);
  EXPECT_EQ(ui::TransferCellDelegate::ShownText(TKind::Progress, "59% of 1.00 MB", metrics, progressRoom), "59%");
  // The file name keeps a readable part of the column.
  EXPECT_GE(list->columnWidth(0), metrics.horizontalAdvance("A clip with"));

  // Widened: what the splitter moved to is stored once the user lets go
  // (here: at quit, before the delay is over).
  const int total = window->spBrowser->width();
  // Left pane gets the rest minus the handle, right pane 420.
  window->spBrowser->setSizes({total - 420 - window->spBrowser->handleWidth(), 420});
  // Emitted as a drag would, which sets the stored width.
  emit window->spBrowser->splitterMoved(total - 420, 1);
  EXPECT_EQ(window->pnlRight->width(), 420);
  // Ending the session writes the width at once rather than after the delay.
  window->EndSession();
  EXPECT_EQ(platform::ProfileFile(sandbox / "settings.ini").ReadInteger("APPLICATION OPTIONS", "RightColumnWidth", 0),
            420);
}

TEST_F(TfrmVelmoraTest, TheColumnStartsAtItsStoredWidthAndNeverNarrowerThanDescribed) {
  // A stored 360 is used as is; a stored 100 is raised to the 275 minimum.
  for (const auto& [stored, shown] : {std::pair{360, 360}, std::pair{100, 275}}) {
    window.reset();
    session.reset();
    Create("RightColumnWidth=" + std::to_string(stored) + "\n");
    window->DockBrowser(new QWidget);  // as the program does, before it shows the window
    ShowAt(1280, 800);
    EXPECT_EQ(window->pnlRight->width(), shown) << stored;
  }
}

// "Visit Site" opens the host and port a site folder was named after.
TEST_F(TfrmVelmoraTest, VisitSiteOpensTheHostAndPortOfTheFolder) {
  // Folders named as a host and port, a host alone, and a bracketed address with underscores.
  for (const char* folder : {"127.0.0.1_8082", "www.example.com", "[__1]_8080"})
    ASSERT_EQ(::mkdir((outputDir + folder).c_str(), 0700), 0);
  Create();
  // Selects all three folders so one click visits each.
  window->lvDownloads->setSelectionMode(QAbstractItemView::MultiSelection);
  for (int row = 0; row < window->lvDownloads->rowCount(); ++row) window->lvDownloads->selectRow(row);
  window->VisitSiteClick();
  // The port's underscore becomes ":" and "[__1]" becomes "[::1]". The order is the list's: '1'
  // (0x31) before '[' (0x5B) before 'w'.
  EXPECT_EQ(shell.opened,
            std::vector<std::string>({"http://127.0.0.1:8082", "http://[::1]:8080", "http://www.example.com"}));
}

// Deleting moves to the desktop's trash: the files view's Delete key, and
// "Delete Folder" for the folder's files and then the emptied folder.
TEST_F(TfrmVelmoraTest, DeletedFilesAndFoldersGoToTheTrash) {
  sandbox.WriteFile("out/site/A clip.flv", "a");
  sandbox.WriteFile("out/site/b.flv", "b");
  Create();
  window->lvDownloads->selectRow(0);
  window->lvDownloadsClick();
  ASSERT_EQ(window->lvLeechedFiles->rowCount(), 2);
  window->lvLeechedFiles->selectRow(0);
  // A real key event on the files view, not a direct call.
  QTest::keyClick(window->lvLeechedFiles, Qt::Key_Delete);
  ASSERT_EQ(window->lvLeechedFiles->rowCount(), 1);
  EXPECT_FALSE(testsupport::Sandbox::Exists(outputDir + "site/A clip.flv"));
  // The file is moved into the trash's files directory with its content.
  EXPECT_EQ(testsupport::Sandbox::ReadFile(trashFolder + "files/A clip.flv"), "a");
  const std::string info = testsupport::Sandbox::ReadFile(trashFolder + "info/A clip.flv.trashinfo");
  // The info record holds the original path, a space written as "%20", followed by the deletion
  // time.
  const std::string head = "[Trash Info]\nPath=" + outputDir + "site/A%20clip.flv\nDeletionDate=";
  EXPECT_EQ(info.substr(0, head.size()), head);
  // Only the length of the time line is checked, against a sample of the same format.
  EXPECT_EQ(info.size(), head.size() + std::string("2024-03-05T14:07:09\n").size()) << info;

  // Moves the folder's remaining file to the trash, then the emptied folder with its own info
  // record.
  window->DeleteFolderClick();
  EXPECT_EQ(FolderRows(), QStringList());
  EXPECT_EQ(testsupport::Sandbox::ReadFile(trashFolder + "files/b.flv"), "b");
  EXPECT_TRUE(testsupport::Sandbox::Exists(trashFolder + "files/site"));
  const std::string folderHead = "[Trash Info]\nPath=" + outputDir + "site\nDeletionDate=";
  EXPECT_EQ(testsupport::Sandbox::ReadFile(trashFolder + "info/site.trashinfo").substr(0, folderHead.size()), folderHead);
  EXPECT_FALSE(testsupport::Sandbox::Exists(outputDir + "site"));
  // Moving to the trash shows no message.
  EXPECT_EQ(dialogs.Count(), 0);
}

// Quitting while files are coming in asks first; "No" keeps them coming.
// The end of the session (and SIGTERM) does not ask.
TEST_F(TfrmVelmoraTest, QuittingWithTransfersRunningAsksFirst) {
  Create();
  stall = true;
  session->AddEntry(Entry("a.flv"));
  session->AddEntry(Entry("b.flv"));
  // Waits until both transfers are counted as running.
  ASSERT_TRUE(loop->RunUntil([&] { return window->RunningTransfers() == 2; }, 10000));
  window->show();

  // The queued "No" answers the confirmation; it names the count and offers Yes and No.
  dialogs.messageAnswers.push_back(platform::TMessageResult::No);
  TrayAction("Quit")->trigger();
  ASSERT_EQ(dialogs.Count(), 1);
  EXPECT_EQ(dialogs.LastText(), "2 downloads are running. Quit anyway?");
  EXPECT_EQ(dialogs.Calls().back().kind, platform::TMessageKind::Confirmation);
  EXPECT_EQ(dialogs.Calls().back().buttons, platform::TMessageButtons::YesNo);
  // Answering No ends nothing: loop, session and both transfers carry on.
  EXPECT_FALSE(loop->Terminated());
  EXPECT_FALSE(session->IsShutDown());
  EXPECT_EQ(window->RunningTransfers(), 2);

  // Without a tray the close box quits: it asks the same.
  window->DropTray();
  dialogs.messageAnswers.push_back(platform::TMessageResult::No);
  // Exit asks the same question; No keeps the window shown.
  window->buExit->trigger();
  EXPECT_EQ(dialogs.Count(), 2);
  EXPECT_TRUE(window->isVisible());
  EXPECT_FALSE(loop->Terminated());
  // Yes quits: loop ended, session shut down, window hidden.
  dialogs.messageAnswers.push_back(platform::TMessageResult::Yes);
  window->buExit->trigger();
  EXPECT_EQ(dialogs.Count(), 3);
  EXPECT_TRUE(loop->Terminated());
  EXPECT_TRUE(session->IsShutDown());
  EXPECT_FALSE(window->isVisible());
}

TEST_F(TfrmVelmoraTest, TheEndOfTheSessionQuitsWithoutAsking) {
  Create();
  stall = true;
  session->AddEntry(Entry("a.flv"));
  ASSERT_TRUE(loop->RunUntil([&] { return window->RunningTransfers() == 1; }, 10000));
  // Ending the session asks nothing, although a transfer runs.
  window->EndSession();
  EXPECT_EQ(dialogs.Count(), 0);
  EXPECT_TRUE(loop->Terminated());
  EXPECT_TRUE(session->IsShutDown());
  // Aborted by the end: no "queue done" notification either.
  EXPECT_TRUE(window->QueueDoneMessages().empty());
}

// Links dropped on the window, pasted on the queues or typed into "Add
// Address..." are queued as "Download!" queues a page's links, and fetched.
TEST_F(TfrmVelmoraTest, LinksDroppedPastedOrTypedAreQueued) {
  Create();
  // Paused, so every entry stays queued and can be compared before it is fetched.
  window->PauseClick();
  // Takes ownership of the mime data and deletes it after the drop.
  auto drop = [&](QMimeData* data) {
    window->DropData(*data);
    delete data;
  };
  auto* links = new QMimeData;
  // An http link is queued; a local file goes to the playlist instead.
  links->setUrls({QUrl(QString::fromStdString(server.Url("/drop/a.flv"))), QUrl::fromLocalFile("/clips/b.MPG")});
  drop(links);
  EXPECT_EQ(viewer.entries, std::vector<std::string>({"/clips/b.MPG"}));  // a file still goes to the playlist
  auto* text = new QMimeData;
  // Each line of dropped text that is a link is queued; "not a link" is ignored.
  text->setText(QString::fromStdString(server.Url("/drop/c.flv") + "\n" + "not a link\n" + server.Url("/drop/d.mp4")));
  drop(text);
  EXPECT_EQ(QueueNames(), std::vector<std::string>({"a.flv", "c.flv", "d.mp4"}));

  // Ctrl+V pastes the clipboard's link on either queue view.
  QGuiApplication::clipboard()->setText(QString::fromStdString(server.Url("/paste/e.flv")));
  QTest::keyClick(window->lvDownloadQueue, Qt::Key_V, Qt::ControlModifier);
  QGuiApplication::clipboard()->setText(QString::fromStdString(server.Url("/paste/f.flv")));
  QTest::keyClick(window->lvProcessingQueue, Qt::Key_V, Qt::ControlModifier);

  QAction* addAddress = MenuAction(window->pmDownloadQueue, "Add Address...");
  ASSERT_NE(addAddress, nullptr);
  // The typed address is taken from the queued input answers.
  dialogs.inputAnswers.push_back(server.Url("/typed/g.flv"));
  addAddress->trigger();
  // A non-address is refused with a message naming it.
  dialogs.inputAnswers.push_back(std::string("no address"));
  addAddress->trigger();
  EXPECT_EQ(dialogs.LastText(), "\"no address\" is not the http or https address of a file.");
  // A cancelled input adds nothing and shows no message: the count stays at one.
  dialogs.inputAnswers.push_back(std::nullopt);  // cancelled
  addAddress->trigger();
  EXPECT_EQ(dialogs.Count(), 1);
  EXPECT_EQ(QueueNames(), std::vector<std::string>({"a.flv", "c.flv", "d.mp4", "e.flv", "f.flv", "g.flv"}));
  EXPECT_EQ(QueueRows(), QStringList({"a.flv", "c.flv", "d.mp4", "e.flv", "f.flv", "g.flv"}));

  // Resume lets all six queued links be fetched.
  window->ResumeClick();
  // Three slots: the last one queued may finish before the first.
  ASSERT_TRUE(loop->RunUntil(
      [&] {
        return session->IsIdle() && testsupport::Sandbox::Exists(SiteFolder() + "a.flv") &&
               testsupport::Sandbox::Exists(SiteFolder() + "g.flv");
      },
      10000));
  EXPECT_EQ(testsupport::Sandbox::ReadFile(SiteFolder() + "a.flv"), BodyOf("/drop/a.flv"));
}

// Delete in the download queue removes the selected entries; Ctrl+A selects
// every row of the lists that take several.
TEST_F(TfrmVelmoraTest, KeysOfTheLists) {
  sandbox.WriteFile("out/site/a.flv", "a");
  sandbox.WriteFile("out/site/b.flv", "b");
  Create();
  window->PauseClick();
  // Paused, so four entries stay as rows.
  for (const char* name : {"a.flv", "b.flv", "c.flv", "d.flv"}) session->AddEntry(Entry(name));
  // Ctrl+A selects all four rows.
  QTest::keyClick(window->lvDownloadQueue, Qt::Key_A, Qt::ControlModifier);
  EXPECT_EQ(window->lvDownloadQueue->selectionModel()->selectedRows().size(), 4);
  window->lvDownloadQueue->clearSelection();
  // Rows 1 and 3, b and d, are selected.
  window->lvDownloadQueue->selectRow(1);
  window->lvDownloadQueue->selectionModel()->select(window->lvDownloadQueue->model()->index(3, 0),
                                                    QItemSelectionModel::Select | QItemSelectionModel::Rows);
  // Delete removes them from both the rows and the session's queue.
  QTest::keyClick(window->lvDownloadQueue, Qt::Key_Delete);
  EXPECT_EQ(QueueRows(), QStringList({"a.flv", "c.flv"}));
  EXPECT_EQ(QueueNames(), std::vector<std::string>({"a.flv", "c.flv"}));

  window->lvDownloads->selectRow(0);
  window->lvDownloadsClick();
  // Ctrl+A in the files view selects both files.
  QTest::keyClick(window->lvLeechedFiles, Qt::Key_A, Qt::ControlModifier);
  EXPECT_EQ(SelectedFiles(), std::vector<std::string>({"a.flv", "b.flv"}));
}

// Stop shows the interrupted transfers back in the download queue, and Start
// finishes each from where it stopped: whole files, no numbered copies.
TEST_F(TfrmVelmoraTest, StopShowsTheTransfersQueuedAndStartFinishesThem) {
  std::map<std::string, std::string> bodies;
  // Five 512 KiB bodies, each with its own pattern, keyed by request path.
  for (int i = 0; i < 5; ++i) bodies["/" + std::string(1, static_cast<char>('a' + i)) + ".flv"] = testsupport::PatternBytes(512 * 1024, i);
  std::atomic<bool> slow{true};
  server.SetHandler([&](const RecordedRequest& request) {
    testsupport::RangedFile file{bodies.at(request.Target()), "\"same\"", "", true};
    // Slowed, each body is sent as sixteen 32 KiB pieces 20 ms apart, about 320 ms per file, so
    // Stop catches partial files.
    if (slow) file.pieceSize = 32 * 1024, file.pieceDelayMs = 20;
    return file.Answer(request);
  });
  Create();
  window->buStartDownloaderClick();
  for (const char* name : {"a.flv", "b.flv", "c.flv", "d.flv", "e.flv"}) session->AddEntry(Entry(name));
  const auto partial = [&](const std::string& name) {
    std::error_code e;
    // A partial file is the name plus ".$$$"; a missing one sets the error code and counts as not
    // partial.
    const auto size = std::filesystem::file_size(SiteFolder() + name + ".$$$", e);
    return !e && size > 0;
  };
  // Waits until the three slots have each written part of their file.
  ASSERT_TRUE(loop->RunUntil([&] { return partial("a.flv") && partial("b.flv") && partial("c.flv"); }, 10000));
  window->buStopDownloaderClick();
  // Stop puts a, b and c back ahead of d and e.
  EXPECT_EQ(QueueRows(), QStringList({"a.flv", "b.flv", "c.flv", "d.flv", "e.flv"}));
  EXPECT_EQ(window->windowTitle(), "Velmora [Stopped]");
  // Replies at full speed for the resumed run.
  slow = false;
  window->buStartDownloaderClick();
  ASSERT_TRUE(loop->RunUntil([&] { return session->IsIdle(); }, 10000));
  std::set<std::string> names;
  for (const auto& f : std::filesystem::directory_iterator(SiteFolder())) names.insert(f.path().filename());
  // Exactly five names: no partial left, no numbered copy.
  EXPECT_EQ(names, (std::set<std::string>{"a.flv", "b.flv", "c.flv", "d.flv", "e.flv"}));
  for (const auto& [target, body] : bodies)
    EXPECT_TRUE(testsupport::Sandbox::ReadFile(SiteFolder() + target.substr(1)) == body) << target;
}

// The tray's hint counts the transfers and adds their speeds; once the queue
// has run empty, one notification tells how the run went.
TEST_F(TfrmVelmoraTest, TheTrayTellsTheTransfersAndWhenTheQueueRanEmpty) {
  Create();
  // With nothing running the hint is the bare program name.
  EXPECT_EQ(window->TrayToolTipText(), "Velmora");
  stall = true;
  for (const char* name : {"a.flv", "b.flv", "c.flv", "d.flv", "e.flv"}) session->AddEntry(Entry(name));
  ASSERT_TRUE(loop->RunUntil([&] { return window->RunningTransfers() == 3; }, 10000));
  // Three slots at 409.60 KB/s each add up to 1228.8 KB/s, which 1228.8 / 1024 shows as "1.2
  // MB/s".
  for (int slot = 0; slot < 3; ++slot) window->OnSlotSpeed(slot, "409.60 KB/Sec");
  EXPECT_EQ(window->TrayToolTipText(), "Velmora - 3 downloading, 2 queued, 1.2 MB/s");
  // Stop puts the three transfers back at the queue's front.
  window->buStopDownloaderClick();
  // After Stop: nothing downloading, all five queued, zero speed.
  EXPECT_EQ(window->TrayToolTipText(), "Velmora - 0 downloading, 5 queued, 0.0 KB/s");
  EXPECT_EQ(QueueRows(), QStringList({"a.flv", "b.flv", "c.flv", "d.flv", "e.flv"}));
  EXPECT_TRUE(window->QueueDoneMessages().empty()) << "the queue still holds five";
  // Empties the queue so the next run starts from nothing.
  session->Remove({0, 1, 2, 3, 4});

  // A run of three, one of which fails.
  stall = false;
  // A 404 for any path containing "missing", full bodies otherwise.
  server.SetHandler([](const RecordedRequest& request) {
    if (request.Target().find("missing") != std::string::npos)
      return Reply::Response("HTTP/1.0 404 Not Found", {"Content-Length: 9"}, "not found");
    const std::string body = BodyOf(request.Target());
    return Reply::Response("HTTP/1.0 200 OK", {"Content-Length: " + std::to_string(body.size())}, body);
  });
  window->buStartDownloaderClick();
  for (const char* name : {"f.flv", "missing.flv", "g.flv"}) session->AddEntry(Entry(name));
  // Waits for the first queue-done notification.
  ASSERT_TRUE(loop->RunUntil([&] { return !window->QueueDoneMessages().empty(); }, 10000));
  EXPECT_EQ(window->QueueDoneMessages(), std::vector<std::string>({"2 files finished, 1 failed."}));
  // Once the queue is done, the hint returns to the bare name.
  EXPECT_EQ(window->TrayToolTipText(), "Velmora");
  // The next run counts afresh.
  session->AddEntry(Entry("h.flv"));
  ASSERT_TRUE(loop->RunUntil([&] { return window->QueueDoneMessages().size() == 2; }, 10000));
  // The singular form is used for one file.
  EXPECT_EQ(window->QueueDoneMessages().back(), "1 file finished, 0 failed.");
}

// A second start without files raises the window, from the tray or from
// the task bar.
TEST_F(TfrmVelmoraTest, RestoreBringsTheWindowBackAsItWas) {
  Create();
  // Maximised, then hidden, as when the window sits in the tray.
  window->showMaximized();
  window->hide();
  window->RestoreClick();
  EXPECT_TRUE(window->isVisible());
  window->setWindowState(window->windowState() | Qt::WindowMinimized);
  ASSERT_TRUE(window->isMinimized());
  // Restoring a minimised window brings back its maximised state.
  window->RestoreClick();
  EXPECT_FALSE(window->isMinimized());
  EXPECT_TRUE(window->isMaximized());
  EXPECT_TRUE(window->isVisible());
}

}  // namespace
