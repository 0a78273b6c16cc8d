// The download session as both programs meet it: settings applied once and
// told to observers, the entry each slot took handed along, and nothing
// started once the session is shut down; one speed limit for every transfer.
#include "session/DownloadSession.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <functional>

#include <string>
#include <vector>

#include "base/ErrorLog.h"
#include "net/SpeedLimiter.h"
#include "platform/Clock.h"
#include "settings/OptionRules.h"
#include "support/PatternBytes.h"
#include "support/QueueEntries.h"
#include "support/RangedFile.h"
#include "support/ServerTest.h"

namespace {

using base::TQueueEntry;
using download::TSlotStatus;

// Keeps every entry unless a test acts while it is shown.
class KeepAll final : public scan::DownloadPrompt {
 public:
  void ShowDownloadPrompt(std::vector<std::string>& entries) override {
    ++shown;
    if (onShow) onShow(entries);
  }
  std::function<void(std::vector<std::string>&)> onShow;
  int shown = 0;
};

// Records what a program shows: started and ended transfers by name.
class Recorder final : public session::TSessionObserver {
 public:
  void OnSlotStarted(int slot, const TQueueEntry& entry) override {
    lines.push_back("started " + std::to_string(slot) + " " + entry.Name);
  }
  void OnSlotStatus(int slot, TSlotStatus status, const TQueueEntry* entry) override {
    if (status == TSlotStatus::Finished || status == TSlotStatus::Failed)
      lines.push_back(std::string(status == TSlotStatus::Finished ? "finished " : "failed ") + std::to_string(slot) +
                      " " + (entry ? entry->Name : "-"));
    if (status == TSlotStatus::Finished) ++finished;
  }
  void OnSlotProgress(int slot, const std::string& text) override {
    lines.push_back("progress " + std::to_string(slot) + " " + text);
    ++progressTold;
  }
  void OnOptionsChanged(const settings::TApplicationOptions& options) override { changes.push_back(options); }
  void OnRunStateChanged(bool running) override { lines.push_back(running ? "running" : "stopped"); }

  std::vector<std::string> lines;
  std::vector<settings::TApplicationOptions> changes;
  int finished = 0;
  int progressTold = 0;
};

class DownloadSessionTest : public testsupport::ServerTest {
 protected:
  void SetUp() override {
    server.SetHandler([](const testsupport::RecordedRequest& request) { return Ok("body of " + request.requestLine); });
    options.OutputDir = sandbox.Path();
    options.ActiveList = ".flv";
    options.MaxThreads = 2;
  }
  void Make() {
    session = std::make_unique<session::TDownloadSession>(*loop, options, session::TSessionSetup{log, prompt});
    session->AddObserver(recorder);
  }
  TQueueEntry Entry(const std::string& name) { return testsupport::Request(name + "," + server.Url("/" + name)); }

  settings::TApplicationOptions options;
  base::ErrorLog log;
  KeepAll prompt;
  Recorder recorder;
  std::unique_ptr<session::TDownloadSession> session;
};

TEST_F(DownloadSessionTest, FiftyFilesFromOneServerTakeOneConnectionPerSlot) {
  server.SetHandler([](const testsupport::RecordedRequest& request) {
    const std::string body = "body of " + request.Target();
    return testsupport::Reply::Response("HTTP/1.1 200 OK", {"Content-Length: " + std::to_string(body.size())}, body)
        .KeepAlive();
  });
  Make();
  for (int i = 0; i < 50; ++i) session->AddEntry(Entry("f" + std::to_string(i) + ".flv"));
  session->Start();
  ASSERT_TRUE(loop->RunUntil([&] { return recorder.finished == 50; }, 20000)) << log.Text();
  EXPECT_EQ(server.ConnectionCount(), 2);
  EXPECT_EQ(server.RequestCount(), 50u);
  EXPECT_EQ(testsupport::Sandbox::ReadFile(SiteFolder() + "f49.flv"), "body of /f49.flv");
}

TEST_F(DownloadSessionTest, EachSlotReportsTheEntryItTookFromStartToEnd) {
  Make();
  for (const char* name : {"a.flv", "b.flv", "c.flv"}) session->AddEntry(Entry(name));
  session->Start();
  ASSERT_TRUE(loop->RunUntil([&] { return recorder.finished == 3; }, 5000));
  EXPECT_TRUE(session->IsIdle());
  // Two slots: the third entry goes to whichever slot is free first.
  std::vector<std::string> ended;
  for (const std::string& line : recorder.lines)
    if (line.rfind("finished", 0) == 0) ended.push_back(line.substr(line.rfind(' ') + 1));
  std::sort(ended.begin(), ended.end());
  EXPECT_EQ(ended, (std::vector<std::string>{"a.flv", "b.flv", "c.flv"}));
  EXPECT_EQ(recorder.lines.front(), "running");
  EXPECT_EQ(recorder.lines.at(1), "started 0 a.flv");
  EXPECT_EQ(recorder.lines.at(2), "started 1 b.flv");
  EXPECT_EQ(testsupport::Sandbox::ReadFile(SiteFolder() + "c.flv"), "body of GET /c.flv HTTP/1.1");
  EXPECT_EQ(session->SlotEntry(0), nullptr);

  // Idle slots report Failed on a stop, with no entry: nothing was lost.
  session->Stop();
  EXPECT_EQ(std::count(recorder.lines.begin(), recorder.lines.end(), "failed 0 -"), 1);
  EXPECT_EQ(std::count(recorder.lines.begin(), recorder.lines.end(), "failed 1 -"), 1);
}

TEST_F(DownloadSessionTest, AppliedSettingsActAtOnceExceptSlotsAndFolderWhichNeedARestart) {
  options.Proxy = "";
  Make();
  settings::TApplicationOptions next = options;
  next.ActiveList = ".flv,.mkv";
  next.MaxThreads = 9;
  next.OutputDir = sandbox / "elsewhere/";
  next.OverwriteExistingFile = 2;
  next.Proxy = "proxy.example";
  next.ProxyPort = "3128";
  session->ApplyOptions(next);

  ASSERT_EQ(recorder.changes.size(), 1u);
  EXPECT_EQ(recorder.changes[0].ActiveList, ".flv,.mkv");
  EXPECT_EQ(session->Options().MaxThreads, 2);
  EXPECT_EQ(session->Options().OutputDir, sandbox.Path());
  EXPECT_EQ(session->SlotCount(), 2);
  EXPECT_TRUE(session->IsMediaLink("http://h/x.mkv"));
  EXPECT_TRUE(session->Manager().IsAllowedEntry(testsupport::Request("x.mkv,http://h/x.mkv")));
  const base::TProxyServer proxy = session->ProxyServer();
  EXPECT_EQ(proxy.Kind, base::TProxyKind::Http);
  EXPECT_EQ(proxy.Address, "proxy.example");
  EXPECT_EQ(proxy.Port, "3128");
  EXPECT_EQ(session->Manager().Client(1).Http().Proxy, "proxy.example");
  EXPECT_EQ(session->Manager().Client(1).Http().ProxyPort, "3128");

  // The "don't download" policy now holds for the next transfer.
  sandbox.WriteFile(SiteName() + "kept.flv", "mine");
  next.Proxy.clear();
  session->ApplyOptions(next);
  EXPECT_EQ(session->Manager().Client(0).Http().Proxy, "");
  session->AddEntry(Entry("kept.flv"));
  session->Start();
  ASSERT_TRUE(loop->RunUntil([&] { return session->IsIdle(); }, 5000));
  EXPECT_EQ(testsupport::Sandbox::ReadFile(SiteFolder() + "kept.flv"), "mine");
  EXPECT_EQ(server.RequestCount(), 0u);
}

TEST_F(DownloadSessionTest, OneSpeedLimitHoldsEveryTransferAndAChangeActsOnRunningOnes) {
  // The old keys at the defaults files were written with must not hold
  // anyone to 10 kB/s: the clock below never moves, so any limit would
  // stall the first transfer.
  options.BandwidthThrottling = 1;
  options.Bandwidth = 10;
  options.SpeedLimit = 0;
  const std::string big(300000, 'v');
  server.SetHandler([&](const testsupport::RecordedRequest& request) {
    return Ok(request.Target() == "/big.flv" ? big : "small");
  });
  platform::ManualClock clock(0);
  session::TSessionSetup setup{log, prompt};
  setup.speedLimitClock = [&clock] { return clock.NowMs(); };
  session = std::make_unique<session::TDownloadSession>(*loop, options, setup);
  session->AddObserver(recorder);
  const std::shared_ptr<net::TSpeedLimiter> limiter = session->SpeedLimiter();
  ASSERT_NE(limiter, nullptr);
  EXPECT_EQ(limiter->Rate(), 0u);
  for (int slot = 0; slot < session->SlotCount(); ++slot)
    EXPECT_EQ(session->Manager().Client(slot).Http().SpeedLimiter, limiter) << slot;
  session->AddEntry(Entry("big.flv"));
  session->Start();
  ASSERT_TRUE(loop->RunUntil([&] { return recorder.finished == 1; }, 5000));
  EXPECT_EQ(session->Options().BandwidthThrottling, 1);
  EXPECT_EQ(session->Options().Bandwidth, 10);

  // 100 KB/s: a quarter second's worth passes, then the transfer waits.
  settings::TApplicationOptions limited = options;
  limited.SpeedLimit = 100;
  session->ApplyOptions(limited);
  EXPECT_EQ(limiter->Rate(), 100u * 1024);
  EXPECT_EQ(session->SpeedLimiter(), limiter) << "the transports keep the one limiter";
  const std::uint64_t before = limiter->BytesPassed();
  session->AddEntry(Entry("big.flv"));
  net::THttpTransport& slot0 = session->Manager().Client(0).Http();
  ASSERT_TRUE(loop->RunUntil([&] { return slot0.WaitingForSpeedLimit(); }, 5000));
  EXPECT_LE(limiter->BytesPassed() - before, net::TSpeedLimiter::BurstFor(100 * 1024));
  EXPECT_EQ(recorder.finished, 1);
  // Lifted, the running transfer ends without the clock moving.
  session->ApplyOptions(options);
  ASSERT_TRUE(loop->RunUntil([&] { return recorder.finished == 2; }, 5000));

  // velmora-get's --limit-rate outlasts the settings applied later.
  session->OverrideSpeedLimit(5 * 1024 * 1024);
  EXPECT_EQ(limiter->Rate(), 5u * 1024 * 1024);
  session->ApplyOptions(limited);
  EXPECT_EQ(limiter->Rate(), 5u * 1024 * 1024);
}

// The connections per file and the split threshold go from the settings
// to every slot, and hold from the next file on.
TEST_F(DownloadSessionTest, ConnectionsPerFileReachTheSlotsFromTheNextFileOn) {
  const std::string body = testsupport::PatternBytes(3 * 1024 * 1024, 5);
  testsupport::RangedFile file{body, "\"s\"", "", true};
  file.announceRanges = true;
  server.SetHandler([&](const testsupport::RecordedRequest& r) { return file.Answer(r); });
  options.MaxThreads = 1;
  options.ConnectionsPerFile = 1;
  options.SplitThresholdMB = 1;
  Make();
  struct Step {
    const char* name;
    int connections;
    int thresholdMB;
    std::size_t requests;  // what the server sees for the file
  } steps[] = {
      {"one.flv", 1, 1, 1},    // as the settings began
      {"four.flv", 4, 1, 4},   // applied: split into four
      {"above.flv", 4, 4, 1},  // the file is below the new threshold
  };
  session->Start();
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    settings::TApplicationOptions next = options;
    next.ConnectionsPerFile = step.connections;
    next.SplitThresholdMB = step.thresholdMB;
    session->ApplyOptions(next);
    const std::size_t before = server.RequestCount();
    const int finished = recorder.finished;
    session->AddEntry(Entry(step.name));
    ASSERT_TRUE(loop->RunUntil([&] { return recorder.finished == finished + 1; }, 10000));
    EXPECT_EQ(server.RequestCount() - before, step.requests);
    EXPECT_TRUE(testsupport::Sandbox::ReadFile(SiteFolder() + step.name) == body);
  }
}

TEST_F(DownloadSessionTest, AfterShutdownNothingStartsAndTheQueueStays) {
  Make();
  session->AddEntry(Entry("a.flv"));
  session->Shutdown();
  EXPECT_TRUE(session->IsShutDown());
  session->AddEntry(Entry("b.flv"));
  session->SetAddressText(server.Url("/page.html"));
  session->SetBrowserPage({"<a href=\"c.flv\">c</a>"});
  EXPECT_EQ(session->ScanBrowserPage(), 0u);
  session->SiteQueueTick();
  session->Start();
  session->ApplyOptions(options);
  loop->RunUntil([] { return false; }, 50);
  EXPECT_FALSE(session->IsRunning());
  EXPECT_TRUE(recorder.changes.empty());
  ASSERT_EQ(session->Queue().size(), 1u);
  EXPECT_EQ(session->Queue()[0].Name, "a.flv");
  EXPECT_EQ(server.RequestCount(), 0u);
}

TEST_F(DownloadSessionTest, AnObserverMayLeaveWhileItIsTold) {
  Make();
  struct Leaver final : session::TSessionObserver {
    session::TDownloadSession* session = nullptr;
    TSessionObserver* other = nullptr;
    int told = 0;
    void OnRunStateChanged(bool) override {
      ++told;
      session->RemoveObserver(*this);
      session->RemoveObserver(*other);
    }
  } leaver;
  session->RemoveObserver(recorder);
  leaver.session = session.get();
  leaver.other = &recorder;
  session->AddObserver(leaver);
  session->AddObserver(recorder);
  session->Start();
  session->Stop();
  EXPECT_EQ(leaver.told, 1);
  EXPECT_TRUE(recorder.lines.empty());  // removed before its turn
}

// An address the user hands over is queued as "Download!" queues a page's
// link: named after its file, and subject to the extension list.
TEST_F(DownloadSessionTest, AnAddressTheUserGivesIsQueuedAsAPagesLinkWouldBe) {
  Make();
  const struct Case {
    std::string text;
    bool queued;
    std::string name, address;
  } cases[] = {
      {"http://h/clips/a.flv", true, "a.flv", "http://h/clips/a.flv"},
      {"  https://h/b.FLV?x=1\n", true, "b.FLV?x=1", "https://h/b.FLV?x=1"},
      {"http://user:pw@h:8080/c,d.flv", true, "c_d.flv", "http://user:pw@h:8080/c,d.flv"},
      {"http://h/", false, "", ""},
      {"ftp://h/a.flv", false, "", ""},
      {"just some words", false, "", ""},
      {"http://h/a b.flv", false, "", ""},
      {"", false, "", ""},
  };
  std::vector<TQueueEntry> expected;
  for (const Case& c : cases) {
    EXPECT_EQ(session->QueueAddress(c.text), c.queued) << c.text;
    if (c.queued) expected.push_back(TQueueEntry{c.name, c.address, base::TEntryOrigin::PageLink, {}});
  }
  EXPECT_EQ(std::vector<TQueueEntry>(session->Queue().begin(), session->Queue().end()), expected);

  // Fetched like any other entry; one the list does not allow is dropped.
  session->Shutdown();
  Make();
  ASSERT_TRUE(session->QueueAddress(server.Url("/media/e.flv")));
  ASSERT_TRUE(session->QueueAddress(server.Url("/media/page.html")));
  session->Start();
  ASSERT_TRUE(loop->RunUntil([&] { return recorder.finished == 1 && session->IsIdle(); }, 5000));
  EXPECT_EQ(testsupport::Sandbox::ReadFile(sandbox / ("127.0.0.1_" + std::to_string(server.Port()) + "/e.flv"))
                .rfind("body of GET /media/e.flv ", 0),
            0u);
  EXPECT_FALSE(testsupport::Sandbox::Exists(sandbox / ("127.0.0.1_" + std::to_string(server.Port()) + "/page.html")));
}

// "Download!" needs no wait for the site queue's timer: the tick follows
// from the loop once the press has returned, and the page's links go to the
// download queue in one batch.
TEST_F(DownloadSessionTest, DownloadPressQueuesThePageWithoutWaitingForTheTimer) {
  options.MaxThreads = 3;
  session = std::make_unique<session::TDownloadSession>(
      *loop, options, session::TSessionSetup{log, prompt, {}, download::kDispatchIntervalMs, 3600 * 1000});
  session->AddObserver(recorder);
  session->Start();
  session->SetAddressText(server.Url("/dir/page.html"));
  std::string page;
  for (int i = 0; i < 20; ++i) page += "<a href=\"f" + std::to_string(i) + ".flv\">x</a>\n";
  session->SetBrowserPage({page});
  EXPECT_EQ(session->ScanBrowserPage(), 20u);
  EXPECT_TRUE(session->Queue().empty());  // not inside the press
  loop->ProcessPending();
  EXPECT_EQ(session->Scanner().GetSiteQueue().Count(), 0u);
  EXPECT_EQ(session->Queue().size() + std::count_if(recorder.lines.begin(), recorder.lines.end(),
                                                   [](const std::string& l) { return l.rfind("started", 0) == 0; }),
            20u);
  ASSERT_TRUE(loop->RunUntil([&] { return recorder.finished == 20; }, 10000));
  EXPECT_EQ(testsupport::Sandbox::ReadFile(SiteFolder() + "f19.flv"), "body of GET /dir/f19.flv HTTP/1.1");

  // With the downloader stopped the entries wait in the site queue.
  session->Stop();
  session->SetBrowserPage({"<a href=\"late.flv\">x</a>"});
  EXPECT_EQ(session->ScanBrowserPage(), 1u);
  loop->RunUntil([] { return false; }, 50);
  EXPECT_EQ(session->Scanner().GetSiteQueue().Count(), 1u);
  EXPECT_EQ(server.RequestCount(), 20u);
}

// The program may end while the prompt is shown: the tick then hands nothing
// over, and nothing starts.
TEST_F(DownloadSessionTest, ShutdownWhileThePromptIsShownHandsNothingOver) {
  options.LeechPrompt = 1;
  Make();
  session->Start();
  session->SetAddressText(server.Url("/page.html"));
  session->SetBrowserPage({"<a href=\"a.flv\">a</a> <a href=\"b.flv\">b</a>"});
  prompt.onShow = [&](std::vector<std::string>&) { session->Shutdown(); };
  EXPECT_EQ(session->ScanBrowserPage(), 2u);
  loop->ProcessPending();
  EXPECT_EQ(prompt.shown, 1);
  loop->RunUntil([] { return false; }, 50);
  EXPECT_TRUE(session->Queue().empty());
  EXPECT_EQ(server.RequestCount(), 0u);
  EXPECT_EQ(prompt.shown, 1);
}

// A body arriving in many fragments changes the slot's texts with each one;
// observers are told at most once per pause, the first at once and the
// latest at the pause's end, and nothing of a transfer after its end.
TEST_F(DownloadSessionTest, SlotTextsAreToldAtMostOncePerPause) {
  const std::string body(1000, 'x');
  struct Case {
    int intervalMs;
    bool oncePerTransfer;
  } cases[] = {{0, false}, {3600 * 1000, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.intervalMs);
    server.SetHandler([&](const testsupport::RecordedRequest&) {
      return testsupport::Reply().Send("HTTP/1.0 200 OK\r\nContent-Length: 1000\r\n\r\n").SendInPieces(body, 100).Close();
    });
    recorder = Recorder();
    session::TSessionSetup setup{log, prompt};
    setup.slotTextIntervalMs = c.intervalMs;
    options.MaxThreads = 1;
    session = std::make_unique<session::TDownloadSession>(*loop, options, setup);
    session->AddObserver(recorder);
    session->AddEntry(Entry("one.flv"));
    session->AddEntry(Entry("two.flv"));
    session->Start();
    ASSERT_TRUE(loop->RunUntil([&] { return recorder.finished == 2; }, 10000));
    if (c.oncePerTransfer) {
      // Each transfer's first text (how many bytes its first fragment held
      // is the network's choice), and none after its end.
      std::vector<std::string> shape;
      for (const std::string& line : recorder.lines)
        shape.push_back(line.rfind("progress 0 ", 0) == 0 && line.find("% of 0.00 MB") != std::string::npos
                            ? "progress 0"
                            : line);
      EXPECT_EQ(shape, (std::vector<std::string>{"running", "started 0 one.flv", "progress 0", "finished 0 one.flv",
                                                 "started 0 two.flv", "progress 0", "finished 0 two.flv"}));
    } else {
      EXPECT_GT(recorder.progressTold, 2);
      EXPECT_EQ(recorder.lines.at(recorder.lines.size() - 2), "progress 0 100% of 0.00 MB");
    }
    session.reset();
  }

  // A transfer that stops sending: its latest text is told once the pause
  // has passed.
  server.SetHandler([&](const testsupport::RecordedRequest&) {
    return testsupport::Reply().Send("HTTP/1.0 200 OK\r\nContent-Length: 2000\r\n\r\n").SendInPieces(body, 100).Stall();
  });
  recorder = Recorder();
  session::TSessionSetup setup{log, prompt};
  setup.slotTextIntervalMs = 50;
  session = std::make_unique<session::TDownloadSession>(*loop, options, setup);
  session->AddObserver(recorder);
  session->AddEntry(Entry("stalled.flv"));
  session->Start();
  ASSERT_TRUE(loop->RunUntil([&] { return recorder.lines.back() == "progress 0 50% of 0.00 MB"; }, 10000));
  EXPECT_LT(recorder.progressTold, 10);
}

// A tick that comes due while the scan runs the loop hands the page's
// entries over inside the scan; the press still counts what the page gave
// (it once counted the site queue's growth and said "no media links").
TEST_F(DownloadSessionTest, AScanCountsItsLinksWhenATickHandsThemOverMeanwhile) {
  session = std::make_unique<session::TDownloadSession>(
      *loop, options, session::TSessionSetup{log, prompt, {}, download::kDispatchIntervalMs, 1});
  session->AddObserver(recorder);
  session->Start();
  session->SetAddressText(server.Url("/dir/page.html"));
  session->SetBrowserPage({"<a href=\"a.flv\">a</a> <a href=\"b.flv\">b</a>"});
  ::usleep(5000);  // the 1 ms tick is due when the scan processes what is pending
  EXPECT_EQ(session->ScanBrowserPage(), 2u);
  EXPECT_EQ(session->Scanner().GetSiteQueue().Count(), 0u);  // handed over inside the scan
  ASSERT_TRUE(loop->RunUntil([&] { return recorder.finished == 2; }, 5000));
}

TEST(SlotCountRule, OneRuleForEveryProgram) {
  const std::pair<int, int> cases[] = {{1, 1}, {5, 5}, {250, 250}, {251, 250}, {100000, 250}, {0, 5}, {-3, 5}};
  for (const auto& [given, slots] : cases) EXPECT_EQ(settings::ClampMaxThreads(given), slots) << given;
}

}  // namespace
