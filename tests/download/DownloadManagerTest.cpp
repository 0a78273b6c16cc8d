// The download manager: hand-out to slots, the allowed extensions, pause,
// stop and remove, all against the scriptable test server.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>

#include "download/HttpClientManager.h"
#include "support/QueueEntries.h"
#include "support/RecordingObserver.h"
#include "support/ServerTest.h"

using namespace download;
using testsupport::Reply;

namespace {

class DownloadManagerTest : public testsupport::ServerTest {
 protected:
  // The handler answers each request with a body that names its own request line, so every saved
  // file shows which request produced it. For example, "GET /clip0.flv HTTP/1.0" gets the 31-byte
  // body "body of GET /clip0.flv HTTP/1.0", and the header says Content-Length: 31.
  void SetUp() override {
    options.OutputDir = sandbox.Path();
    server.SetHandler([this](const testsupport::RecordedRequest& r) {
      ++served;
      const std::string body = "body of " + r.requestLine;
      Reply reply = Reply::Bytes("HTTP/1.0 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n");
      // A positive slowMs delays every reply, which keeps transfers in flight long enough for
      // tests to see slots busy at once.
      if (slowMs > 0) reply.Delay(slowMs);
      return reply.Send(body);
    });
  }
  // Every manager shares the fixture's observer and options; the extension list defaults to ".flv"
  // alone.
  std::unique_ptr<THttpClientManager> MakeManager(int slots, std::vector<std::string> extensions = {".flv"}) {
    return std::make_unique<THttpClientManager>(*loop, slots, observer, extensions, options);
  }
  base::TQueueEntry Entry(const std::string& name) { return testsupport::Request(name + "," + server.Url("/" + name)); }
  // Counts slots whose client is in any state other than Idle, which is how the tests measure how
  // many transfers run at once.
  int Active(THttpClientManager& m) {
    int n = 0;
    for (int i = 0; i < m.SlotCount(); ++i) n += m.Client(i).State() != TClientState::Idle;
    return n;
  }

  testsupport::RecordingObserver observer{*loop, false};
  settings::TApplicationOptions options;
  // These are atomics so the server's handler can read and update them outside the test's own
  // flow.
  std::atomic<int> served{0};
  std::atomic<int> slowMs{0};
};

TEST_F(DownloadManagerTest, ThreeSlotsTakeTenEntriesThreeAtATime) {
  slowMs = 100;
  auto m = MakeManager(3);
  for (int i = 0; i < 10; ++i) m->Add(Entry("clip" + std::to_string(i) + ".flv"));
  EXPECT_EQ(observer.With("added").size(), 10u);
  m->Start();
  // Calls the dispatch step by hand, so the counts just below reflect exactly one hand-out pass.
  m->OnDispatchTimer();  // one pass
  EXPECT_EQ(observer.With("started").size(), 3u);
  EXPECT_EQ(m->PendingEntries().size(), 7u);
  EXPECT_EQ(Active(*m), 3);
  // The peak is sampled at every check RunUntil makes, so the test sees whether the slot limit was
  // ever exceeded, not just its final state.
  int mostActive = 0;
  ASSERT_TRUE(loop->RunUntil(
      [&] {
        mostActive = std::max(mostActive, Active(*m));
        return observer.finished == 10;
      },
      10000));
  EXPECT_EQ(mostActive, 3);
  EXPECT_TRUE(m->IsIdle());
  for (int i = 0; i < 10; ++i) {
    const std::string name = "clip" + std::to_string(i) + ".flv";
    EXPECT_EQ(testsupport::Sandbox::ReadFile(SiteFolder() + name), "body of GET /" + name + " HTTP/1.0");
  }
  // Entries go out oldest first: the first pass took the first three.
  const auto requests = server.Requests();
  // The first three requests run at once and may reach the server in any order, so they are sorted
  // before being compared.
  std::vector<std::string> firstThree;
  for (std::size_t i = 0; i < 3; ++i) firstThree.push_back(requests.at(i).requestLine);
  std::sort(firstThree.begin(), firstThree.end());
  EXPECT_EQ(firstThree, (std::vector<std::string>{"GET /clip0.flv HTTP/1.0", "GET /clip1.flv HTTP/1.0",
                                                  "GET /clip2.flv HTTP/1.0"}));
}

TEST_F(DownloadManagerTest, NotificationOrderOfOneTransfer) {
  auto m = MakeManager(1);
  m->Add(Entry("one.flv"));
  m->Start();
  ASSERT_TRUE(loop->RunUntil([&] { return observer.finished == 1; }, 5000));
  // Runs the loop for 50 ms with a condition that is never true, so any late notification would
  // show up in the list below.
  loop->RunUntil([] { return false; }, 50);  // nothing more comes
  EXPECT_EQ(observer.Folded(),
            (std::vector<std::string>{"added " + Entry("one.flv").Text(), "pass", "started 0", "folder", "status 0 Connected",
                                      "status 0 Transferring", "data 0", "status 0 Finished"}));
}

TEST_F(DownloadManagerTest, ExtensionsDecideWhatIsDownloaded) {
  auto m = MakeManager(2, {".flv", ".MPG"});
  m->Add(Entry("page.html"));      // not allowed: dropped
  m->Add(Entry("LOUD.FLV"));       // case does not matter
  m->Add(Entry("movie.mpg"));
  // Five entries finish: LOUD.FLV, movie.mpg, clip.flv, get.php (its extension comes from
  // "file=a.flv" in the query, but the file is saved under "get.php"), and Title, which is saved
  // as Title.flv.
  m->Add(Entry("clip.flv?session=7"));  // the query is not part of the extension
  m->Add(testsupport::Request("get.php?file=a.flv," + server.Url("/get.php?file=a.flv")));  // named in the query: as before
  m->Add(testsupport::Request("Title,http://127.0.0.1:" + std::to_string(server.Port()) + "/get_video?v=1&www.youtube.com"));
  m->Add(Entry("later.mkv"));
  m->Start();
  // Both conditions are needed, because an idle manager with entries still queued has not finished
  // its work.
  ASSERT_TRUE(loop->RunUntil([&] { return m->IsIdle() && m->PendingEntries().empty(); }, 5000));
  EXPECT_EQ(observer.With("dropped").size(), 2u);  // page.html and later.mkv
  EXPECT_EQ(observer.finished, 5);
  EXPECT_TRUE(testsupport::Sandbox::Exists(SiteFolder() + "LOUD.FLV"));
  EXPECT_TRUE(testsupport::Sandbox::Exists(SiteFolder() + "clip.flv"));
  EXPECT_TRUE(testsupport::Sandbox::Exists(SiteFolder() + "Title.flv"));
  EXPECT_TRUE(testsupport::Sandbox::Exists(SiteFolder() + "get.php"));
  EXPECT_FALSE(testsupport::Sandbox::Exists(SiteFolder() + "page.html"));

  // Added without a restart; a removed one would stay allowed.
  m->AddExtensions({".mkv"});
  // later.mkv was dropped earlier, so it has to be added again now that ".mkv" is allowed.
  m->Add(Entry("later.mkv"));
  ASSERT_TRUE(loop->RunUntil([&] { return observer.finished == 6; }, 5000));
  EXPECT_TRUE(testsupport::Sandbox::Exists(SiteFolder() + "later.mkv"));
}

TEST_F(DownloadManagerTest, EntriesAskedForByTheirAddressTakeAnyExtension) {
  auto m = MakeManager(1, {".flv"});
  m->Add(Entry("removed.html"));
  // Direct entries skip the extension check, so "download" and "data.bin" are fetched even though
  // only ".flv" is allowed.
  m->Add(testsupport::Request("download?id=7," + server.Url("/download?id=7"), base::TEntryOrigin::Direct));
  m->Add(Entry("page.html"));  // the rule still holds for the others
  m->Add(testsupport::Request("index.html," + server.Url("/files/"), base::TEntryOrigin::Direct));
  m->Add(testsupport::Request(Entry("data.bin").Text(), base::TEntryOrigin::Direct));
  // A removal keeps each entry's own rule.
  m->Remove({0});
  m->Start();
  ASSERT_TRUE(loop->RunUntil([&] { return m->IsIdle() && m->PendingEntries().empty(); }, 5000));
  EXPECT_EQ(observer.With("dropped").size(), 1u);
  EXPECT_EQ(observer.finished, 3);
  EXPECT_EQ(testsupport::Sandbox::ReadFile(SiteFolder() + "download"), "body of GET /download?id=7 HTTP/1.0");
  EXPECT_EQ(testsupport::Sandbox::ReadFile(SiteFolder() + "index.html"), "body of GET /files/ HTTP/1.0");
  EXPECT_EQ(testsupport::Sandbox::ReadFile(SiteFolder() + "data.bin"), "body of GET /data.bin HTTP/1.0");
  EXPECT_FALSE(testsupport::Sandbox::Exists(SiteFolder() + "page.html"));
  EXPECT_FALSE(testsupport::Sandbox::Exists(SiteFolder() + "removed.html"));
}

TEST_F(DownloadManagerTest, PauseLetsTransfersFinishAndStartsNothingNew) {
  slowMs = 150;
  auto m = MakeManager(2);
  for (int i = 0; i < 4; ++i) m->Add(Entry("p" + std::to_string(i) + ".flv"));
  m->Start();
  // Pause is called only once both slots are busy, so it acts on transfers already in flight.
  ASSERT_TRUE(loop->RunUntil([&] { return Active(*m) == 2; }, 5000));
  m->Pause();
  ASSERT_TRUE(loop->RunUntil([&] { return observer.finished == 2; }, 5000));
  // The 100 ms gap gives a paused manager the chance to wrongly start a third entry before the
  // counts are checked.
  loop->RunUntil([] { return false; }, 100);
  EXPECT_EQ(observer.With("started").size(), 2u);
  EXPECT_EQ(m->PendingEntries().size(), 2u);
  m->Resume();
  ASSERT_TRUE(loop->RunUntil([&] { return observer.finished == 4; }, 5000));
}

TEST_F(DownloadManagerTest, StopFailsEverySlotAndKeepsTheQueue) {
  server.SetHandler([](const testsupport::RecordedRequest&) {
    // The reply promises 1000 bytes, sends only "start" and then stalls, so no transfer can finish
    // on its own.
    return Reply::Bytes("HTTP/1.0 200 OK\r\nContent-Length: 1000\r\n\r\nstart").Stall();
  });
  auto m = MakeManager(3);
  for (int i = 0; i < 5; ++i) m->Add(Entry("s" + std::to_string(i) + ".flv"));
  m->Start();
  // At least three progress reports mean all three slots have written part of a file before Stop
  // is called.
  ASSERT_TRUE(loop->RunUntil([&] { return observer.With("progress").size() >= 3; }, 5000));
  m->Stop();
  EXPECT_FALSE(m->IsRunning());
  EXPECT_EQ(observer.failed, 3);
  // The interrupted transfers are back at the queue's front, in slot order,
  // with their ".$$$" files recorded for Start to resume.
  ASSERT_EQ(m->PendingEntries().size(), 5u);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(m->PendingEntries()[i].Name, "s" + std::to_string(i) + ".flv");
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(m->PendingEntries()[i].Resume.TempPath, SiteFolder() + "s" + std::to_string(i) + ".flv.$$$");
    EXPECT_EQ(testsupport::Sandbox::ReadFile(m->PendingEntries()[i].Resume.TempPath), "start");
  }
  EXPECT_EQ(observer.With("inserted").size(), 3u);
  loop->RunUntil([] { return false; }, 100);
  // After another 100 ms, the failure count and start count are unchanged, so the aborted requests
  // report nothing further.
  EXPECT_EQ(observer.failed, 3);  // no second report from the aborted requests
  EXPECT_EQ(observer.With("started").size(), 3u);

  // Idle slots report Failed too.
  auto idle = MakeManager(2);
  const int before = observer.failed;
  idle->Stop();
  EXPECT_EQ(observer.failed - before, 2);
}

TEST_F(DownloadManagerTest, RemoveTakesHighestPositionFirst) {
  auto m = MakeManager(1);
  for (int i = 0; i < 6; ++i) m->Add(Entry("r" + std::to_string(i) + ".flv"));
  // Removing 4 before 1 keeps lower positions from shifting; taking 1 first would make the second
  // removal hit what was r5.
  m->Remove({4, 1});
  EXPECT_EQ(observer.With("removed"), (std::vector<std::string>{"removed 4", "removed 1"}));
  const auto& pending = m->PendingEntries();
  ASSERT_EQ(pending.size(), 4u);
  EXPECT_EQ(pending[0], Entry("r0.flv"));
  EXPECT_EQ(pending[1], Entry("r2.flv"));
  EXPECT_EQ(pending[2], Entry("r3.flv"));
  EXPECT_EQ(pending[3], Entry("r5.flv"));
  // Positions past the end and negative positions are ignored, and the queue keeps its four
  // entries.
  m->Remove({9, -1});  // outside the queue: nothing happens
  EXPECT_EQ(m->PendingEntries().size(), 4u);
}

TEST_F(DownloadManagerTest, AnIdleSlotIsRefilledWithoutWaitingForTheTick) {
  // A tick that never comes within the test: after the first pass, every
  // hand-out must come from the slot becoming idle.
  auto m = std::make_unique<THttpClientManager>(*loop, 1, observer, std::vector<std::string>{".flv"}, options,
                                                TClientTimeouts{}, 3600 * 1000);
  for (int i = 0; i < 20; ++i) m->Add(Entry("q" + std::to_string(i) + ".flv"));
  m->Start();
  // Only this one manual pass comes from the dispatch step. Each of the 19 later starts must come
  // from the single slot refilling itself when it becomes idle.
  m->OnDispatchTimer();
  ASSERT_TRUE(loop->RunUntil([&] { return observer.finished == 20; }, 10000));
  EXPECT_EQ(observer.With("started").size(), 20u);
}

}  // namespace
