// The real program loses no work: started on a kept queue of 20 files that a
// slow server sends, it is killed (SIGKILL) or told to quit (SIGTERM) half-way;
// started again, it shows the same unfinished entries and ends with every
// file byte-identical, no numbered copies and no ".$$$" left. After a quit,
// what was on disk is continued rather than fetched again.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "session/QueueFile.h"
#include "support/ChildProgram.h"
#include "support/PatternBytes.h"
#include "support/RangedFile.h"
#include "support/Sandbox.h"
#include "support/TestHttpServer.h"

namespace {

using testsupport::ChildProgram;
using testsupport::RecordedRequest;
using testsupport::Sandbox;

constexpr int kFiles = 20;
constexpr std::size_t kFileSize = 8u << 20;

using testsupport::PatternBytes;

std::string Name(int i) { return "clip" + std::to_string(i) + ".bin"; }

// Waits, in a bounded loop, for `done`.
template <typename Done>
bool WaitFor(Done done, int limitMs) {
  for (int waited = 0; waited < limitMs; waited += 10) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return done();
}

class NothingLostTest : public testsupport::SandboxedTest, public ::testing::WithParamInterface<int> {
 protected:
  void SetUp() override {
    for (int i = 0; i < kFiles; ++i) bodies[Name(i)] = PatternBytes(kFileSize, i);
    server.SetHandler([this](const RecordedRequest& r) {
      const auto found = bodies.find(r.Target().substr(1));
      if (found == bodies.end()) return testsupport::Reply::Response("HTTP/1.0 404 Not Found", {}, "");
      // 8 MiB in 256 KiB pieces, 20 ms apart: over half a second a file, so
      // that a transfer is written to the kept queue (at most every 300 ms)
      // before it can finish.
      testsupport::RangedFile file{found->second, "\"" + found->first + "\"", "", true, 256 * 1024, 20};
      return file.Answer(r, &bytesSent);
    });
    out = sandbox / "out/";
    site = out + "127.0.0.1_" + std::to_string(server.Port()) + "/";
    runtime = sandbox / "run";
    ASSERT_EQ(::mkdir(runtime.c_str(), 0700), 0);
    sandbox.WriteFile("home/settings.ini", "[APPLICATION OPTIONS]\nOutputDir=" + out +
                                               "\nMaxThreads=5\nActiveList=.bin\nCheckForUpdates=0\n");
    sandbox.WriteFile("out/.keep", "");
    // The queue a run left: twenty links, the downloader running.
    session::TKeptQueue kept;
    kept.Running = true;
    for (int i = 0; i < kFiles; ++i)
      kept.Entries.push_back(base::TQueueEntry{Name(i), server.Url("/" + Name(i)), base::TEntryOrigin::PageLink, {}});
    sandbox.WriteFile("home/DownloadQueue.txt", session::QueueFileText(kept));
    environment = {"XDG_RUNTIME_DIR=" + runtime, "VELMORA_HOME=" + (sandbox / "home"), "QT_QPA_PLATFORM=offscreen",
                   "VELMORA_SPLASH_MS=0", "HOME=" + (sandbox / "user"), "XDG_CONFIG_HOME=" + (sandbox / "user/.config"),
                   "QTWEBENGINE_DISABLE_SANDBOX=1"};
  }

  std::unique_ptr<ChildProgram> Start() {
    auto program = std::make_unique<ChildProgram>(testsupport::ChildOptions{VELMORA_PROGRAM, {"/r"}, environment});
    EXPECT_TRUE(program->Started());
    return program;
  }
  std::set<std::string> Names() const {
    std::set<std::string> names;
    std::error_code e;
    for (const auto& f : std::filesystem::directory_iterator(site, e)) names.insert(f.path().filename());
    return names;
  }
  int Finished() const {
    int n = 0;
    for (const std::string& name : Names()) n += name.size() < 4 || name.substr(name.size() - 4) != ".$$$";
    return n;
  }
  bool SomePartial() const {
    for (const std::string& name : Names()) {
      struct stat st {};
      if (name.size() > 4 && name.substr(name.size() - 4) == ".$$$" && ::stat((site + name).c_str(), &st) == 0 &&
          st.st_size > 0)
        return true;
    }
    return false;
  }
  session::TQueueFileRead Kept() const {
    return session::ReadQueueFile(Sandbox::ReadFile(sandbox / "home/DownloadQueue.txt"));
  }

  testsupport::TestHttpServer server;
  std::map<std::string, std::string> bodies;
  std::atomic<std::size_t> bytesSent{0};
  std::string out, site, runtime;
  std::vector<std::string> environment;
};

TEST_P(NothingLostTest, KilledOrQuitHalfWayAndStartedAgainEveryFileEndsWhole) {
  const int signal = GetParam();
  {
    auto program = Start();
    ASSERT_TRUE(WaitFor([&] { return Finished() >= 4 && SomePartial(); }, 60000)) << program->Err();
    program->Signal(signal);
    ASSERT_TRUE(program->Wait(20000));
  }
  // The kept queue holds every entry not finished, none that is.
  const session::TQueueFileRead kept = Kept();
  EXPECT_FALSE(kept.Damaged) << kept.Problem;
  const std::set<std::string> names = Names();
  std::set<std::string> finished, unfinished, kept_;
  for (int i = 0; i < kFiles; ++i) (names.count(Name(i)) ? finished : unfinished).insert(Name(i));
  for (const base::TQueueEntry& entry : kept.Queue.Entries) kept_.insert(entry.Name);
  ASSERT_FALSE(finished.empty());
  ASSERT_FALSE(unfinished.empty());
  if (signal == SIGTERM) {
    // A quit writes the queue as it ends: exactly the unfinished entries,
    // the downloader running, each partial file recorded with its entry.
    EXPECT_EQ(kept_, unfinished);
    EXPECT_TRUE(kept.Queue.Running);
  } else {
    // A kill leaves the last write, a moment older: it may still name an
    // entry that finished since, but never lacks one that did not.
    for (const std::string& name : unfinished) EXPECT_TRUE(kept_.count(name)) << name;
  }
  std::size_t onDisk = 0;
  for (const base::TQueueEntry& entry : kept.Queue.Entries) {
    struct stat st {};
    if (!entry.Resume.TempPath.empty() && ::stat(entry.Resume.TempPath.c_str(), &st) == 0)
      onDisk += static_cast<std::size_t>(st.st_size);
  }
  if (signal == SIGTERM) {
    EXPECT_GT(onDisk, 0u);
  }

  bytesSent = 0;
  {
    auto program = Start();
    ASSERT_TRUE(WaitFor([&] { return Finished() == kFiles && !SomePartial(); }, 60000)) << program->Err();
    ASSERT_TRUE(WaitFor([&] { return Kept().Queue.Entries.empty(); }, 5000));
    program->Signal(SIGTERM);
    ASSERT_TRUE(program->Wait(20000));
    EXPECT_EQ(program->ExitCode(), 0) << program->Err();
  }
  std::set<std::string> expected;
  for (int i = 0; i < kFiles; ++i) expected.insert(Name(i));
  EXPECT_EQ(Names(), expected);  // no numbered copies, no ".$$$"
  for (int i = 0; i < kFiles; ++i) EXPECT_TRUE(Sandbox::ReadFile(site + Name(i)) == bodies[Name(i)]) << Name(i);
  // After a quit only what was missing came again.
  if (signal == SIGTERM) {
    EXPECT_EQ(bytesSent.load(), unfinished.size() * kFileSize - onDisk);
  }
}

INSTANTIATE_TEST_SUITE_P(Endings, NothingLostTest, ::testing::Values(SIGKILL, SIGTERM),
                         [](const ::testing::TestParamInfo<int>& info) {
                           return info.param == SIGKILL ? std::string("Killed") : std::string("Quit");
                         });

}  // namespace
