// The updater against the local test server, configured as the updater
// window configures it. This test program carries the file version 1.2.2.0,
// which the updater reads as 1.220.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "platform/Dialogs.h"
#include "platform/Process.h"
#include "platform/ProgramPaths.h"
#include "support/ServerTest.h"
#include "updater/AppUpdater.h"

using updater::TAppUpdater;
using updater::TUpdateError;

namespace {

// One File element's three attributes, kept as raw text so tests can write odd names, destinations
// and Terminate values.
struct File {
  std::string name, destination, terminate;
};

// ApplicationName is padded with spaces and a newline, so matching must trim while the stored name
// keeps the padding. Terminate is written first, so attribute order must not matter. The default
// change log's second entry has leading spaces, which the updater strips: the tests expect "Second
// & last".
std::string Manifest(const std::string& version, const std::vector<File>& files,
                     const std::string& changeLog = "<Info Text=\"First change\"/><Info Text=\"  Second &amp; last\"/>",
                     const std::string& prolog = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n",
                     const std::string& author = "Orlendt") {
  std::string doc = prolog + "<Updates>\n  <Details>\n    <ApplicationName> Velmora\n </ApplicationName>\n    <Author>" +
                    author + "</Author>\n    <Company>Orlendt</Company>\n    <Version>" + version +
                    "</Version>\n  </Details>\n  <ChangeLog>" + changeLog + "</ChangeLog>\n  <Instructions>\n";
  for (const File& f : files)
    doc += "    <File Terminate=\"" + f.terminate + "\" Name=\"" + f.name + "\" Destination=\"" + f.destination +
           "\"/>\n";
  return doc + "  </Instructions>\n</Updates>\n";
}

// One OnError call as it was reported: the code, the parameter (for example an address or a
// bracketed XML part) and the message text.
struct ErrorSeen {
  TUpdateError code;
  std::string parameter, message;
};

class AppUpdaterTest : public testsupport::ServerTest {
 protected:
  // The map is handed to the server once here. Serve afterwards only edits the map, and requests
  // see those edits.
  void SetUp() override {
    sandbox.WriteFile("app/readme.txt", "old readme");
    server.ServeFiles(files);
    MakeUpdater();
  }

  // A busy updater says it was stopped as it goes, to handlers that use
  // this fixture's members.
  void TearDown() override {
    // The updater is destroyed before the base teardown, so its stop reports run while the
    // fixture's members and the server still exist.
    up.reset();
    ServerTest::TearDown();
  }

  // `processId`: the process a restart script waits for (0: this one).
  void MakeUpdater(int processId = 0) {
    updater::TAppUpdaterSetup setup;
    setup.ProgramFolder = sandbox / "app/";
    setup.ExecutablePath = sandbox / "app/velmora";
    setup.VersionFile = platform::ExecutablePath();
    setup.ProcessId = processId;
    // A fixed clock keeps anything the updater derives from the time the same on every run. The
    // backup test checks only the length of such a name.
    setup.Now = [] { return std::time_t{1700000000}; };
    up = std::make_unique<TAppUpdater>(*loop, dialogs, setup);
    // The web address is given with a trailing slash here and without one elsewhere. The manifest
    // is requested as .../Velmora/Updates.xml either way.
    updater::ConfigureForVelmora(*up, server.Url("/Velmora/"));
    up->OnError = [this](TAppUpdater&, TUpdateError code, const std::string& p, const std::string& m) {
      errors.push_back({code, p, m});
    };
    up->OnUpdateStatus = [this](TAppUpdater&, bool available) { statuses.push_back(available); };
    up->OnChangeLog = [this](TAppUpdater&, const std::vector<std::string>& lines) { changeLog = lines; };
    up->OnChangeText = [this](TAppUpdater&, const std::string& text) { texts.push_back(text); };
  }

  // Serves `body` at `path`; every other path gets a 404.
  void Serve(const std::string& path, const std::string& body) { files[path] = body; }

  std::string App(const std::string& name) const { return sandbox / ("app/" + name); }
  std::string Log() const { return testsupport::Sandbox::ReadFile(App("Updater.txt")); }
  // Request lines in order, for example "GET /Velmora/Updates.xml HTTP/1.0". Tests compare the
  // whole list to prove that nothing else was fetched.
  std::vector<std::string> Paths() const {
    std::vector<std::string> paths;
    for (const auto& r : server.Requests()) paths.push_back(r.requestLine);
    return paths;
  }
  bool Contains(const std::vector<std::string>& v, const std::string& s) const {
    return std::find(v.begin(), v.end(), s) != v.end();
  }

  // The "program": a script that notes how it was started. The process the
  // restart script waits for: `running`, a child of the test that it ends.
  // An update of readme.txt that needs the restart is installed.
  void StartRestartingUpdate(platform::Process& running) {
    sandbox.WriteFile("app/velmora", "#!/bin/sh\necho \"$@\" > '" + (sandbox / "restarted") + "'\n");
    // owner_all makes the script executable, so the restart script can start it.
    std::filesystem::permissions(App("velmora"), std::filesystem::perms::owner_all);
    platform::ProcessOptions sleeper;
    sleeper.program = "sleep";
    sleeper.arguments = {"30"};
    // The sleeper stands in for the running program. The restart script must not touch any file
    // until this process has ended.
    ASSERT_TRUE(running.Start(sleeper));
    updater::TAppUpdaterSetup setup;
    setup.ProgramFolder = sandbox / "app/";
    setup.ExecutablePath = App("velmora");
    setup.VersionFile = platform::ExecutablePath();
    setup.ProcessId = running.Pid();
    up = std::make_unique<TAppUpdater>(*loop, dialogs, setup);
    updater::ConfigureForVelmora(*up, server.Url("/Velmora"));
    // Setting `restart` here is the decision that makes the updater write and start the script.
    // Without it, no script is written, as a later test shows.
    up->OnUpdateComplete = [](TAppUpdater&, bool& restart) { restart = true; };
    Serve("/Velmora/Updates.xml", Manifest("9.0", {{"readme.txt", "ApplicationFolder", "yes"}}));
    Serve("/Velmora/readme.txt", "new readme");
    up->CheckForUpdates();
    // The check has already finished synchronously, so StartUpdate downloads at once and, because
    // of the handler above, asks the program to end.
    up->StartUpdate();
  }

  platform::RecordingDialogs dialogs;
  std::unique_ptr<TAppUpdater> up;
  std::map<std::string, std::string> files;
  std::vector<ErrorSeen> errors;
  std::vector<bool> statuses;
  std::vector<std::string> changeLog;
  std::vector<std::string> texts;
};

TEST_F(AppUpdaterTest, SameVersionFinishesAndCleansUp) {
  Serve("/Velmora/Updates.xml", Manifest("1.2.2.0", {{"readme.txt", "ApplicationFolder", "yes"}}));
  up->CheckForUpdates();
  EXPECT_TRUE(errors.empty()) << errors.front().message;
  EXPECT_EQ(statuses, std::vector<bool>{false});
  EXPECT_TRUE(Contains(texts, "Your application is up to date."));
  EXPECT_FALSE(up->Busy());
  EXPECT_DOUBLE_EQ(up->AppCurrentVer, 1.22);
  EXPECT_FALSE(testsupport::Sandbox::Exists(App("Updates.xml")));
  EXPECT_FALSE(testsupport::Sandbox::Exists(App("Updater.txt")));
  EXPECT_EQ(Paths(), std::vector<std::string>{"GET /Velmora/Updates.xml HTTP/1.0"});
  EXPECT_EQ(dialogs.Count(), 0);  // the window shows no messages of its own
}

// 1.2.3 is read as 1.23. The change log begins with a "\n\r" line. A Terminate="yes" file becomes
// a restart file whose ApplicationFolder destination becomes "". The run stays busy until
// StartUpdate.
TEST_F(AppUpdaterTest, NewerVersionIsFoundWithItsChangeLogAndLog) {
  Serve("/Velmora/Updates.xml", Manifest("1.2.3", {{"readme.txt", "ApplicationFolder", "yes"}}));
  up->CheckForUpdates();
  EXPECT_TRUE(errors.empty());
  EXPECT_EQ(statuses, std::vector<bool>{true});
  EXPECT_DOUBLE_EQ(up->UpdateVersion(), 1.23);
  EXPECT_EQ(changeLog, (std::vector<std::string>{"\n\r", "First change", "Second & last"}));
  EXPECT_TRUE(up->Busy());  // waiting for StartUpdate
  ASSERT_EQ(up->RestartFiles().size(), 1u);
  EXPECT_EQ(up->RestartFiles()[0].Name, "readme.txt");
  EXPECT_EQ(up->RestartFiles()[0].Destination, "");
  // The details keep the manifest's untrimmed text once they matched.
  EXPECT_EQ(up->ApplicationName, " Velmora\n ");
  const std::string log = Log();
  EXPECT_EQ(log.rfind("Initializing the updater.\r\n\r\n", 0), 0u) << log;
  for (const char* entry :
       {"Matching details: Velmora to:  Velmora\n \r\n\r\nResult: MATCH.\r\n",
        // The program's own version is read only by the comparison after the walk.
        "Application current version is: 0.001\n\r  Update version is: 1.2.3\r\n",
        "Adding files which require restart into the update list: readme.txt\r\n",
        "A new update is available. \r\n\r\nA new update is available \r\n",
        "XML Information: \n\rA new update is available for  Velmora\n !\n\r\r\n\n\rPress \"OK\" to update  Velmora\n "
        " or press \"Abort\".\r\n"})
    EXPECT_NE(log.find(entry), std::string::npos) << entry << "\nin:\n" << log;
  EXPECT_TRUE(testsupport::Sandbox::Exists(App("Updates.xml")));
}

TEST_F(AppUpdaterTest, ManifestWithoutItsPrologIsOneErrorAndTheRestGoToTheLog) {
  Serve("/Velmora/Updates.xml", Manifest("1.2.3", {{"readme.txt", "ApplicationFolder", "yes"}}, "", ""));
  // ShowUserMessages makes the updater show its own box. That box holds the message, then "\n\r",
  // then the parameter.
  up->ShowUserMessages = true;
  up->CheckForUpdates();
  // Every part read while looking for the prolog is one error, and the walk
  // goes on at the end of the document, where the details no longer match:
  // the owner hears of the first only.
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].code, TUpdateError::ueXmlError);
  EXPECT_EQ(errors[0].parameter, "(  XML Head)");
  EXPECT_EQ(errors[0].message, "An error ocurred while checking for updates. trying to parse the XML file!");
  ASSERT_EQ(dialogs.Count(), 1);
  EXPECT_EQ(dialogs.LastText(), errors[0].message + "\n\r(  XML Head)");
  EXPECT_TRUE(statuses.empty());
  EXPECT_TRUE(up->RestartFiles().empty());
  EXPECT_FALSE(up->Busy());
  // The run went wrong, so its log stays, with every error in it.
  const std::string log = Log();
  std::size_t heads = 0;
  // Counts occurrences, restarting each search one past the last match. Three or more show that
  // the later errors were written to the log, not dropped.
  for (std::size_t at = log.find("(  XML Head)"); at != std::string::npos; at = log.find("(  XML Head)", at + 1))
    ++heads;
  EXPECT_GE(heads, 3u) << log;
  EXPECT_NE(log.find("Security Alert!! \n\r"), std::string::npos) << log;
}

// Each reply carries no Content-Length and closes the connection, so the transfer ends normally.
// Only the truncated XML reveals the cut.
TEST_F(AppUpdaterTest, AManifestCutShortIsNotUsed) {
  // Sent without a length and closed mid-way, so the transfer itself ends
  // normally: only the document shows that it is not whole.
  const std::string whole = Manifest("9.0", {{"readme.txt", "ApplicationFolder", "no"},
                                             {"plugin.so", "plugins", "no"},
                                             {"late.txt", "ApplicationFolder", "no"}});
  const std::string late = "<File Terminate=\"no\" Name=\"late.txt\"";
  const struct {
    const char* where;
    std::size_t length;
  } cuts[] = {
      {"inside the last File element", whole.find(late) + late.size()},
      {"after the last File element", whole.find("  </Instructions>")},
      {"after Instructions", whole.find("</Updates>")},
      {"inside the root's end tag", whole.find("</Updates>") + 5},
      {"before the root's end tag is closed", whole.find("</Updates>") + 9},
  };
  Serve("/Velmora/readme.txt", "new readme");
  Serve("/Velmora/plugin.so", "new plugin");
  for (const auto& cut : cuts) {
    SCOPED_TRACE(cut.where);
    errors.clear();
    statuses.clear();
    const std::size_t before = server.RequestCount();
    server.AddReply(testsupport::Reply::Bytes("HTTP/1.0 200 OK\r\n\r\n" + whole.substr(0, cut.length)).Close());
    up->CheckForUpdates();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].code, TUpdateError::ueXmlError);
    EXPECT_EQ(errors[0].parameter, "(Incomplete document)");
    EXPECT_TRUE(statuses.empty());
    EXPECT_TRUE(up->NoRestartFiles().empty());
    EXPECT_FALSE(up->Busy());
    // A StartUpdate after a failed check must fetch nothing. Neither the restart file nor the
    // plugin may change.
    up->StartUpdate();
    EXPECT_EQ(server.RequestCount(), before + 1) << "only the manifest was fetched";
    EXPECT_EQ(testsupport::Sandbox::ReadFile(App("readme.txt")), "old readme");
    EXPECT_FALSE(testsupport::Sandbox::Exists(App("plugins/plugin.so")));
  }
  // The same document whole, also without a length, is used.
  errors.clear();
  // The same reply style carrying the whole document is accepted. This shows that it was the cut,
  // not the missing length, that failed before.
  server.AddReply(testsupport::Reply::Bytes("HTTP/1.0 200 OK\r\n\r\n" + whole).Close());
  up->CheckForUpdates();
  EXPECT_TRUE(errors.empty());
  EXPECT_EQ(statuses, std::vector<bool>{true});
  // All three entries are Terminate="no", so all three are no-restart files.
  EXPECT_EQ(up->NoRestartFiles().size(), 3u);
}

TEST_F(AppUpdaterTest, DetailsMismatchIsASecurityAlert) {
  // Only the author differs from what the updater expects. The details mismatch is reported as
  // ueMatch, and no offer is made.
  Serve("/Velmora/Updates.xml", Manifest("9.0", {{"readme.txt", "ApplicationFolder", "yes"}},
                                         "<Info Text=\"x\"/>", "<?xml version=\"1.0\"?>", "Somebody Else"));
  up->CheckForUpdates();
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].code, TUpdateError::ueMatch);
  EXPECT_EQ(errors[0].message,
            "Security Alert!! \n\rAn error ocurred while checking for updates.trying to match the application details "
            "with the remote web site details!");
  EXPECT_TRUE(statuses.empty());
  EXPECT_TRUE(up->RestartFiles().empty());
  EXPECT_FALSE(testsupport::Sandbox::Exists(App("Updates.xml")));
}

TEST_F(AppUpdaterTest, UnreachableServerReportsTheManifestAddress) {
  server.Stop();
  // The server is stopped and the address has no trailing slash. The error parameter is still the
  // full manifest address with the slash added.
  up->WebURL = "http://127.0.0.1:1/Velmora";
  up->CheckForUpdates();
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].code, TUpdateError::ueDownloadInfo);
  EXPECT_EQ(errors[0].parameter, "http://127.0.0.1:1/Velmora/Updates.xml");
  EXPECT_EQ(errors[0].message, "An error ocurred while checking for updates. Ensure there is an active Internet connection!");
  EXPECT_TRUE(statuses.empty());
}

// A refused or cut answer is reported and never kept as the local manifest.
TEST_F(AppUpdaterTest, AManifestTheServerDoesNotGiveLeavesNoFile) {
  const std::string page = "<html><body>Not here</body></html>";
  const struct {
    const char* what;
    testsupport::Reply reply;
  } cases[] = {
      {"404", testsupport::Reply::Response("HTTP/1.0 404 Not Found", {"Content-Length: " + std::to_string(page.size())},
                                           page)},
      {"500", testsupport::Reply::Response("HTTP/1.0 500 Oops", {"Content-Length: " + std::to_string(page.size())},
                                           page)},
      {"cut by the server", testsupport::Reply::Bytes("HTTP/1.0 200 OK\r\nContent-Length: 1000\r\n\r\n" + page)
                                .Close()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    errors.clear();
    server.AddReply(c.reply);
    up->CheckForUpdates();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].code, TUpdateError::ueDownloadInfo);
    EXPECT_FALSE(testsupport::Sandbox::Exists(App("Updates.xml")));
    EXPECT_TRUE(statuses.empty());
    // The run waits for StartUpdate as described; an owner that will not
    // call it ends the run.
    EXPECT_TRUE(up->Busy());
    up->Dismiss();
    EXPECT_FALSE(up->Busy());
  }
}

TEST_F(AppUpdaterTest, ManifestWalkEdges) {
  // Several edges at once: a File before Instructions, an unknown Terminate value, a backslash in
  // a destination, a 45-character destination, and an Info after Instructions.
  const std::string doc =
      "<?xml version=\"1.0\"?><Updates><Details><ApplicationName>Velmora</ApplicationName><Author>Orlendt</Author>"
      "<Company>Orlendt</Company><Version>1.3</Version></Details>"
      "<File Name=\"before.txt\" Destination=\"ApplicationFolder\" Terminate=\"yes\"/>"
      "<ChangeLog><Info Text=\"one\"/></ChangeLog><Instructions>"
      "<File Name=\"maybe.txt\" Destination=\"ApplicationFolder\" Terminate=\"maybe\"/>"
      "<File Name=\"plugin.so\" Destination=\"plugins\\video\" Terminate=\"no\"/>"
      "<File Name=\"deep.txt\" Destination=\"" + std::string(45, 'd') + "\" Terminate=\"no\"/>"
      "</Instructions><Info Text=\"after the instructions\"/></Updates>";
  Serve("/Velmora/Updates.xml", doc);
  up->CheckForUpdates();
  EXPECT_TRUE(errors.empty());
  // The Info after Instructions is still collected. Change-log lines are gathered wherever they
  // appear in the document.
  EXPECT_EQ(changeLog, (std::vector<std::string>{"\n\r", "one", "after the instructions"}));
  EXPECT_TRUE(up->RestartFiles().empty());  // the File before Instructions is not read
  // Two entries remain, plugin.so and deep.txt, because the "maybe" file is in neither list.
  ASSERT_EQ(up->NoRestartFiles().size(), 2u);
  // The backslash becomes a slash and a trailing slash is added.
  EXPECT_EQ(up->NoRestartFiles()[0].Destination, "plugins/video/");
  // The 45-character destination is kept as its first 40 characters, without a trailing slash.
  EXPECT_EQ(up->NoRestartFiles()[1].Destination, std::string(40, 'd'));
}

// With no File entries, no update status is ever reported and the run stays busy. The window test
// shows the same manifest closing unseen.
TEST_F(AppUpdaterTest, AManifestWithoutFilesNeverAnswersTheVersionQuestion) {
  Serve("/Velmora/Updates.xml", Manifest("9.0", {}));
  up->CheckForUpdates();
  EXPECT_TRUE(errors.empty());
  EXPECT_TRUE(statuses.empty());
  EXPECT_TRUE(up->Busy());
}

TEST_F(AppUpdaterTest, VersionsThatCannotBeComparedOfferNoUpdate) {
  // Four version parts and a non-number both fail with ueUpdateVersion. Both also report "no
  // update" once, rather than leaving the run waiting.
  for (const char* version : {"1.2.3.45", "one point two"}) {
    SCOPED_TRACE(version);
    errors.clear();
    statuses.clear();
    Serve("/Velmora/Updates.xml", Manifest(version, {{"readme.txt", "ApplicationFolder", "yes"}}));
    up->CheckForUpdates();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].code, TUpdateError::ueUpdateVersion);
    EXPECT_EQ(statuses, std::vector<bool>{false});
    EXPECT_FALSE(up->Busy());
  }
}

TEST_F(AppUpdaterTest, UnsafeNamesAreDropped) {
  // Every entry but the last names a path that would leave its folder, or uses a separator inside
  // the name or an absolute destination.
  Serve("/Velmora/Updates.xml",
        Manifest("9.0", {{"../evil.sh", "ApplicationFolder", "yes"},
                         {"a/b.txt", "ApplicationFolder", "yes"},
                         {"a\\b.txt", "ApplicationFolder", "no"},
                         {"..", "ApplicationFolder", "no"},
                         {"passwd", "/etc", "yes"},
                         {"x.txt", "..", "no"},
                         {"y.txt", "plugins/../../up", "no"},
                         {"fine.txt", "plugins", "no"}}));
  Serve("/Velmora/fine.txt", "fine");
  int refusals = 0;
  up->OnUpdateRefused = [&](TAppUpdater&) { ++refusals; };
  up->CheckForUpdates();
  EXPECT_TRUE(up->RestartFiles().empty());
  ASSERT_EQ(up->NoRestartFiles().size(), 1u);
  EXPECT_EQ(up->NoRestartFiles()[0].Name, "fine.txt");
  const std::string log = Log();
  // Each refused entry is logged as destination joined to name, for example "/etc" and "passwd"
  // logged as "/etc/passwd".
  for (const char* name : {"../evil.sh", "a/b.txt", "a\\b.txt", "..", "/etc/passwd", "../x.txt", "plugins/../../up/y.txt"})
    EXPECT_NE(log.find(std::string("Unsafe file name in the update list: ") + name + "\r\n"), std::string::npos)
        << name;
  // Nothing of such a manifest is offered, not even the entry that is fine;
  // the run is over and says so to its owner, without an error.
  EXPECT_EQ(refusals, 1);
  // The refusal is a separate outcome from an error. OnError stays silent, and OnUpdateRefused
  // fires once for the whole manifest.
  EXPECT_TRUE(up->UpdateRefused());
  EXPECT_TRUE(statuses.empty());
  EXPECT_TRUE(errors.empty());
  EXPECT_FALSE(up->Busy());
  EXPECT_FALSE(testsupport::Sandbox::Exists(App("Updates.xml")));
  up->StartUpdate();
  // A StartUpdate after the refusal requests nothing further, so fine.txt is never fetched.
  EXPECT_EQ(Paths(), std::vector<std::string>{"GET /Velmora/Updates.xml HTTP/1.0"});
  EXPECT_FALSE(testsupport::Sandbox::Exists(App("plugins/fine.txt")));
}

TEST_F(AppUpdaterTest, A404ForAnUpdateFileInstallsNothing) {
  // missing.txt comes first and gets a 404. readme.txt is never requested, so downloading stops at
  // the first failure.
  Serve("/Velmora/Updates.xml",
        Manifest("9.0", {{"missing.txt", "ApplicationFolder", "no"}, {"readme.txt", "ApplicationFolder", "yes"}}));
  Serve("/Velmora/readme.txt", "new readme");
  up->CheckForUpdates();
  ASSERT_TRUE(errors.empty());
  up->StartUpdate();
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].code, TUpdateError::ueDownloadInfo);
  // For an update file, the parameter is the address of the file that failed, not the manifest's.
  EXPECT_EQ(errors[0].parameter, server.Url("/Velmora/missing.txt"));
  EXPECT_FALSE(Contains(Paths(), "GET /Velmora/readme.txt HTTP/1.0"));
  EXPECT_EQ(testsupport::Sandbox::ReadFile(App("readme.txt")), "old readme");
  EXPECT_FALSE(testsupport::Sandbox::Exists(up->ScriptFileName()));
  EXPECT_FALSE(up->EndProgramRequested());
  EXPECT_TRUE(testsupport::Sandbox::Exists(App("Updater.txt")));  // the run ends unfinished
}

TEST_F(AppUpdaterTest, FilesThatNeedNoRestartGoInPlaceAtOnce) {
  // With SaveBackup on, only a file that already existed is copied to the backup before being
  // replaced.
  up->SaveBackup = true;
  sandbox.WriteFile("app/plugins/plugin.so", "old plugin");
  Serve("/Velmora/Updates.xml",
        Manifest("9.0", {{"plugin.so", "plugins", "no"}, {"new.txt", "docs", "no"}}));
  Serve("/Velmora/plugin.so", "new plugin");
  Serve("/Velmora/new.txt", "new text");
  std::vector<std::pair<std::int64_t, std::int64_t>> overall;
  up->OnProgressOverall = [&](std::int64_t max, std::int64_t pos) { overall.emplace_back(max, pos); };
  bool successReported = false;
  up->OnSuccess = [&](TAppUpdater&, updater::TUpdateSuccess code, const std::string&, const std::string& m) {
    successReported = code == updater::TUpdateSuccess::usDone && m == "Updates found and installed successfully.";
  };
  up->CheckForUpdates();
  up->StartUpdate();
  EXPECT_TRUE(errors.empty()) << errors.front().message << errors.front().parameter;
  EXPECT_TRUE(successReported);
  EXPECT_EQ(testsupport::Sandbox::ReadFile(App("plugins/plugin.so")), "new plugin");
  EXPECT_EQ(testsupport::Sandbox::ReadFile(App("docs/new.txt")), "new text");
  // A dated sub-folder of the backup folder: "yyyy_MM_dd_HH_mm_ss/".
  EXPECT_EQ(up->BackupFolderInUse().rfind(App("Backup/"), 0), 0u);
  // The name "yyyy_MM_dd_HH_mm_ss/" has 4+1+2+1+2+1+2+1+2+1+2 = 19 characters plus the slash,
  // giving 20.
  EXPECT_EQ(up->BackupFolderInUse().size(), App("Backup/").size() + 20);
  EXPECT_EQ(testsupport::Sandbox::ReadFile(up->BackupFolderInUse() + "plugin.so"), "old plugin");
  EXPECT_FALSE(testsupport::Sandbox::Exists(up->BackupFolderInUse() + "new.txt"));
  // Overall progress reports (total, done) once per installed file, so two files give (2,1) and
  // then (2,2).
  EXPECT_EQ(overall, (std::vector<std::pair<std::int64_t, std::int64_t>>{{2, 1}, {2, 2}}));
  EXPECT_FALSE(testsupport::Sandbox::Exists(App("Updates")));  // removed by finishing
  EXPECT_FALSE(testsupport::Sandbox::Exists(App("Updater.txt")));
  EXPECT_FALSE(up->EndProgramRequested());
  EXPECT_FALSE(up->Busy());
}

TEST_F(AppUpdaterTest, RestartScriptLines) {
  Serve("/Velmora/Updates.xml",
        Manifest("9.0", {{"readme.txt", "ApplicationFolder", "yes"}, {"lib.so", "lib", "yes"}}));
  // Only the check runs here. RestartScriptText shows the script the two restart files would get,
  // without starting anything.
  up->CheckForUpdates();
  const std::string app = sandbox / "app/";
  const std::string script = up->RestartScriptText();
  // The program's folder itself needs no folder made; a sub-folder does, once
  // what exists of it is seen to lie in the program's folder, and again after.
  EXPECT_NE(script.find("if inside '" + app + "'; then\n"), std::string::npos) << script;
  // The program folder gets no mkdir, because it exists already.
  EXPECT_EQ(script.find("mkdir -p -- '" + app + "'"), std::string::npos);
  EXPECT_NE(script.find("if inside '" + app + "lib/' && mkdir -p -- '" + app + "lib/' && inside '" + app +
                        "lib/'; then\n"),
            std::string::npos)
      << script;
  // The new copy goes in through a temporary file of the script's own; the
  // saved copy stands in only when nothing (not even a link) is there.
  EXPECT_NE(script.find("  put '" + app + "Updates/readme.txt' '" + app + "' 'readme.txt' ||\n    { [ -e '" + app +
                        "readme.txt' ] || [ -L '" + app + "readme.txt' ] || put '" + app + "Backup/readme.txt' '" +
                        app + "' 'readme.txt'; }\n"),
            std::string::npos)
      << script;
  EXPECT_NE(script.find("tmp=$(mktemp -- \"$2.$3.XXXXXX\")"), std::string::npos) << script;
  // The installed file is never deleted first. A failed copy must leave the old file in place.
  EXPECT_EQ(script.find("rm -f '" + app + "readme.txt'"), std::string::npos) << script;
  // Removal: the files it downloaded, then the empty folder, and only when
  // the folder is no link; never a recursive removal.
  EXPECT_NE(script.find("'" + app + "velmora' /r\nif [ -d '" + app + "Updates' ] && [ ! -L '" + app +
                        "Updates' ]; then\n  rm -f -- '" + app + "Updates/readme.txt'\n  rm -f -- '" + app +
                        "Updates/lib.so'\n  rmdir -- '" + app + "Updates'\nfi\nrm -f -- '" + app + "velmora.sh'\n"),
            std::string::npos)
      << script;
  // Removal goes file by file and ends with rmdir, which fails on a non-empty folder, instead of
  // any recursive delete.
  EXPECT_EQ(script.find("rm -r"), std::string::npos);
  // With both flags off, the script neither removes the Updates folder nor deletes itself.
  up->DeleteUpdatesOnComplete = false;
  up->DeleteBatchFileOnComplete = false;
  EXPECT_EQ(up->RestartScriptText().find("rmdir"), std::string::npos);
  EXPECT_EQ(up->RestartScriptText().find("velmora.sh"), std::string::npos);
}

// The cases allow only an absolute folder without "." or ".." parts that is not the program's
// folder (with or without the slash) and not one of its parents. A folder outside the program's
// folder is allowed.
TEST(AppUpdaterScript, OnlyASafeUpdatesFolderIsRemoved) {
  const struct {
    const char* folder;
    bool removable;
  } cases[] = {
      {"/opt/velmora/Updates/", true}, {"/tmp/velmora-updates", true},   {"", false},
      {"/", false},                    {"/opt/velmora/", false},         {"/opt/velmora", false},
      {"/opt/", false},                {"/opt/velmora/../", false},      {"/opt/velmora/Updates/..", false},
      {"Updates/", false},             {"/opt/velmora/./Updates/", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(updater::IsRemovableUpdatesFolder(c.folder, "/opt/velmora/"), c.removable) << c.folder;
}

// No OnUpdateComplete handler sets the restart flag, so no script is written, the loop is not
// ended and readme.txt stays old.
TEST_F(AppUpdaterTest, WithoutTheRestartDecisionNoScriptIsWritten) {
  Serve("/Velmora/Updates.xml", Manifest("9.0", {{"readme.txt", "ApplicationFolder", "yes"}}));
  Serve("/Velmora/readme.txt", "new readme");
  up->CheckForUpdates();
  up->StartUpdate();
  EXPECT_TRUE(errors.empty());
  EXPECT_FALSE(testsupport::Sandbox::Exists(up->ScriptFileName()));
  EXPECT_FALSE(up->EndProgramRequested());
  EXPECT_FALSE(loop->Terminated());
  EXPECT_EQ(testsupport::Sandbox::ReadFile(App("readme.txt")), "old readme");
  // The backup folder is made even though no copy is saved.
  EXPECT_TRUE(std::filesystem::is_directory(App("Backup")));
  EXPECT_NE(up->BackupFolderInUse(), App("Backup/"));
  EXPECT_FALSE(testsupport::Sandbox::Exists(up->BackupFolderInUse()));
}

TEST_F(AppUpdaterTest, TheScriptWaitsReplacesRestartsAndCleansUp) {
  platform::Process running;
  StartRestartingUpdate(running);
  EXPECT_TRUE(up->EndProgramRequested());
  // Asking the program to end also ends the event loop. The test resets it below to keep running.
  EXPECT_TRUE(loop->Terminated());
  ASSERT_TRUE(testsupport::Sandbox::Exists(App("velmora.sh")));
  // Nothing happens while the program runs.
  loop->ResetTerminated();
  // For 300 ms neither the file nor the restart marker may change while the sleeper lives.
  // RunUntil must time out, so false is expected.
  EXPECT_FALSE(loop->RunUntil(
      [&] {
        return testsupport::Sandbox::ReadFile(App("readme.txt")) != "old readme" ||
               testsupport::Sandbox::Exists(sandbox / "restarted");
      },
      300));
  EXPECT_EQ(testsupport::Sandbox::ReadFile(App("readme.txt")), "old readme");
  EXPECT_FALSE(testsupport::Sandbox::Exists(sandbox / "restarted"));
  // Once the waited-for process ends, the script installs the file, restarts the program with
  // "/r", then removes the Updates folder and itself.
  running.End(0);
  ASSERT_TRUE(loop->RunUntil(
      [&] { return !testsupport::Sandbox::Exists(App("velmora.sh")) && !testsupport::Sandbox::Exists(App("Updates")); },
      10000));
  EXPECT_EQ(testsupport::Sandbox::ReadFile(App("readme.txt")), "new readme");
  EXPECT_EQ(testsupport::Sandbox::ReadFile(sandbox / "restarted"), "/r\n");
}

TEST_F(AppUpdaterTest, ACopyThatFailsInTheScriptKeepsTheInstalledFile) {
  // No backup is kept (as the program configures it) and the new copy has
  // gone by the time the script runs: the installed file must stay.
  platform::Process running;
  StartRestartingUpdate(running);
  ASSERT_TRUE(up->EndProgramRequested());
  // The downloaded copy is removed before the script runs. Its copy fails, and because readme.txt
  // exists the backup is not used either.
  std::filesystem::remove(App("Updates/readme.txt"));
  running.End(0);
  loop->ResetTerminated();
  ASSERT_TRUE(loop->RunUntil([&] { return testsupport::Sandbox::Exists(sandbox / "restarted") &&
                                          !testsupport::Sandbox::Exists(App("velmora.sh")); },
                             10000));
  EXPECT_EQ(testsupport::Sandbox::ReadFile(App("readme.txt")), "old readme");
  // The script's temporary file for the copy must not remain after the copy fails.
  EXPECT_FALSE(testsupport::Sandbox::Exists(App(".readme.txt.update")));
  EXPECT_EQ(testsupport::Sandbox::ReadFile(sandbox / "restarted"), "/r\n");
}

TEST_F(AppUpdaterTest, ALogThatCannotBeWrittenIsReportedOnce) {
  Serve("/Velmora/Updates.xml", Manifest("1.2.2.0", {{"readme.txt", "ApplicationFolder", "yes"}}));
  // A log in a folder that does not exist cannot be created. That is one ueError whose parameter
  // starts with the log path, and the check still finishes.
  up->LogFileName = sandbox / "no/such/folder/Updater.txt";
  up->CheckForUpdates();
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].code, TUpdateError::ueError);
  EXPECT_EQ(errors[0].parameter.rfind("Unable to create error log file: \n\r" + up->LogFileName + "\n\r", 0), 0u);
  EXPECT_EQ(statuses, std::vector<bool>{false});  // the check still ran
}

// What a folder holds, by relative name: a file's content, "/" after a
// folder's name, "-> target" for a link (never followed).
std::map<std::string, std::string> Snapshot(const std::string& folder) {
  std::map<std::string, std::string> found;
  // recursive_directory_iterator does not follow directory links by default. A link is recorded as
  // its target and never descended.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
    const std::string name = std::filesystem::relative(entry.path(), folder).string();
    if (entry.is_symlink()) found[name] = "-> " + std::filesystem::read_symlink(entry.path()).string();
    else if (entry.is_directory()) found[name + "/"] = "";
    else found[name] = testsupport::Sandbox::ReadFile(entry.path().string());
  }
  return found;
}

// A link planted in the program's folder, pointing into a sentinel folder
// beside it, at one moment of an update that needs the restart script.
struct PlantedLink {
  // The test's description, which PrintTo prints for the parameter.
  const char* what;
  const char* name;    // in the program's folder
  const char* target;  // in the sentinel folder; "" for the folder itself
  // BeforeCheck plants the link before CheckForUpdates, BeforeUpdate between the check and
  // StartUpdate, and BeforeScript after StartUpdate, before the script runs.
  enum When { BeforeCheck, BeforeUpdate, BeforeScript } when;
  // Whether the sandbox/restarted marker should exist at the end. False means the planted link
  // stopped the run before any restart.
  bool restarts;  // the update still gets as far as the restart
};

// Lets GoogleTest print a parameter as its description instead of its raw bytes.
void PrintTo(const PlantedLink& link, std::ostream* os) { *os << link.what; }

class AppUpdaterLinkTest : public AppUpdaterTest, public ::testing::WithParamInterface<PlantedLink> {};

TEST_P(AppUpdaterLinkTest, NothingOutsideTheProgramFolderChanges) {
  const PlantedLink& link = GetParam();
  for (const auto& [name, content] : std::map<std::string, std::string>{{"keep.txt", "keep me"},
                                                                         {"readme.txt", "sentinel readme"},
                                                                         {"plugin.so", "sentinel plugin"},
                                                                         {"deep/notes.txt", "deep notes"}})
    sandbox.WriteFile("sentinel/" + name, content);
  const auto before = Snapshot(sandbox / "sentinel");
  const auto plant = [&] {
    // remove_all on a link removes only the link. What was there before, file or folder, is
    // replaced by the link.
    std::filesystem::remove_all(App(link.name));
    // A directory link is made even for a file target. On POSIX that is an ordinary symbolic link
    // to the file.
    std::filesystem::create_directory_symlink(sandbox / ("sentinel/" + std::string(link.target)), App(link.name));
  };

  // The "program" notes how it was started; the process the script waits
  // for is a child of the test.
  sandbox.WriteFile("app/velmora", "#!/bin/sh\necho \"$@\" > '" + (sandbox / "restarted") + "'\n");
  std::filesystem::permissions(App("velmora"), std::filesystem::perms::owner_all);
  platform::Process running;
  platform::ProcessOptions sleeper;
  sleeper.program = "sleep";
  sleeper.arguments = {"30"};
  ASSERT_TRUE(running.Start(sleeper));
  MakeUpdater(running.Pid());
  up->OnUpdateComplete = [](TAppUpdater&, bool& restart) { restart = true; };
  Serve("/Velmora/Updates.xml",
        Manifest("9.0", {{"readme.txt", "ApplicationFolder", "yes"}, {"plugin.so", "plugins", "no"}}));
  Serve("/Velmora/readme.txt", "new readme");
  Serve("/Velmora/plugin.so", "new plugin");

  if (link.when == PlantedLink::BeforeCheck) plant();
  up->CheckForUpdates();
  // The update goes on only when it was offered. When a link planted before the check stopped it,
  // no StartUpdate is made.
  if (statuses == std::vector<bool>{true}) {
    if (link.when == PlantedLink::BeforeUpdate) plant();
    up->StartUpdate();
    if (link.when == PlantedLink::BeforeScript) plant();
  }
  running.End(0);
  // The test waits for the script only when the updater asked the program to end, which is when
  // the script was started.
  if (up->EndProgramRequested()) {
    loop->ResetTerminated();
    ASSERT_TRUE(loop->RunUntil([&] { return !testsupport::Sandbox::Exists(App("velmora.sh")); }, 10000));
  }

  // Whatever the link pointed at, the sentinel folder must hold exactly what it held before: same
  // names, same contents, same links.
  EXPECT_EQ(Snapshot(sandbox / "sentinel"), before);
  EXPECT_TRUE(std::filesystem::is_symlink(App(link.name))) << "the link itself stays";
  EXPECT_EQ(testsupport::Sandbox::Exists(sandbox / "restarted"), link.restarts);
}

// The names "Case0" and on are built from the index, because test names may not contain the
// descriptions' spaces.
INSTANTIATE_TEST_SUITE_P(
    Links, AppUpdaterLinkTest,
    ::testing::Values(PlantedLink{"the manifest", "Updates.xml", "keep.txt", PlantedLink::BeforeCheck, false},
                      PlantedLink{"the log", "Updater.txt", "keep.txt", PlantedLink::BeforeCheck, true},
                      PlantedLink{"the updates folder", "Updates", "", PlantedLink::BeforeCheck, false},
                      PlantedLink{"the updates folder once downloaded", "Updates", "", PlantedLink::BeforeScript,
                                  true},
                      PlantedLink{"a destination", "plugins", "", PlantedLink::BeforeCheck, false},
                      PlantedLink{"a destination after the check", "plugins", "", PlantedLink::BeforeUpdate, true},
                      PlantedLink{"a destination before the script", "plugins", "", PlantedLink::BeforeScript, true},
                      PlantedLink{"a temporary name", ".readme.txt.update", "keep.txt", PlantedLink::BeforeCheck,
                                  true}),
    [](const ::testing::TestParamInfo<PlantedLink>& info) { return "Case" + std::to_string(info.index); });

TEST(AppUpdaterTextsTest, ErrorTextsLetterForLetter) {
  // No check is run, so a poll loop without Qt is enough to ask for the texts.
  auto loop = platform::CreatePollEventLoop();
  platform::RecordingDialogs dialogs;
  updater::TAppUpdaterSetup setup;
  setup.ExecutablePath = "/opt/velmora/velmora";
  TAppUpdater up(*loop, dialogs, setup);
  const std::vector<std::pair<TUpdateError, std::string>> cases = {
      {TUpdateError::ueCreateSubBackup, "An error ocurred while  trying to create the sub backup folder!"},
      {TUpdateError::ueFileCopyError, "An error ocurred while  trying to copy the file"},
      {TUpdateError::ueXmlError, "An error ocurred while  trying to parse the XML file!"},
      {TUpdateError::ueFileNotExist, "An error ocurred while  trying to locate the source folder!"},
      {TUpdateError::ueCreateFolder, "An error ocurred while  trying to create the folder!"},
      {TUpdateError::ueExit, "Aborted! (User request)."},
      {TUpdateError::ueUpdateVersion, "An error ocurred while  trying to locate the update version number!"},
      {TUpdateError::ueCurrentVersion, "An error ocurred while  trying to locate the current version number!"},
      {TUpdateError::ueDownloadInfo, "An error ocurred while  Ensure there is an active Internet connection!"},
      {TUpdateError::ueDownloadFiles, "An error ocurred while  downloading the updates!"},
      {TUpdateError::ueBusy, "Update procedure is running. Please wait"},
      {TUpdateError::ueDelete, "An error ocurred while  trying to delete the file !"},
      {TUpdateError::ueError, "Updates checking was canceled (An error has been found)."},
      {TUpdateError::ueMatch,
       "Security Alert!! \n\rAn error ocurred while trying to match the application details with the remote web site "
       "details!"},
  };
  for (const auto& [code, text] : cases) EXPECT_EQ(up.ErrorText(code), text);
  EXPECT_EQ(up.UpdateSuccessText(updater::TUpdateSuccess::usUpdateNotNeeded), "Your application is up to date.");
  EXPECT_EQ(up.UpdateSuccessText(updater::TUpdateSuccess::usChecking), "Checking for the latest release");
  // The available-update text ends with the file name of ExecutablePath, here "velmora".
  EXPECT_EQ(up.UpdateSuccessText(updater::TUpdateSuccess::usUpdateNeeded), "A new update is available for: velmora");
}

}  // namespace
