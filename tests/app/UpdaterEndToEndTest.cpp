// The start-up update check of the real program against the local test
// server: a program that is up to date goes on to start; one that finds an
// update installs it on "Update Now", ends, and is started again with "/r" by
// its restart script, which then removes the updates folder and itself.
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
  ASSERT_TRUE(loop->RunUntil([&] { return Log() == "listening\n" || program.Exited(); }, 20000)) << program.Err();
  ASSERT_FALSE(program.Exited()) << program.Err();
  EXPECT_EQ(server.RequestCount(), 1u);
  EXPECT_FALSE(testsupport::Sandbox::Exists(sandbox / "Updates.xml"));
  EXPECT_FALSE(testsupport::Sandbox::Exists(sandbox / "Updater.txt"));
  program.Signal(SIGTERM);
  EXPECT_TRUE(program.Wait(5000));
}

TEST_F(UpdaterEndToEndTest, UpdateNowReplacesTheFileAndRestartsWithR) {
  // A copy of the built program in a folder of its own, which is its
  // program folder.
  const std::string folder = sandbox / "Velmora/";
  std::filesystem::create_directories(folder);
  copy = folder + "velmora";
  std::filesystem::copy_file(VELMORA_PROGRAM, copy);
  sandbox.WriteFile("Velmora/readme.txt", "old readme");
  files["/Velmora/Updates.xml"] =
      Manifest("9.0", "  <File Name=\"readme.txt\" Destination=\"ApplicationFolder\" Terminate=\"yes\"/>\n");
  files["/Velmora/readme.txt"] = "new readme";
  environment.push_back("VELMORA_UPDATER_PRESS=buUpdateNow");

  ChildProgram program({copy, {}, environment, sandbox.Path()});
  ASSERT_TRUE(program.Started());
  // The first run downloads, writes and starts the script, and ends.
  ASSERT_TRUE(program.Wait(20000)) << program.Err();
  EXPECT_EQ(program.ExitCode(), 0) << program.Err();
  EXPECT_EQ(Log(), "") << "the first run must end before it listens";

  // The script waits for it, replaces the file and starts the program with "/r".
  std::vector<std::pair<pid_t, std::vector<std::string>>> restarted;
  ASSERT_TRUE(loop->RunUntil(
      [&] {
        restarted = ProcessesOf(copy);
        return !restarted.empty() && Log() == "listening\n";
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

}  // namespace
