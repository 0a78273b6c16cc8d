// The updater window with the real updater beneath it, against the test
// server. This program carries the file version 1.2.2.0.
#include <gtest/gtest.h>

#include <QLabel>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QEvent>
#include <QTimer>
#include <filesystem>
#include <map>

#include "base/ErrorLog.h"
#include "platform/Dialogs.h"
#include "platform/ProgramPaths.h"
#include "platform/qt/QtEventLoop.h"
#include "support/Sandbox.h"
#include "support/TestHttpServer.h"
#include "ui/TfrmVelmoraUpdater.h"


namespace {

// Builds the manifest served as Updates.xml: fixed details, a two-entry change log (one entry
// holds a UTF-8 é and an escaped ampersand), and the caller's File lines inside Instructions.
// Passing "" as `prolog` drops the XML declaration, which is how the error test gets a manifest
// the updater rejects.
std::string Manifest(const std::string& version, const std::string& files, const std::string& prolog =
                                                                                "<?xml version=\"1.0\"?>\n") {
  return prolog +
         "<Updates>\n <Details>\n  <ApplicationName>Velmora</ApplicationName>\n  <Author>Orlendt</Author>\n"
         "  <Company>Orlendt</Company>\n  <Version>" +
         version +
         "</Version>\n </Details>\n <ChangeLog>\n  <Info Text=\"Faster downloads\"/>\n  <Info Text=\"Caf\xC3\xA9 "
         "&amp; more\"/>\n </ChangeLog>\n <Instructions>\n" +
         files + " </Instructions>\n</Updates>\n";
}

// Counts the times a widget was shown.
class ShowCounter final : public QObject {
 public:
  // The counter is parented to the widget, so Qt deletes it with the window. The filter then sees
  // every event sent to that widget.
  explicit ShowCounter(QWidget* widget) : QObject(widget) { widget->installEventFilter(this); }
  int count = 0;

 protected:
  // Returning false lets the Show event still reach the widget. A count of 0 therefore means the
  // window never appeared, not even briefly before closing.
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Show) ++count;
    return false;
  }
};

// Runs the window on a Qt event loop. Message boxes go to recording dialogs that the tests count,
// and files come from a local HTTP server that serves the `files` map.
class TfrmVelmoraUpdaterTest : public testsupport::SandboxedTest {
 protected:
  void TearDown() override { server.Stop(); }

  // Re-serves the whole map on each call, so earlier paths stay served. A repeated path replaces
  // its body, which the loop tests use to swap the manifest for each case.
  void Serve(const std::string& path, const std::string& body) {
    files[path] = body;
    server.ServeFiles(files);
  }

  // The window as the start-up function makes it, shown without its own
  // modal loop so the test can drive ours.
  // `folder`: the program's folder within the sandbox.
  std::unique_ptr<ui::TfrmVelmoraUpdater> Show(const std::string& folder = "") {
    updater::TAppUpdaterSetup setup;
    // `folder` is joined as text. "app/" gives the folder sandbox/app/ and the executable
    // sandbox/app/velmora, so the argument must be empty or end in "/".
    setup.ProgramFolder = sandbox / folder;
    setup.ExecutablePath = sandbox / (folder + "velmora");
    // The version compared with the manifest's is this test program's own, so a served 1.2.2 is up
    // to date and 1.2.3 is newer.
    setup.VersionFile = platform::ExecutablePath();
    auto window = std::make_unique<ui::TfrmVelmoraUpdater>(
        ui::TfrmVelmoraUpdaterLinks{*loop, dialogs, setup, server.Url("/Velmora/"), {}});
    window->show();
    // Timer1 fires only while the test runs the loop. The check and its results therefore arrive
    // inside RunUntil, after the first assertions on the checking state.
    window->Timer1->start();
    return window;
  }

  // The window as the program makes it at start-up, checking unseen against
  // `folderAddress` (the test server's by default).
  std::unique_ptr<ui::TfrmVelmoraUpdater> StartUp(std::string folderAddress = "") {
    updater::TAppUpdaterSetup setup;
    setup.ProgramFolder = sandbox.Path();
    setup.ExecutablePath = sandbox / "velmora";
    setup.VersionFile = platform::ExecutablePath();
    if (folderAddress.empty()) folderAddress = server.Url("/Velmora/");
    // The error log pointer is passed here only. An unseen start-up check writes its failures
    // there instead of showing a box.
    auto window = ui::StartStartupUpdateCheck({*loop, dialogs, setup, folderAddress, {}, &errorLog});
    // Each StartUp call overwrites `shows`, so it always watches the latest window. The counter is
    // owned by that window.
    shows = new ShowCounter(window.get());
    return window;
  }
  // Connects before running the loop, so a finished signal emitted during RunUntil is caught.
  // Returns false if the dialog has not finished within 10 seconds.
  bool Closed(ui::TfrmVelmoraUpdater& w) {
    bool closed = false;
    QObject::connect(&w, &QDialog::finished, &w, [&closed] { closed = true; });
    return loop->RunUntil([&] { return closed; }, 10000);
  }

  std::vector<std::string> Items(ui::TfrmVelmoraUpdater& w) {
    std::vector<std::string> items;
    // Reads the change-log rows in order as UTF-8, so the é in the second entry compares byte for
    // byte with the expected string.
    for (int i = 0; i < w.ltbUpdates->count(); ++i) items.push_back(w.ltbUpdates->item(i)->text().toStdString());
    return items;
  }

  std::unique_ptr<platform::EventLoop> loop = platform::CreateQtEventLoop();
  platform::RecordingDialogs dialogs;
  testsupport::TestHttpServer server;
  // Mirror of everything served. ServeFiles is always given the whole map, and the start-up
  // failure test clears it to make the manifest a 404.
  std::map<std::string, std::string> files;
  base::ErrorLog errorLog;
  // Null until StartUp is called.
  ShowCounter* shows = nullptr;
};

// While the check runs, the title says checking and both buttons are disabled. An equal version
// closes the window on its own with Rejected, shows no box, and leaves neither the manifest nor
// the log behind.
TEST_F(TfrmVelmoraUpdaterTest, UpToDateClosesByItselfWithoutAMessage) {
  Serve("/Velmora/Updates.xml", Manifest("1.2.2", "  <File Name=\"a.txt\" Destination=\"ApplicationFolder\" Terminate=\"yes\"/>\n"));
  auto w = Show();
  EXPECT_EQ(w->windowTitle(), "Update Checking ...");
  EXPECT_FALSE(w->buUpdateNow->isEnabled());
  EXPECT_FALSE(w->buLater->isEnabled());
  ASSERT_TRUE(loop->RunUntil([&] { return !w->isVisible(); }, 10000));
  EXPECT_EQ(w->result(), QDialog::Rejected);
  EXPECT_EQ(dialogs.Count(), 0);
  EXPECT_FALSE(testsupport::Sandbox::Exists(sandbox / "Updates.xml"));
  EXPECT_FALSE(testsupport::Sandbox::Exists(sandbox / "Updater.txt"));
}

// A newer version enables both buttons and lists the change log with entities decoded. Later hides
// the window with result -1, and the server saw one request only, the manifest.
TEST_F(TfrmVelmoraUpdaterTest, AnUpdateIsOfferedWithItsChangeLogAndLaterCloses) {
  Serve("/Velmora/Updates.xml", Manifest("1.2.3", "  <File Name=\"a.txt\" Destination=\"ApplicationFolder\" Terminate=\"yes\"/>\n"));
  auto w = Show();
  ASSERT_TRUE(loop->RunUntil([&] { return w->windowTitle() == "Update Found"; }, 10000));
  EXPECT_TRUE(w->buUpdateNow->isEnabled());
  EXPECT_TRUE(w->buLater->isEnabled());
  EXPECT_EQ(Items(*w), (std::vector<std::string>{"Faster downloads", "Caf\xC3\xA9 & more"}));
  EXPECT_EQ(dialogs.Count(), 0);
  // Saves a picture of the offered window only when the named environment variable holds a file
  // path.
  if (const char* shot = std::getenv("VELMORA_UPDATER_SHOT")) w->grab().save(shot);
  w->buLater->click();
  EXPECT_FALSE(w->isVisible());
  EXPECT_EQ(w->result(), -1);
  // Nothing was installed; the next start offers the update again.
  EXPECT_EQ(server.RequestCount(), 1u);
}

// With no XML declaration, the check produces several errors but only the first becomes a box. The
// window closes with Accepted, and the kept log also holds the later security alert.
TEST_F(TfrmVelmoraUpdaterTest, SeveralErrorsAreOneBoxThenTheWindowCloses) {
  Serve("/Velmora/Updates.xml", Manifest("1.2.3", "", ""));
  auto w = Show();
  ASSERT_TRUE(loop->RunUntil([&] { return !w->isVisible(); }, 10000));
  EXPECT_EQ(w->result(), QDialog::Accepted);
  // The first error is the box; the later ones of the same check are in
  // the log, which a check that went wrong keeps.
  ASSERT_EQ(dialogs.Count(), 1);
  EXPECT_EQ(dialogs.Calls().front().text,
            "An error ocurred while checking for updates. trying to parse the XML file!");
  EXPECT_EQ(dialogs.Calls().front().kind, platform::TMessageKind::Error);
  EXPECT_NE(testsupport::Sandbox::ReadFile(sandbox / "Updater.txt")
                .find("Security Alert!! \n\rAn error ocurred while checking for updates.trying to match the "
                      "application details with the remote web site details!"),
            std::string::npos);
}

// A symbolic link app/docs points at a folder beside the program's. The update must be refused
// whether a name climbs out or a destination resolves through that link.
TEST_F(TfrmVelmoraUpdaterTest, AnUpdateNamingFilesOutsideTheFolderIsRefusedInTheWindow) {
  // A folder beside the program's, and a link to it inside.
  sandbox.WriteFile("outside/keep.txt", "keep me");
  std::filesystem::create_directories(sandbox / "app");
  std::filesystem::create_directory_symlink(sandbox / "outside", sandbox / "app/docs");
  const struct {
    const char* what;
    const char* file;
  } cases[] = {
      {"a name that climbs", "  <File Name=\"../evil.sh\" Destination=\"ApplicationFolder\" Terminate=\"yes\"/>\n"},
      {"a destination that is a link out", "  <File Name=\"keep.txt\" Destination=\"docs\" Terminate=\"no\"/>\n"},
  };
  // Each case gets a new window. The `files` map persists across cases, and Serve replaces the
  // manifest for each one.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Serve("/Velmora/Updates.xml",
          Manifest("2.0", std::string("  <File Name=\"fine.txt\" Destination=\"ApplicationFolder\" Terminate=\"no\"/>\n") +
                              c.file));
    Serve("/Velmora/fine.txt", "fine");
    Serve("/Velmora/keep.txt", "replaced");
    // Counted before the window exists, so `before + 1` below means this case fetched the manifest
    // and nothing else.
    const std::size_t before = server.RequestCount();
    auto w = Show("app/");
    // The refusal shows in the window's notice label rather than in a box. Update Now and Later
    // are hidden, and only Close remains.
    ASSERT_TRUE(loop->RunUntil([&] { return w->lbNotice->isVisible(); }, 10000));
    EXPECT_EQ(w->lbNotice->text().toStdString(),
              "The update list names files outside Velmora's folder; the update was not installed.");
    EXPECT_FALSE(w->buUpdateNow->isVisible());
    EXPECT_FALSE(w->buLater->isVisible());
    EXPECT_TRUE(w->buClose->isVisible());
    EXPECT_TRUE(w->buClose->isEnabled());
    EXPECT_TRUE(w->isVisible());
    EXPECT_EQ(dialogs.Count(), 0);
    // The refusal is in the log, which stays.
    const std::string log = testsupport::Sandbox::ReadFile(sandbox / "app/Updater.txt");
    // The acceptable entry was still read into the list before the refusal, which shows that the
    // whole manifest is refused, not single entries.
    EXPECT_NE(log.find("Adding files into the update list: fine.txt"), std::string::npos) << log;
    w->buClose->click();
    EXPECT_FALSE(w->isVisible());
    EXPECT_EQ(w->result(), QDialog::Accepted);
    EXPECT_EQ(server.RequestCount(), before + 1);  // the manifest only
    EXPECT_FALSE(testsupport::Sandbox::Exists(sandbox / "app/fine.txt"));
    EXPECT_EQ(testsupport::Sandbox::ReadFile(sandbox / "outside/keep.txt"), "keep me");
  }
}

// A 100000-byte file with Terminate="no" goes into a docs folder that does not exist yet. It is
// installed at once and no restart is requested.
TEST_F(TfrmVelmoraUpdaterTest, UpdateNowInstallsAndCloses) {
  Serve("/Velmora/Updates.xml", Manifest("2.0", "  <File Name=\"notes.txt\" Destination=\"docs\" Terminate=\"no\"/>\n"));
  Serve("/Velmora/notes.txt", std::string(100000, 'n'));
  auto w = Show();
  ASSERT_TRUE(loop->RunUntil([&] { return w->buUpdateNow->isEnabled(); }, 10000));
  w->buUpdateNow->click();
  EXPECT_FALSE(w->isVisible());
  EXPECT_EQ(dialogs.Count(), 0) << dialogs.LastText();
  EXPECT_EQ(testsupport::Sandbox::ReadFile(sandbox / "docs/notes.txt"), std::string(100000, 'n'));
  EXPECT_FALSE(w->AppUpdater().EndProgramRequested());
  // The progress bar's maximum is back at 100 after finishing, whatever it was set to during the
  // download.
  EXPECT_EQ(w->ProgressBar1->maximum(), 100);  // reset by finishing
  EXPECT_FALSE(testsupport::Sandbox::Exists(sandbox / "Updates"));
}

// gone.txt is not served, so its download gets a 404. The single box carries the connection text
// with no address appended, and no restart script is written.
TEST_F(TfrmVelmoraUpdaterTest, AMissingUpdateFileIsOneBoxWithoutItsAddress) {
  Serve("/Velmora/Updates.xml", Manifest("2.0", "  <File Name=\"gone.txt\" Destination=\"ApplicationFolder\" Terminate=\"yes\"/>\n"));
  auto w = Show();
  ASSERT_TRUE(loop->RunUntil([&] { return w->buUpdateNow->isEnabled(); }, 10000));
  w->buUpdateNow->click();
  EXPECT_FALSE(w->isVisible());
  EXPECT_EQ(w->result(), QDialog::Accepted);
  ASSERT_EQ(dialogs.Count(), 1);
  EXPECT_EQ(dialogs.LastText(), "An error ocurred while checking for updates. Ensure there is an active Internet connection!");
  EXPECT_FALSE(testsupport::Sandbox::Exists(sandbox / "velmora.sh"));
}

// The start-up check, unseen: whatever goes wrong is one line in the error
// log, no box, no window, and no file left in the program's folder.
TEST_F(TfrmVelmoraUpdaterTest, AStartUpCheckThatFailsIsALogLineOnly) {
  // This shared prefix is followed, in the log line, by " - " and the manifest address.
  const std::string kConnection =
      "An error ocurred while checking for updates. Ensure there is an active Internet connection!";
  const struct {
    const char* what;
    const char* body;  // served as the manifest; null: a 404
    bool unreachable;
    // The test compares only a prefix, because the server's port changes from run to run. That is
    // why the "not found" case stops right after the host.
    std::string line;  // the start of the log line
  } cases[] = {
      {"unreachable", nullptr, true, kConnection + " - http://127.0.0.1:1/Velmora/Updates.xml"},
      {"not found", nullptr, false, kConnection + " - http://127.0.0.1:"},
      {"garbled", "<html><body>\x01\x02 not a manifest</body></html>", false,
       "An error ocurred while checking for updates. trying to parse the XML file! - (  XML Head)"},
      {"cut short", "<?xml version=\"1.0\"?><Updates><Details>", false,
       "An error ocurred while checking for updates. trying to parse the XML file! - (Incomplete document)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Clearing the map makes a null body a 404, because nothing at all is served.
    files.clear();
    if (c.body) files["/Velmora/Updates.xml"] = c.body;
    server.ServeFiles(files);
    const std::size_t linesBefore = errorLog.Count();
    auto w = StartUp(c.unreachable ? "http://127.0.0.1:1/Velmora/" : "");
    ASSERT_TRUE(Closed(*w));
    EXPECT_EQ(shows->count, 0);
    EXPECT_EQ(dialogs.Count(), 0) << dialogs.LastText();
    ASSERT_EQ(errorLog.Count(), linesBefore + 1) << errorLog.Text();
    // rfind(line, 0) returns 0 only when the log line starts with the expected text.
    EXPECT_EQ(errorLog.Lines().front().rfind(c.line, 0), 0u) << errorLog.Lines().front();
    // Each failure is a single log line, even though the updater's messages elsewhere contain
    // "\n\r".
    EXPECT_EQ(errorLog.Lines().front().find('\n'), std::string::npos);
    EXPECT_FALSE(testsupport::Sandbox::Exists(sandbox / "Updates.xml"));
    EXPECT_FALSE(w->AppUpdater().Busy());
  }
}

// Only a newer version with files makes the window appear, and it appears modal. A manifest
// listing no files closes unseen with Rejected, like an up-to-date one.
TEST_F(TfrmVelmoraUpdaterTest, AStartUpCheckShowsTheWindowOnlyToOfferAnUpdate) {
  const struct {
    const char* what;
    std::string manifest;
    bool offered;
  } cases[] = {
      {"up to date", Manifest("1.2.2", "  <File Name=\"a.txt\" Destination=\"ApplicationFolder\" Terminate=\"yes\"/>\n"),
       false},
      {"no files listed", Manifest("1.2.3", ""), false},
      {"newer", Manifest("1.2.3", "  <File Name=\"a.txt\" Destination=\"ApplicationFolder\" Terminate=\"yes\"/>\n"),
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Serve("/Velmora/Updates.xml", c.manifest);
    auto w = StartUp();
    // Checked straight after StartUp, before the loop runs, so the window is hidden until the
    // check has answered.
    EXPECT_FALSE(w->isVisible());  // nothing shows before the check has an answer
    if (c.offered) {
      ASSERT_TRUE(loop->RunUntil([&] { return w->isVisible(); }, 10000));
      EXPECT_EQ(w->windowTitle(), "Update Found");
      EXPECT_TRUE(w->isModal());
      EXPECT_EQ(Items(*w), (std::vector<std::string>{"Faster downloads", "Caf\xC3\xA9 & more"}));
      w->buLater->click();
      EXPECT_EQ(w->result(), -1);
    } else {
      ASSERT_TRUE(Closed(*w));
      EXPECT_EQ(shows->count, 0);
      EXPECT_EQ(w->result(), QDialog::Rejected);
      EXPECT_FALSE(testsupport::Sandbox::Exists(sandbox / "Updates.xml"));
      EXPECT_FALSE(w->AppUpdater().Busy());
    }
    EXPECT_EQ(dialogs.Count(), 0);
    EXPECT_EQ(errorLog.Count(), 0u) << errorLog.Text();
  }
}

}  // namespace
