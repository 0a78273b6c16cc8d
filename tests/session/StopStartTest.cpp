// Stop and Start, and failures whose retries were spent: nothing the
// session had is lost, and what was on disk is continued, not fetched again.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <set>

#include "base/ErrorLog.h"
#include "session/DownloadSession.h"
#include "support/QueueEntries.h"
#include "support/PatternBytes.h"
#include "support/RangedFile.h"
#include "support/ServerTest.h"

namespace {

using testsupport::RangedFile;
using testsupport::RecordedRequest;

class KeepAll final : public scan::DownloadPrompt {
 public:
  void ShowDownloadPrompt(std::vector<std::string>&) override {}
};

using testsupport::PatternBytes;

class StopStartTest : public testsupport::ServerTest {
 protected:
  void SetUp() override {
    options.OutputDir = sandbox.Path();
    options.ActiveList = ".bin";
    options.MaxThreads = 3;
    for (int i = 0; i < 5; ++i) files["/f" + std::to_string(i) + ".bin"] = PatternBytes(1 << 20, i);
    server.SetHandler([this](const RecordedRequest& r) {
      const auto found = files.find(r.Target());
      if (found == files.end() || (failing && r.Target() == "/f4.bin"))
        return testsupport::Reply::Response("HTTP/1.0 503 Service Unavailable", {"Content-Length: 0"}, "");
      RangedFile file{found->second, "\"" + r.Target() + "\"", "", true};
      if (slow) file.pieceSize = 64 * 1024, file.pieceDelayMs = 20;
      return file.Answer(r, &bytesSent);
    });
  }
  void Make() {
    session::TSessionSetup setup{log, prompt};
    setup.timeouts.RetryWaits.BaseMs = 5;
    session = std::make_unique<session::TDownloadSession>(*loop, options, setup);
    for (int i = 0; i < 5; ++i) {
      const std::string name = "f" + std::to_string(i) + ".bin";
      session->AddEntry(testsupport::Request(name + "," + server.Url("/" + name)));
    }
  }
  std::string Site() const { return SiteFolder(); }
  std::uintmax_t SizeOf(const std::string& path) const {
    std::error_code e;
    const auto size = std::filesystem::file_size(path, e);
    return e ? 0 : size;
  }
  // Every file of the site folder, by name.
  std::set<std::string> Names() const {
    std::set<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(Site())) names.insert(e.path().filename());
    return names;
  }
  std::set<std::string> AllFive() const {
    return {"f0.bin", "f1.bin", "f2.bin", "f3.bin", "f4.bin"};
  }

  settings::TApplicationOptions options;
  base::ErrorLog log;
  KeepAll prompt;
  std::map<std::string, std::string> files;
  std::atomic<bool> slow{true};
  std::atomic<bool> failing{false};
  std::atomic<std::size_t> bytesSent{0};
  std::unique_ptr<session::TDownloadSession> session;
};

TEST_F(StopStartTest, StopKeepsTheTransfersAndStartContinuesThem) {
  Make();
  session->Start();
  // Each of the three slots has part of its file on disk.
  ASSERT_TRUE(loop->RunUntil(
      [&] {
        for (int i = 0; i < 3; ++i)
          if (SizeOf(Site() + "f" + std::to_string(i) + ".bin.$$$") < 128 * 1024) return false;
        return true;
      },
      10000));
  session->Stop();
  // Back at the queue's front, in slot order, with what they recorded.
  ASSERT_EQ(session->Queue().size(), 5u);
  std::uintmax_t onDisk = 0;
  for (int i = 0; i < 5; ++i) {
    const base::TQueueEntry& entry = session->Queue()[static_cast<std::size_t>(i)];
    EXPECT_EQ(entry.Name, "f" + std::to_string(i) + ".bin");
    if (i >= 3) continue;
    EXPECT_EQ(entry.Resume.TempPath, Site() + entry.Name + ".$$$");
    EXPECT_EQ(entry.Resume.EntityTag, "\"/" + entry.Name + "\"");
    EXPECT_EQ(entry.Resume.TotalLength, 1 << 20);
    onDisk += SizeOf(entry.Resume.TempPath);
  }
  slow = false;
  bytesSent = 0;
  session->Start();
  ASSERT_TRUE(loop->RunUntil([&] { return session->IsIdle(); }, 10000));
  EXPECT_EQ(Names(), AllFive());  // no numbered copies, no ".$$$" left
  for (int i = 0; i < 5; ++i) {
    const std::string name = "f" + std::to_string(i) + ".bin";
    EXPECT_TRUE(testsupport::Sandbox::ReadFile(Site() + name) == files["/" + name]) << name;
  }
  // Only what was missing came again.
  EXPECT_EQ(bytesSent.load(), 5u * (1 << 20) - onDisk);
}

TEST_F(StopStartTest, AnEntryWhoseRetriesAreSpentIsKeptAndStartTriesItAgain) {
  options.Retries = 1;
  slow = false;
  failing = true;
  Make();
  session->Start();
  ASSERT_TRUE(loop->RunUntil([&] { return session->IsIdle(); }, 10000));
  ASSERT_EQ(session->FailedEntries().size(), 1u);
  EXPECT_EQ(session->FailedEntries().front().Name, "f4.bin");
  const auto unfinished = session->UnfinishedEntries();
  ASSERT_EQ(unfinished.size(), 1u);
  EXPECT_EQ(unfinished.front().Name, "f4.bin");
  // The server is back; Start queues the kept entry again.
  failing = false;
  session->Stop();
  session->Start();
  ASSERT_TRUE(loop->RunUntil([&] { return session->IsIdle(); }, 10000));
  EXPECT_TRUE(session->FailedEntries().empty());
  EXPECT_EQ(Names(), AllFive());
  EXPECT_TRUE(testsupport::Sandbox::ReadFile(Site() + "f4.bin") == files["/f4.bin"]);
}

// A file that cannot be made (the site folder's place is taken by a file,
// as a drive not yet mounted would leave it) fails on our side: the entries
// are kept, not dropped, and Start tries them again once it can.
TEST_F(StopStartTest, EntriesWhoseFilesCannotBeMadeAreKept) {
  slow = false;
  sandbox.WriteFile("127.0.0.1_" + std::to_string(server.Port()), "in the folder's way");
  Make();
  session->Start();
  ASSERT_TRUE(loop->RunUntil([&] { return session->IsIdle(); }, 10000));
  EXPECT_EQ(session->FailedEntries().size(), 5u);
  EXPECT_EQ(session->UnfinishedEntries().size(), 5u);
  std::filesystem::remove(sandbox / ("127.0.0.1_" + std::to_string(server.Port())));
  session->Stop();
  session->Start();
  ASSERT_TRUE(loop->RunUntil([&] { return session->IsIdle(); }, 10000));
  EXPECT_TRUE(session->FailedEntries().empty());
  EXPECT_EQ(Names(), AllFive());
}

}  // namespace
