// The kept queue as the program meets it, in a real folder: what was not
// finished and whether the downloader ran outlive the session; a damaged
// file is set aside, never lost; a file that cannot be written is said once;
// an entry the user removes takes its partial ".$$$" file to the trash.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "base/ErrorLog.h"
#include "session/DownloadSession.h"
#include "session/QueueFile.h"
#include "support/PatternBytes.h"
#include "support/QueueEntries.h"
#include "support/RangedFile.h"
#include "support/ServerTest.h"

namespace {

using base::TQueueEntry;
using session::TKeptQueue;
using session::TQueueFileRead;
using testsupport::Reply;
using testsupport::Sandbox;

class KeepAll final : public scan::DownloadPrompt {
 public:
  void ShowDownloadPrompt(std::vector<std::string>&) override {}
};

// Counts the bodies that began.
class BodyCounter final : public session::TSessionObserver {
 public:
  void OnSlotStatus(int, download::TSlotStatus status, const TQueueEntry*) override {
    if (status == download::TSlotStatus::Transferring) ++began;
  }
  int began = 0;
};

class KeptQueueTest : public testsupport::ServerTest {
 protected:
  void SetUp() override {
    // Every body begins and then never ends: the transfers stay in their slots.
    server.SetHandler([](const testsupport::RecordedRequest&) {
      return Reply::Bytes("HTTP/1.0 200 OK\r\nContent-Length: 1000\r\n\r\nabc").Stall();
    });
    options.OutputDir = sandbox / "out/";
    options.ActiveList = ".flv";
    options.MaxThreads = 2;
    sandbox.WriteFile("out/.keep", "");
    const char* data = std::getenv("XDG_DATA_HOME");
    hadDataHome_ = data != nullptr;
    if (data) savedDataHome_ = data;
    ::setenv("XDG_DATA_HOME", (sandbox / "data").c_str(), 1);
  }
  void TearDown() override {
    session.reset();
    if (hadDataHome_)
      ::setenv("XDG_DATA_HOME", savedDataHome_.c_str(), 1);
    else
      ::unsetenv("XDG_DATA_HOME");
    ServerTest::TearDown();
  }

  void Make() {
    session::TSessionSetup setup{log, prompt};
    setup.keptQueuePath = keptPath;
    setup.keptQueueWriteIntervalMs = 5;
    session = std::make_unique<session::TDownloadSession>(*loop, options, setup);
    session->AddObserver(bodies);
  }
  TQueueFileRead Kept() const { return session::ReadQueueFile(Sandbox::ReadFile(keptPath)); }
  bool KeptIs(const TKeptQueue& queue) const {
    const TQueueFileRead read = Kept();
    return !read.Damaged && read.Queue == queue;
  }
  std::vector<TQueueEntry> Queued() const { return {session->Queue().begin(), session->Queue().end()}; }
  TQueueEntry Entry(const std::string& name) { return testsupport::Request(name + "," + server.Url("/" + name)); }
  // The log's lines that name `text`.
  int LinesNaming(const std::string& text) const {
    int count = 0;
    for (const std::string& line : log.Lines()) count += line.find(text) != std::string::npos;
    return count;
  }

  settings::TApplicationOptions options;
  base::ErrorLog log;
  KeepAll prompt;
  BodyCounter bodies;
  std::string keptPath = sandbox / "DownloadQueue.txt";
  std::unique_ptr<session::TDownloadSession> session;

 private:
  bool hadDataHome_ = false;
  std::string savedDataHome_;
};

TEST_F(KeptQueueTest, TheUnfinishedEntriesAndTheRunStateOutliveTheSession) {
  for (const bool running : {false, true}) {
    SCOPED_TRACE(running ? "running" : "stopped");
    sandbox.WriteFile(running ? "running/.keep" : "stopped/.keep", "");
    keptPath = sandbox / (running ? "running/DownloadQueue.txt" : "stopped/DownloadQueue.txt");
    const std::size_t requestsBefore = server.RequestCount();
    Make();
    EXPECT_FALSE(session->RestoredRunState());
    // Awkward names; the addresses are the server's.
    const TQueueEntry resumable{"résumé\\3.flv", server.Url("/3.flv"), base::TEntryOrigin::Direct,
                                {sandbox / "out/résumé.$$$", "\"e\\t\"", "Mon, 01 Jan 2024 00:00:00 GMT",
                                 123456789012}};
    for (const TQueueEntry& entry : {TQueueEntry{"one\ttab.flv", server.Url("/1.flv"), base::TEntryOrigin::PageLink, {}},
                                     TQueueEntry{"two\nlines.flv", server.Url("/2.flv"), base::TEntryOrigin::PageLink, {}},
                                     resumable})
      session->AddEntry(entry);
    if (running) {
      session->Start();
      ASSERT_TRUE(loop->RunUntil([&] { return bodies.began == 2; }, 5000));
    }
    // Written as things change, while the session runs.
    ASSERT_TRUE(loop->RunUntil([&] { return KeptIs({running, session->UnfinishedEntries()}); }, 5000));
    const std::vector<TQueueEntry> unfinished = session->UnfinishedEntries();
    ASSERT_EQ(unfinished.size(), 3u);
    EXPECT_EQ(unfinished.back(), resumable);

    session.reset();
    // Written before the transfers were stopped: they are there, and so is
    // the run state the user left.
    EXPECT_TRUE(KeptIs({running, unfinished}));

    bodies.began = 0;
    Make();
    EXPECT_EQ(session->RestoredRunState(), running);
    EXPECT_EQ(session->IsRunning(), running);
    EXPECT_EQ(Queued(), unfinished);
    EXPECT_TRUE(log.Lines().empty());
    if (running) {
      ASSERT_TRUE(loop->RunUntil([&] { return bodies.began == 2; }, 5000));
      EXPECT_EQ(server.RequestCount(), requestsBefore + 4);
    } else {
      loop->RunUntil([] { return false; }, 50);
      EXPECT_EQ(server.RequestCount(), requestsBefore);
      EXPECT_EQ(Queued(), unfinished);
    }
    session.reset();
    bodies.began = 0;
  }
}

// A killed run's last write may name as begun a transfer that finished
// afterwards: its file is there, its ".$$$" gone, and it is not queued again.
// An entry that had not begun is queued whatever files exist.
// A file fetched in parts is kept with its parts from the moment it is
// split, while it runs: a program killed then leaves a record that never
// takes the file's holes for bytes. The next session continues the parts.
TEST_F(KeptQueueTest, AFileInPartsIsKeptWithItsPartsWhileItRunsAndContinuedByTheNextSession) {
  const std::string body = testsupport::PatternBytes(3 * 1024 * 1024, 31);
  testsupport::RangedFile file{body, "\"k\"", "", true, 16 * 1024, 20};
  file.announceRanges = true;
  server.SetHandler([&](const testsupport::RecordedRequest& r) { return file.Answer(r); });
  options.ConnectionsPerFile = 4;
  options.SplitThresholdMB = 1;
  Make();
  session->AddEntry(Entry("parts.flv"));
  session->Start();
  ASSERT_TRUE(loop->RunUntil([&] { return bodies.began == 1; }, 10000));
  // No other change follows the body's beginning: the file written for it
  // already names the parts.
  ASSERT_TRUE(loop->RunUntil(
      [&] {
        const TQueueFileRead read = Kept();
        return !read.Damaged && read.Queue.Entries.size() == 1 && !read.Queue.Entries[0].Resume.Parts.empty();
      },
      5000));
  const base::TResumeState kept = Kept().Queue.Entries[0].Resume;
  EXPECT_EQ(kept.Parts.size(), 4u);
  EXPECT_EQ(kept.TotalLength, static_cast<std::int64_t>(body.size()));
  EXPECT_EQ(kept.EntityTag, "\"k\"");

  // The program goes; the next one runs the kept entry to its end.
  session.reset();
  file.pieceSize = 0;
  Make();
  ASSERT_TRUE(loop->RunUntil([&] { return Sandbox::Exists(sandbox / "out/" + SiteName() + "parts.flv"); }, 10000));
  loop->RunUntil([&] { return session->IsIdle(); }, 5000);
  EXPECT_TRUE(Sandbox::ReadFile(sandbox / "out/" + SiteName() + "parts.flv") == body);
}

TEST_F(KeptQueueTest, ABegunEntryThatFinishedIsNotQueuedAgain) {
  const std::string site = "out/127.0.0.1_" + std::to_string(server.Port()) + "/";
  sandbox.WriteFile(site + "done.flv", "finished");
  sandbox.WriteFile(site + "again.flv", "an older copy");
  TQueueEntry done = Entry("done.flv");
  done.Resume.TempPath = sandbox / (site + "done.flv.$$$");
  const TQueueEntry again = Entry("again.flv");
  sandbox.WriteFile("DownloadQueue.txt", session::QueueFileText({false, {done, again}}));
  Make();
  EXPECT_EQ(Queued(), std::vector<TQueueEntry>{again});
  EXPECT_EQ(LinesNaming("done.flv"), 1);
}

// "Download!" with the downloader stopped leaves the page's links in the site
// queue until it starts; a program that ends then keeps them too.
TEST_F(KeptQueueTest, LinksWaitingForTheSiteQueueAreKept) {
  Make();
  session->SetAddressText(server.Url("/page.html"));
  session->SetBrowserPage({"<a href=\"a.flv\">a</a> <a href=\"b,c.flv\">b</a> <a href=\"x.txt\">x</a>"});
  ASSERT_EQ(session->ScanBrowserPage(), 2u);
  EXPECT_TRUE(session->Queue().empty());
  std::vector<TQueueEntry> waiting = {TQueueEntry{"a.flv", server.Url("/a.flv")},
                                      TQueueEntry{"b_c.flv", server.Url("/b,c.flv")}};
  // Found on the page, and fetched as the browser would.
  for (TQueueEntry& entry : waiting) {
    entry.Referer = server.Url("/page.html");
    entry.BrowserSession = true;
  }
  ASSERT_TRUE(loop->RunUntil([&] { return KeptIs({false, waiting}); }, 5000));
  session.reset();
  Make();
  EXPECT_EQ(Queued(), waiting);
}

TEST_F(KeptQueueTest, ADamagedFileIsSetAsideAndWhatItStillHoldsIsQueued) {
  const TKeptQueue kept{false, {Entry("a.flv"), Entry("b.flv"), Entry("c.flv")}};
  const std::string whole = session::QueueFileText(kept);
  const std::size_t secondEntry = whole.find("b.flv");
  const std::size_t thirdEntry = whole.find("c.flv");
  std::string flipped = whole;
  flipped[secondEntry] ^= 0x01;
  const struct Case {
    const char* folder;
    std::string text;
    std::vector<TQueueEntry> queued;
    bool runStateRead;
  } cases[] = {
      {"flipped/", flipped, {kept.Entries[0], kept.Entries[2]}, true},
      {"cut/", whole.substr(0, thirdEntry), {kept.Entries[0], kept.Entries[1]}, true},
      {"newer/", "VelmoraQueue 4\nwhatever it holds\n", {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folder);
    keptPath = sandbox / (std::string(c.folder) + "DownloadQueue.txt");
    const std::string olderAside = sandbox / (std::string(c.folder) + "DownloadQueue.damaged.txt");
    const std::string aside = sandbox / (std::string(c.folder) + "DownloadQueue.damaged.2.txt");
    sandbox.WriteFile(std::string(c.folder) + "DownloadQueue.damaged.txt", "set aside before");
    sandbox.WriteFile(std::string(c.folder) + "DownloadQueue.txt", c.text);
    log = base::ErrorLog();

    Make();
    EXPECT_EQ(Queued(), c.queued);
    EXPECT_EQ(session->RestoredRunState().has_value(), c.runStateRead);
    EXPECT_FALSE(session->IsRunning());
    // Both files named in one line; the damaged text kept as it was, the
    // older one untouched.
    ASSERT_EQ(log.Count(), 1u);
    EXPECT_NE(log.Lines()[0].find(keptPath), std::string::npos) << log.Lines()[0];
    EXPECT_NE(log.Lines()[0].find(aside), std::string::npos) << log.Lines()[0];
    EXPECT_EQ(Sandbox::ReadFile(aside), c.text);
    EXPECT_EQ(Sandbox::ReadFile(olderAside), "set aside before");
    // What was read is kept whole again.
    ASSERT_TRUE(loop->RunUntil([&] { return KeptIs({false, c.queued}); }, 5000));
    session.reset();
  }
}

TEST_F(KeptQueueTest, AFileThatCannotBeWrittenIsSaidOncePerStreak) {
  Make();
  ASSERT_EQ(::mkdir(keptPath.c_str(), 0700), 0);
  session->AddEntry(Entry("a.flv"));
  ASSERT_TRUE(loop->RunUntil([&] { return log.Count() == 1; }, 5000));
  EXPECT_EQ(LinesNaming(keptPath), 1);
  session->AddEntry(Entry("b.flv"));
  loop->RunUntil([] { return false; }, 50);
  EXPECT_EQ(log.Count(), 1u);

  // Writable again: written, and the streak is over.
  ASSERT_EQ(::rmdir(keptPath.c_str()), 0);
  session->AddEntry(Entry("c.flv"));
  ASSERT_TRUE(loop->RunUntil([&] { return KeptIs({false, Queued()}); }, 5000));
  ASSERT_EQ(::rename(keptPath.c_str(), (sandbox / "moved.txt").c_str()), 0);
  ASSERT_EQ(::mkdir(keptPath.c_str(), 0700), 0);
  session->Remove({0});
  ASSERT_TRUE(loop->RunUntil([&] { return log.Count() == 2; }, 5000));
  session.reset();
  EXPECT_EQ(log.Count(), 2u);

  // A folder where the file belongs is said at start-up, and left as it is.
  Make();
  EXPECT_EQ(log.Count(), 3u);
  EXPECT_EQ(LinesNaming(keptPath), 3);
  session->AddEntry(Entry("d.flv"));
  loop->RunUntil([] { return false; }, 50);
  session.reset();
  EXPECT_EQ(log.Count(), 3u);
  struct stat st {};
  ASSERT_EQ(::stat(keptPath.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
}

TEST_F(KeptQueueTest, ARemovedEntryTakesItsPartialFileToTheTrash) {
  const std::string out = sandbox / "out/";
  const struct Row {
    const char* name;
    std::string tempPath;   // the entry's ".$$$" file ("" for none)
    bool fileThere;         // the file exists
    bool removed;           // the user removes the entry
    bool trashed;           // its file goes to the trash
  } rows[] = {
      {"begun.flv", out + "begun.$$$", true, true, true},
      {"shared-1.flv", out + "shared.$$$", true, true, false},  // the next entry resumes it
      {"shared-2.flv", out + "shared.$$$", true, false, false},
      {"named-otherwise.flv", out + "notes.txt", true, true, false},
      {"never-begun.flv", out + "never.$$$", false, true, false},
      {"no-state.flv", "", false, true, false},
      {"staying.flv", out + "staying.$$$", true, false, false},
  };
  // No kept queue: the trash is the session's own business.
  keptPath.clear();
  Make();
  std::vector<int> positions;
  std::vector<TQueueEntry> staying;
  for (const Row& row : rows) {
    TQueueEntry entry = Entry(row.name);
    entry.Resume.TempPath = row.tempPath;
    if (row.fileThere) sandbox.WriteFile(row.tempPath.substr(sandbox.Path().size()), std::string("part of ") + row.name);
    if (row.removed)
      positions.push_back(static_cast<int>(&row - rows));
    else
      staying.push_back(entry);
    session->AddEntry(entry);
  }
  session->Remove(positions);
  EXPECT_EQ(Queued(), staying);
  EXPECT_TRUE(log.Lines().empty());
  const std::string trash = sandbox / "data/Trash/";
  for (const Row& row : rows) {
    if (!row.fileThere) continue;
    SCOPED_TRACE(row.name);
    const std::string name = row.tempPath.substr(out.size());
    EXPECT_EQ(Sandbox::Exists(row.tempPath), !row.trashed);
    EXPECT_EQ(Sandbox::Exists(trash + "info/" + name + ".trashinfo"), row.trashed);
    if (row.trashed) {
      EXPECT_EQ(Sandbox::ReadFile(trash + "files/" + name), std::string("part of ") + row.name);
    }
  }

  // A trash that cannot take it: the file stays, and the log says so.
  sandbox.WriteFile("blocker", "a file where the trash's folder would be");
  ::setenv("XDG_DATA_HOME", (sandbox / "blocker/data").c_str(), 1);
  const std::string shared = Sandbox::ReadFile(out + "shared.$$$");
  ASSERT_FALSE(shared.empty());
  session->Remove({0});  // shared-2, the last one naming shared.$$$
  EXPECT_EQ(Sandbox::ReadFile(out + "shared.$$$"), shared);
  ASSERT_EQ(log.Count(), 1u);
  EXPECT_EQ(LinesNaming(out + "shared.$$$"), 1);
}

}  // namespace
