// The start-up update check of the real program against the local test
// server. The check runs once the program has started (it listens before the
// check is done): a program that is up to date runs on; one that finds an
// update installs it on "Update Now", ends, and is started again with "/r" by
// its restart script, which then removes the updates folder and itself; one
// whose server fails says so in its error log only; one whose settings turn
// the check off asks nothing.
#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "support/ChildProgram.h"
#include "support/ServerTest.h"

namespace {

using testsupport::ChildProgram;

std::string Manifest(const std::string& version, const std::string& files) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Updates>\n <Details>\n"
         "  <ApplicationName>Velmora</ApplicationName>\n  <Author>Orlendt</Author>\n  <Company>Orlendt</Company>\n"
         "  <Version>" + version + "</Version>\n </Details>\n <ChangeLog>\n  <Info Text=\"A new readme\"/>\n"
         " </ChangeLog>\n <Instructions>\n" + files + " </Instructions>\n</Updates>\n";
}

// The processes running `program`, with their arguments.
std::vector<std::pair<pid_t, std::vector<std::string>>> ProcessesOf(const std::string& program) {
  std::vector<std::pair<pid_t, std::vector<std::string>>> found;
  DIR* proc = ::opendir("/proc");
  if (!proc) return found;
  while (dirent* entry = ::readdir(proc)) {
    const pid_t pid = static_cast<pid_t>(std::atoi(entry->d_name));
    if (pid <= 0) continue;
    std::error_code ec;
    const auto exe = std::filesystem::read_symlink("/proc/" + std::string(entry->d_name) + "/exe", ec);
    if (ec || exe.string() != program) continue;
    const std::string cmdline = testsupport::Sandbox::ReadFile("/proc/" + std::string(entry->d_name) + "/cmdline");
    std::vector<std::string> args;
    std::size_t start = 0;
    while (start < cmdline.size()) {
      const std::size_t nul = cmdline.find('\0', start);
      args.push_back(cmdline.substr(start, nul - start));
      start = nul == std::string::npos ? cmdline.size() : nul + 1;
    }
    found.emplace_back(pid, args);
  }
  ::closedir(proc);
  return found;
}

class UpdaterEndToEndTest : public testsupport::ServerTest {
 protected:
  void SetUp() override {
    runtime = sandbox / "run";
    ASSERT_EQ(::mkdir(runtime.c_str(), 0700), 0);
    log = sandbox / "forward.log";
    // A home of its own: a first run makes its download folder there.
    environment = {"XDG_RUNTIME_DIR=" + runtime, "VELMORA_FORWARD_LOG=" + log, "QT_QPA_PLATFORM=offscreen",
                   "VELMORA_SPLASH_MS=0", "VELMORA_UPDATE_URL=" + server.Url("/Velmora/"),
                   "HOME=" + (sandbox / "user"), "XDG_CONFIG_HOME=" + (sandbox / "user/.config")};
    server.ServeFiles(files);
  }
  void TearDown() override {
    // Whatever the test left running from the sandbox goes with it.
    for (const auto& [pid, args] : ProcessesOf(copy)) ::kill(pid, SIGKILL);
    ServerTest::TearDown();
  }
  std::string Log() const { return testsupport::Sandbox::ReadFile(log); }
  // A copy of the built program in "Velmora/" of the sandbox, its program
  // folder, with an old "readme.txt" beside it; returns that folder.
  std::string CopyOfTheProgram() {
    const std::string folder = sandbox / "Velmora/";
    std::filesystem::create_directories(folder);
    copy = folder + "velmora";
    std::filesystem::copy_file(VELMORA_PROGRAM, copy);
    sandbox.WriteFile("Velmora/readme.txt", "old readme");
    return folder;
  }
  // Runs the loop until the program has listened, started its check, and its
  // "Updater.txt" in `folder` holds `line`; or until it ended.
  bool CheckEndsWithLine(ChildProgram& program, const std::string& folder, const std::string& line) {
    return loop->RunUntil(
        [&] {
          return (Log() == "listening\nupdate-check:started\n" &&
                  testsupport::Sandbox::ReadFile(folder + "Updater.txt").find(line) != std::string::npos) ||
                 program.Exited();
        },
        20000);
  }

  std::string runtime, log, copy = "/nonexistent";
  std::vector<std::string> environment;
  std::map<std::string, std::string> files;
};

TEST_F(UpdaterEndToEndTest, UpToDateTheProgramGoesOnToStart) {
  files["/Velmora/Updates.xml"] =
      Manifest("3.8.0.0", "  <File Name=\"readme.txt\" Destination=\"ApplicationFolder\" Terminate=\"yes\"/>\n");
  environment.push_back("VELMORA_HOME=" + sandbox.Path());
  ChildProgram program({VELMORA_PROGRAM, {}, environment});
  ASSERT_TRUE(program.Started());
  // The check's log exists from its start until it has finished.
  ASSERT_TRUE(loop->RunUntil(
      [&] {
        return (Log() == "listening\nupdate-check:started\n" && server.RequestCount() == 1 &&
                !testsupport::Sandbox::Exists(sandbox / "Updater.txt")) ||
               program.Exited();
      },
      20000))
      << program.Err();
  ASSERT_FALSE(program.Exited()) << program.Err();
  EXPECT_FALSE(testsupport::Sandbox::Exists(sandbox / "Updates.xml"));
  program.Signal(SIGTERM);
  EXPECT_TRUE(program.Wait(5000));
  EXPECT_EQ(server.RequestCount(), 1u);
}

// An unwilling server: the program runs on and asks nothing (a box would
// come before it listens, and hold it), and keeps no manifest.
TEST_F(UpdaterEndToEndTest, AFailingServerIsNoBoxAndLeavesNoManifest) {
  environment.push_back("VELMORA_HOME=" + sandbox.Path());
  ChildProgram program({VELMORA_PROGRAM, {}, environment});  // Updates.xml is a 404
  ASSERT_TRUE(program.Started());
  ASSERT_TRUE(CheckEndsWithLine(program, sandbox.Path(), "Ensure there is an active Internet connection!"))
      << program.Err();
  ASSERT_FALSE(program.Exited()) << program.Err();
  program.Signal(SIGTERM);
  EXPECT_TRUE(program.Wait(5000));
  EXPECT_EQ(program.ExitCode(), 0);
  EXPECT_EQ(server.RequestCount(), 1u);
  EXPECT_FALSE(testsupport::Sandbox::Exists(sandbox / "Updates.xml"));
}

// CheckForUpdates=0, here from a system-wide default, asks the server nothing.
TEST_F(UpdaterEndToEndTest, TheCheckTurnedOffAsksNothing) {
  sandbox.WriteFile("xdg/velmora/settings.ini", "[APPLICATION OPTIONS]\nCheckForUpdates=0\n");
  files["/Velmora/Updates.xml"] =
      Manifest("9.0", "  <File Name=\"readme.txt\" Destination=\"ApplicationFolder\" Terminate=\"yes\"/>\n");
  server.ServeFiles(files);
  environment.push_back("VELMORA_HOME=" + sandbox.Path());
  environment.push_back("XDG_CONFIG_DIRS=" + (sandbox / "xdg"));
  ChildProgram program({VELMORA_PROGRAM, {}, environment});
  ASSERT_TRUE(program.Started());
  ASSERT_TRUE(loop->RunUntil([&] { return Log() == "listening\nupdate-check:off\n" || program.Exited(); }, 20000))
      << program.Err();
  ASSERT_FALSE(program.Exited()) << program.Err();
  program.Signal(SIGTERM);
  EXPECT_TRUE(program.Wait(5000));
  EXPECT_EQ(server.RequestCount(), 0u);
  EXPECT_FALSE(testsupport::Sandbox::Exists(sandbox / "Updater.txt"));
}

TEST_F(UpdaterEndToEndTest, UpdateNowReplacesTheFileAndRestartsWithR) {
  // A copy of the built program in a folder of its own, which is its
  // program folder.
  const std::string folder = CopyOfTheProgram();
  files["/Velmora/Updates.xml"] =
      Manifest("9.0", "  <File Name=\"readme.txt\" Destination=\"ApplicationFolder\" Terminate=\"yes\"/>\n");
  files["/Velmora/readme.txt"] = "new readme";
  environment.push_back("VELMORA_UPDATER_PRESS=buUpdateNow");

  ChildProgram program({copy, {}, environment, sandbox.Path()});
  ASSERT_TRUE(program.Started());
  // The first run starts, then downloads, writes and starts the script, and
  // ends.
  ASSERT_TRUE(program.Wait(20000)) << program.Err();
  EXPECT_EQ(program.ExitCode(), 0) << program.Err();
  EXPECT_EQ(Log(), "listening\nupdate-check:started\n") << "the first run starts before it checks";

  // The script waits for it, replaces the file and starts the program with "/r".
  std::vector<std::pair<pid_t, std::vector<std::string>>> restarted;
  ASSERT_TRUE(loop->RunUntil(
      [&] {
        restarted = ProcessesOf(copy);
        return !restarted.empty() && Log() == "listening\nupdate-check:started\nlistening\n";
      },
      20000))
      << "the program was not started again; stderr of the first run: " << program.Err();
  ASSERT_EQ(restarted.size(), 1u);
  EXPECT_EQ(restarted[0].second, (std::vector<std::string>{copy, "/r"}));
  EXPECT_EQ(testsupport::Sandbox::ReadFile(folder + "readme.txt"), "new readme");
  EXPECT_TRUE(testsupport::Sandbox::Exists(folder + "velmora.sh"));  // waiting for the program

  // Once the restarted program ends, the script removes the updates folder
  // and itself.
  ::kill(restarted[0].first, SIGTERM);
  ASSERT_TRUE(loop->RunUntil(
      [&] {
        return !testsupport::Sandbox::Exists(folder + "velmora.sh") && !testsupport::Sandbox::Exists(folder + "Updates");
      },
      20000));
  EXPECT_TRUE(ProcessesOf(copy).empty());
  EXPECT_FALSE(testsupport::Sandbox::Exists(folder + "Updates.xml"));
  EXPECT_EQ(server.RequestCount(), 2u);
}

TEST_F(UpdaterEndToEndTest, AnUpdateLeadingOutsideTheFolderIsRefusedAndTheProgramStarts) {
  // A copy of the program in a folder of its own, whose "docs" is a link to
  // a sentinel folder beside it, and a manifest that installs through it.
  const std::string folder = CopyOfTheProgram();
  sandbox.WriteFile("sentinel/readme.txt", "sentinel readme");
  sandbox.WriteFile("sentinel/keep/notes.txt", "sentinel notes");
  std::filesystem::create_directory_symlink(sandbox / "sentinel", folder + "docs");
  files["/Velmora/Updates.xml"] =
      Manifest("9.0", "  <File Name=\"readme.txt\" Destination=\"ApplicationFolder\" Terminate=\"yes\"/>\n"
                      "  <File Name=\"readme.txt\" Destination=\"docs\" Terminate=\"no\"/>\n");
  files["/Velmora/readme.txt"] = "new readme";
  environment.push_back("VELMORA_UPDATER_PRESS=buClose");

  ChildProgram program({copy, {}, environment, sandbox.Path()});
  ASSERT_TRUE(program.Started());
  // "Close" is the one button offered; the program runs on.
  ASSERT_TRUE(CheckEndsWithLine(program, folder, "The destination lies outside the program's folder")) << program.Err();
  ASSERT_FALSE(program.Exited()) << program.Err();
  program.Signal(SIGTERM);
  EXPECT_TRUE(program.Wait(5000));

  EXPECT_EQ(server.RequestCount(), 1u) << "only the manifest is fetched";
  std::map<std::string, std::string> sentinel;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(sandbox / "sentinel"))
    sentinel[std::filesystem::relative(entry.path(), sandbox / "sentinel").string()] =
        entry.is_directory() ? "/" : testsupport::Sandbox::ReadFile(entry.path().string());
  EXPECT_EQ(sentinel, (std::map<std::string, std::string>{
                          {"keep", "/"}, {"keep/notes.txt", "sentinel notes"}, {"readme.txt", "sentinel readme"}}));
  EXPECT_EQ(testsupport::Sandbox::ReadFile(folder + "readme.txt"), "old readme");
  EXPECT_FALSE(testsupport::Sandbox::Exists(folder + "velmora.sh"));
  EXPECT_FALSE(testsupport::Sandbox::Exists(folder + "Updates"));
  EXPECT_NE(testsupport::Sandbox::ReadFile(folder + "Updater.txt")
                .find("The destination lies outside the program's folder: docs/readme.txt"),
            std::string::npos);
}

}  // namespace
