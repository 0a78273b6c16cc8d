// Real `velmora` processes in a private runtime folder: the first holds the
// lock and listens, later ones hand their arguments over and end. The
// windows are watched from outside on a private X server.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "platform/EventLoop.h"
#include "platform/FileSystem.h"
#include "platform/ProfileFile.h"
#include "session/QueueFile.h"
#include "settings/SettingsStore.h"
#include "support/ChildProgram.h"
#include "support/FreeDisplay.h"
#include "app/XWindows.h"
#include "support/Sandbox.h"

namespace {

using testsupport::ChildProgram;

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The log's lines that start with `prefix` (true) or that do not (false).
std::vector<std::string> LinesStarting(const std::string& text, const std::string& prefix, bool with) {
  std::vector<std::string> lines;
  for (const std::string& line : Lines(text))
    if ((line.rfind(prefix, 0) == 0) == with) lines.push_back(line);
  return lines;
}

// The playbacks started come when the loop gets to them, so their place
// among the hand-over's lines is not fixed: they are checked on their own.
std::vector<std::string> WithoutPlaybacks(const std::string& text) { return LinesStarting(text, "playing:", false); }
std::vector<std::string> Playbacks(const std::string& text) { return LinesStarting(text, "playing:", true); }

class VelmoraProgramTest : public testsupport::SandboxedTest {
 protected:
  void SetUp() override {
    runtime = sandbox / "run";
    ASSERT_EQ(::mkdir(runtime.c_str(), 0700), 0);
    log = sandbox / "forward.log";
    // Offscreen: these tests watch the hand-over, not the windows; the splash
    // closes at once.
    // A home of its own: a first run makes its download folder there.
    environment = {"XDG_RUNTIME_DIR=" + runtime, "VELMORA_FORWARD_LOG=" + log, "VELMORA_HOME=" + sandbox.Path(),
                   "QT_QPA_PLATFORM=offscreen", "VELMORA_SPLASH_MS=0", "HOME=" + (sandbox / "user"),
                   "XDG_CONFIG_HOME=" + (sandbox / "user/.config")};
    loop = platform::CreatePollEventLoop();

    // "/r": these tests are about the hand-over, not the update check.
    first = std::make_unique<ChildProgram>(testsupport::ChildOptions{VELMORA_PROGRAM, {"/r"}, environment});
    ASSERT_TRUE(first->Started());
    ASSERT_TRUE(loop->RunUntil([&] { return Log() == "listening\n" || first->Exited(); }, 10000))
        << "the first instance did not start listening";
    ASSERT_FALSE(first->Exited()) << "the first instance ended with " << first->ExitCode();
  }
  void TearDown() override {
    if (!first) return;
    first->Signal(SIGTERM);
    EXPECT_TRUE(first->Wait(5000));
    EXPECT_EQ(first->ExitCode(), 0) << "SIGTERM should end the first instance cleanly; it ended by signal " << first->TermSignal()
                                  << "; its stderr:\n"
                                  << first->Err();
  }

  std::string Log() const { return testsupport::Sandbox::ReadFile(log); }
  std::vector<std::string> Received() const {
    std::vector<std::string> received;
    for (const std::string& line : Lines(Log()))
      if (line.rfind("received:", 0) == 0) received.push_back(line.substr(9));
    return received;
  }

  // Starts a second instance and waits for it to end; returns its exit code.
  int RunSecond(const std::vector<std::string>& arguments, const std::string& folder = {}) {
    ChildProgram second({VELMORA_PROGRAM, arguments, environment, folder});
    EXPECT_TRUE(second.Started());
    EXPECT_TRUE(second.Wait(1000)) << "the second instance did not end";
    return second.ExitCode();
  }

  std::string runtime;
  std::string log;
  std::vector<std::string> environment;
  std::unique_ptr<platform::EventLoop> loop;
  std::unique_ptr<ChildProgram> first;
};

TEST_F(VelmoraProgramTest, SecondInstanceHandsItsFilesOverInOrder) {
  const std::string a = sandbox / "One clip.mp3", b = sandbox / "two.AVI";
  EXPECT_EQ(RunSecond({a, b}), 0);
  EXPECT_EQ(Received(), (std::vector<std::string>{a, b}));
  // Both are media files, so both reached the playlist, in the same order.
  EXPECT_EQ(WithoutPlaybacks(Log()), (std::vector<std::string>{"listening", "received:" + a, "entry:" + a,
                                                               "received:" + b, "entry:" + b}));
  // They came as one burst: the first plays, and only it.
  ASSERT_TRUE(loop->RunUntil([&] { return !Playbacks(Log()).empty(); }, 10000)) << Log();
  EXPECT_EQ(Playbacks(Log()), std::vector<std::string>{"playing:" + a});
}

// The first run made its settings file: downloads go to a folder of their
// own in the desktop's download folder (the home's "Downloads" here, as no
// other is set), and the extension list in force is the one stored.
TEST_F(VelmoraProgramTest, AFirstRunDownloadsIntoTheDesktopsDownloadFolder) {
  platform::ProfileFile settings(sandbox / "settings.ini");
  EXPECT_EQ(settings.ReadString("APPLICATION OPTIONS", "OutputDir", ""), sandbox / "user/Downloads/Velmora/");
  EXPECT_TRUE(platform::FolderExists(sandbox / "user/Downloads/Velmora"));
  EXPECT_EQ(settings.ReadString("APPLICATION OPTIONS", "ActiveList", ""), settings::kFreshActiveList);
}

TEST_F(VelmoraProgramTest, OverlongArgumentArrivesEmptyAndIsIgnored) {
  EXPECT_EQ(RunSecond({"/media/" + std::string(289, 'x') + ".mp3"}), 0);  // 300 bytes
  EXPECT_EQ(Log(), "listening\nreceived:\n");
}

// A second start without files hands no argument over; it raises the
// running window instead.
TEST_F(VelmoraProgramTest, SecondInstanceWithoutArgumentsRaisesTheWindow) {
  EXPECT_EQ(RunSecond({}), 0);
  EXPECT_EQ(Log(), "listening\nwoken\n");
  // The first instance is unchanged and still receives later hand-overs.
  EXPECT_EQ(RunSecond({"/media/later.flv"}), 0);
  EXPECT_EQ(Received(), (std::vector<std::string>{"/media/later.flv"}));
}

TEST_F(VelmoraProgramTest, RelativePathsAreHandedOverAsAbsolutePaths) {
  sandbox.WriteFile("clips/Local.mp4", "x");
  EXPECT_EQ(RunSecond({"Local.mp4", "absent.mp3"}, sandbox / "clips"), 0);
  EXPECT_EQ(Received(), (std::vector<std::string>{sandbox / "clips/Local.mp4", "absent.mp3"}));
}

// A hundred second starts at once while the first instance cannot answer (it
// is stopped for a second): every one waits its turn, hands its file over and
// ends with 0; none is lost and none arrives twice.
TEST_F(VelmoraProgramTest, ABurstOfSecondStartsLosesNothing) {
  first->Signal(SIGSTOP);
  constexpr int kStarts = 100;
  std::vector<std::unique_ptr<ChildProgram>> starts;
  for (int i = 0; i < kStarts; ++i) {
    starts.push_back(std::make_unique<ChildProgram>(
        testsupport::ChildOptions{VELMORA_PROGRAM, {sandbox / ("burst" + std::to_string(i) + ".mp4")}, environment}));
    ASSERT_TRUE(starts.back()->Started());
  }
  loop->RunUntil([] { return false; }, 1000);
  first->Signal(SIGCONT);
  for (int i = 0; i < kStarts; ++i) {
    ChildProgram& start = *starts[static_cast<std::size_t>(i)];
    ASSERT_TRUE(start.Wait(20000)) << i;
    EXPECT_EQ(start.ExitCode(), 0) << i << ": " << start.Err();
  }
  std::vector<std::string> received = Received();
  std::sort(received.begin(), received.end());
  ASSERT_EQ(received.size(), static_cast<std::size_t>(kStarts));
  EXPECT_EQ(std::adjacent_find(received.begin(), received.end()), received.end()) << "one arrived twice";
  for (int i = 0; i < kStarts; ++i) {
    const std::string path = sandbox / ("burst" + std::to_string(i) + ".mp4");
    EXPECT_TRUE(std::binary_search(received.begin(), received.end(), path)) << path;
  }
}

TEST(VelmoraProgramAloneTest, SecondInstanceThatCannotHandOverSaysSoAndFails) {
  // The lock is held, as by a first instance still starting, but no channel
  // opens: after its patience the second start ends with status 1 and a line,
  // not as if its files had arrived, and never acts as a first instance.
  testsupport::Sandbox sandbox;
  const std::string runtime = sandbox / "run";
  ASSERT_EQ(::mkdir(runtime.c_str(), 0700), 0);
  const std::string lockPath = runtime + "/Velmora3MX.lock";
  int lockFd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(lockFd, 0);
  ASSERT_EQ(::flock(lockFd, LOCK_EX | LOCK_NB), 0);

  const std::string log = sandbox / "forward.log";
  ChildProgram second({VELMORA_PROGRAM,
                       {"/media/a.mp3"},
                       {"XDG_RUNTIME_DIR=" + runtime, "VELMORA_FORWARD_LOG=" + log, "VELMORA_FORWARD_RETRY_MS=200"}});
  ASSERT_TRUE(second.Started());
  EXPECT_TRUE(second.Wait(5000));
  EXPECT_EQ(second.ExitCode(), 1);
  EXPECT_EQ(second.Err(), "velmora: the running Velmora did not take the files it was given; try again\n");
  EXPECT_FALSE(testsupport::Sandbox::Exists(log)) << "the second instance must not act as a first one";
  ::close(lockFd);
}

}  // namespace

namespace {

// The real program on a private X server (Xvfb), watched from outside: the
// window that appears, a second start that shows nothing new, the close box
// that only hides, and SIGTERM that ends the program as the end of the
// session does.
class VelmoraOnXTest : public testsupport::SandboxedTest {
 protected:
  void SetUp() override {
    // A display number of our own.
    display = testsupport::FreeDisplay(90 + ::getpid() % 50, 400);
    ASSERT_FALSE(display.empty());
    xvfb = std::make_unique<ChildProgram>(
        testsupport::ChildOptions{"/usr/bin/Xvfb", {display, "-screen", "0", "1280x800x24", "-nolisten", "tcp"}});
    ASSERT_TRUE(xvfb->Started());
    loop = platform::CreatePollEventLoop();
    ASSERT_TRUE(loop->RunUntil([&] { return Connect(); }, 10000)) << "Xvfb did not start on " << display;

    runtime = sandbox / "run";
    ASSERT_EQ(::mkdir(runtime.c_str(), 0700), 0);
    log = sandbox / "forward.log";
    sandbox.WriteFile("home/settings.ini", "[APPLICATION OPTIONS]\nOutputDir=" + sandbox.Path() + "\n");
    environment = {"DISPLAY=" + display,         "QT_QPA_PLATFORM=xcb",
                   "XDG_RUNTIME_DIR=" + runtime, "VELMORA_FORWARD_LOG=" + log,
                   "VELMORA_HOME=" + (sandbox / "home"), "VELMORA_SPLASH_MS=300"};
  }
  void TearDown() override {
    program.reset();
    windows.reset();
    // Asked to end, the server removes its lock and socket; killed, it would
    // leave them behind.
    if (xvfb && !xvfb->Exited()) {
      xvfb->Signal(SIGTERM);
      xvfb->Wait(5000);
    }
    xvfb.reset();
  }
  bool Connect() {
    windows = std::make_unique<testsupport::XWindows>(display);
    return windows->Connected();
  }
  bool Shows(const std::string& title) {
    for (const std::string& t : windows->ShownTitles())
      if (t == title) return true;
    return false;
  }

  std::string display;
  std::string runtime;
  std::string log;
  std::vector<std::string> environment;
  std::unique_ptr<ChildProgram> xvfb;
  std::unique_ptr<testsupport::XWindows> windows;
  std::unique_ptr<platform::EventLoop> loop;
  std::unique_ptr<ChildProgram> program;
};

TEST_F(VelmoraOnXTest, TheWindowAppearsHandsOverAndEndsOnSigterm) {
  program = std::make_unique<ChildProgram>(testsupport::ChildOptions{VELMORA_PROGRAM, {"/r"}, environment});
  ASSERT_TRUE(program->Started());
  ASSERT_TRUE(loop->RunUntil([&] { return Shows("Velmora [Running]") || program->Exited(); }, 20000))
      << "no window titled \"Velmora [Running]\"; stderr: " << program->Err();
  ASSERT_FALSE(program->Exited()) << program->Err();
  // Started with "/r": no update check, so no updater window came first.
  EXPECT_FALSE(Shows("Update Checking ..."));
  ASSERT_TRUE(loop->RunUntil([&] { return testsupport::Sandbox::ReadFile(log).find("listening") == 0; }, 5000));
  const std::vector<std::string> before = windows->ShownTitles();

  // A second start with two media files hands them over and shows nothing.
  const std::string a = sandbox / "a.mp4", b = sandbox / "b.MP3";
  ChildProgram second({VELMORA_PROGRAM, {a, b}, environment});
  ASSERT_TRUE(second.Started());
  EXPECT_TRUE(second.Wait(1000)) << "the second start did not end within a second";
  EXPECT_EQ(second.ExitCode(), 0);
  EXPECT_EQ(WithoutPlaybacks(testsupport::Sandbox::ReadFile(log)),
            (std::vector<std::string>{"listening", "received:" + a, "entry:" + a, "received:" + b, "entry:" + b}));
  EXPECT_EQ(windows->ShownTitles(), before);

  // Later starts keep handing over while the program runs.
  const std::string c = sandbox / "c.flv";
  ChildProgram third({VELMORA_PROGRAM, {c}, environment});
  EXPECT_TRUE(third.Wait(1000));
  EXPECT_EQ(third.ExitCode(), 0);
  ASSERT_TRUE(loop->RunUntil(
      [&] { return testsupport::Sandbox::ReadFile(log).find("entry:" + c) != std::string::npos || program->Exited(); },
      5000));
  EXPECT_FALSE(program->Exited());

  program->Signal(SIGTERM);
  EXPECT_TRUE(program->Wait(5000));
  EXPECT_EQ(program->ExitCode(), 0) << program->Err();
}

// The queue kept in the program's folder, damaged in one entry: the program
// sets the file aside, says so in its error log, starts stopped as the last
// run ended with the entries still whole, and keeps those when it ends.
TEST_F(VelmoraOnXTest, TheKeptQueueComesBackAndADamagedOneIsSetAside) {
  const auto entry = [](const std::string& name) {
    return base::TQueueEntry{name, "http://127.0.0.1:9/" + name, base::TEntryOrigin::PageLink, {}};
  };
  const session::TKeptQueue kept{false, {entry("one.flv"), entry("two.flv"), entry("three.flv")}};
  std::string damaged = session::QueueFileText(kept);
  damaged[damaged.find("two.flv")] = 'T';
  sandbox.WriteFile("home/DownloadQueue.txt", damaged);

  program = std::make_unique<ChildProgram>(testsupport::ChildOptions{VELMORA_PROGRAM, {"/r"}, environment});
  ASSERT_TRUE(program->Started());
  ASSERT_TRUE(loop->RunUntil([&] { return Shows("Velmora [Stopped]") || program->Exited(); }, 20000))
      << "no window titled \"Velmora [Stopped]\"; stderr: " << program->Err();
  EXPECT_FALSE(Shows("Velmora [Running]"));
  program->Signal(SIGTERM);
  EXPECT_TRUE(program->Wait(5000));
  EXPECT_EQ(program->ExitCode(), 0) << program->Err();

  const session::TQueueFileRead read =
      session::ReadQueueFile(testsupport::Sandbox::ReadFile(sandbox / "home/DownloadQueue.txt"));
  EXPECT_FALSE(read.Damaged) << read.Problem;
  EXPECT_EQ(read.Queue, (session::TKeptQueue{false, {kept.Entries[0], kept.Entries[2]}}));
  EXPECT_EQ(testsupport::Sandbox::ReadFile(sandbox / "home/DownloadQueue.damaged.txt"), damaged);
  EXPECT_NE(testsupport::Sandbox::ReadFile(sandbox / "home/ErrorLog.txt").find(sandbox / "home/DownloadQueue.damaged.txt"),
            std::string::npos);
}

// Files named on the command line (the file manager's "Open with") reach
// the playlist and the first one plays.
TEST_F(VelmoraOnXTest, FilesNamedOnTheCommandLinePlayTheFirst) {
  const std::string a = sandbox / "first.mp4", b = sandbox / "second.mp3";
  program = std::make_unique<ChildProgram>(testsupport::ChildOptions{VELMORA_PROGRAM, {"/r", a, b}, environment});
  ASSERT_TRUE(program->Started());
  ASSERT_TRUE(loop->RunUntil(
      [&] { return !Playbacks(testsupport::Sandbox::ReadFile(log)).empty() || program->Exited(); }, 20000))
      << "nothing played; stderr: " << program->Err();
  const std::string text = testsupport::Sandbox::ReadFile(log);
  EXPECT_EQ(Playbacks(text), std::vector<std::string>{"playing:" + a});
  EXPECT_EQ(LinesStarting(text, "entry:", true), (std::vector<std::string>{"entry:" + a, "entry:" + b}));
  program->Signal(SIGTERM);
  EXPECT_TRUE(program->Wait(5000));
  EXPECT_EQ(program->ExitCode(), 0) << program->Err();
}

// Xvfb has no notification area: nothing could bring a hidden or minimised
// window back, nor reach the tray's "Quit", so the close box ends the program.
TEST_F(VelmoraOnXTest, WithoutATrayTheCloseBoxEndsTheProgram) {
  program = std::make_unique<ChildProgram>(testsupport::ChildOptions{VELMORA_PROGRAM, {"/r"}, environment});
  ASSERT_TRUE(program->Started());
  ASSERT_TRUE(loop->RunUntil([&] { return Shows("Velmora [Running]") || program->Exited(); }, 20000))
      << "no window titled \"Velmora [Running]\"; stderr: " << program->Err();
  ASSERT_TRUE(windows->RequestClose("Velmora [Running]"));
  EXPECT_TRUE(program->Wait(10000)) << "the close box did not end the program";
  EXPECT_EQ(program->ExitCode(), 0) << program->Err();
}

}  // namespace
