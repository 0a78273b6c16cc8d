#include "transcoder/Transcoder.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "platform/Dialogs.h"
#include "platform/EventLoop.h"
#include "support/ConverterTools.h"
#include "support/HeldDialogs.h"
#include "support/Sandbox.h"
#include "transcoder/Converter.h"

namespace {

using namespace transcoder;
using testsupport::MakeFlvClip;
using testsupport::ProbedFormat;
using testsupport::Sandbox;

// Generous limits for conditions that normally hold within a second; no test
// waits for them to pass.
constexpr int kLimitMs = 60000;
// The hand-over interval of these tests.
constexpr int kTickMs = 5;

class TranscoderQueueTest : public testsupport::SandboxedTest, public TTranscoderView {
 protected:
  void StatusChanged(const std::string& text) override { statuses.push_back(text); }
  void EntryAppended(const std::string& path) override { shown.push_back(path); }
  void EntryRemoved(int index) override { shown.erase(shown.begin() + index); }
  void FileFinished(const std::string& line) override { finished.push_back(line); }

  void Create(const std::string& converter) {
    queue = std::make_unique<TTranscoderQueue>(*loop, dialogs, *this, converter, kTickMs);
  }
  bool RunUntil(const std::function<bool()>& condition) { return loop->RunUntil(condition, kLimitMs); }
  std::size_t Reports() const { return queue->Reports().size(); }
  // Runs until the queue has ticked `ticks` more times.
  void RunTicks(int ticks) {
    const auto waiting = [this] { return std::count(statuses.begin(), statuses.end(), kStatusWaiting); };
    const auto until = waiting() + ticks;
    ASSERT_TRUE(RunUntil([&] { return waiting() >= until; }));
  }
  std::vector<std::string> Sources() const {
    std::vector<std::string> sources;
    for (const TTranscodeReport& report : queue->Reports()) sources.push_back(report.source);
    return sources;
  }

  std::unique_ptr<platform::EventLoop> loop = platform::CreatePollEventLoop();
  platform::RecordingDialogs dialogs;
  std::vector<std::string> statuses;
  std::vector<std::string> shown;
  std::vector<std::string> finished;
  std::unique_ptr<TTranscoderQueue> queue;
};

TEST_F(TranscoderQueueTest, CreationChoosesFlvAndStartsTheQueue) {
  Create(sandbox / "missing/ffmpeg");
  EXPECT_EQ(queue->Format(), "flv");
  EXPECT_EQ(queue->Status(), "Transcoder is running.");
  EXPECT_TRUE(queue->Running());
  EXPECT_FALSE(queue->Busy());
  EXPECT_EQ(queue->ConverterPath(), sandbox / "missing/ffmpeg");
  RunTicks(1);
  EXPECT_EQ(queue->Status(), "Transcoder is running (Waiting...)");
  EXPECT_EQ(dialogs.Count(), 0);
}

// Every unchecked entry is converted, in order, by the real ffmpeg into a file
// of the chosen format beside its source; a checked entry is removed and
// never converted.
TEST_F(TranscoderQueueTest, RealConverterWorksOffTheQueueInOrder) {
  MakeFlvClip(sandbox / "a.flv");
  for (const char* name : {"b.flv", "c.flv"})
    ASSERT_EQ(::link((sandbox / "a.flv").c_str(), (sandbox / name).c_str()), 0);
  Create(testsupport::ConverterTool("ffmpeg"));
  queue->Stop();
  queue->SetFormat("avi");
  queue->AddFiles({sandbox / "a.flv", sandbox / "b.flv", sandbox / "c.flv"});
  EXPECT_EQ(shown, (std::vector<std::string>{sandbox / "a.flv", sandbox / "b.flv", sandbox / "c.flv"}));
  queue->SetChecked(1, true);
  queue->RemoveCheckedFiles();
  EXPECT_EQ(shown, (std::vector<std::string>{sandbox / "a.flv", sandbox / "c.flv"}));
  ASSERT_EQ(queue->Entries().size(), 2u);
  EXPECT_FALSE(queue->Entries()[0].checked);

  statuses.clear();
  queue->Start();
  EXPECT_EQ(queue->Status(), "Transcoder is running (Waiting...).");
  ASSERT_TRUE(RunUntil([&] { return Reports() == 2; }));
  EXPECT_EQ(Sources(), (std::vector<std::string>{sandbox / "a.flv", sandbox / "c.flv"}));
  for (const TTranscodeReport& report : queue->Reports()) {
    EXPECT_TRUE(report.started);
    EXPECT_EQ(report.exitCode, 0) << report.source;
  }
  EXPECT_EQ(ProbedFormat(sandbox / "a.avi"), "avi");
  EXPECT_EQ(ProbedFormat(sandbox / "c.avi"), "avi");
  EXPECT_FALSE(Sandbox::Exists(sandbox / "b.avi"));
  EXPECT_TRUE(shown.empty());
  EXPECT_FALSE(queue->Busy());
  EXPECT_EQ(queue->LastFileName(), "c.flv");
  // Each hand-over shows the file until the next tick.
  for (const char* name : {"a.flv", "c.flv"}) {
    const std::string processing = std::string("Transcoder is running (Processing... ") + name + ")";
    const auto at = std::find(statuses.begin(), statuses.end(), processing);
    ASSERT_NE(at, statuses.end()) << processing;
    ASSERT_NE(at + 1, statuses.end());
    EXPECT_EQ(*(at + 1), "Transcoder is running (Waiting...)");
  }
  EXPECT_EQ(dialogs.Count(), 0);
}

// The converter's own failure shows no box: the file's line carries the
// converter's last error line, and the queue goes on.
TEST_F(TranscoderQueueTest, ConverterFailureGetsItsLastErrorLineNotABox) {
  sandbox.WriteFile("broken.flv", "not a clip");
  MakeFlvClip(sandbox / "good.flv");
  Create(testsupport::ConverterTool("ffmpeg"));
  queue->SetFormat("mov");
  queue->AddFiles({sandbox / "broken.flv", sandbox / "good.flv"});
  ASSERT_TRUE(RunUntil([&] { return Reports() == 2; }));
  EXPECT_NE(queue->Reports()[0].exitCode, 0);
  EXPECT_EQ(ProbedFormat(sandbox / "good.mov"), "mov,mp4,m4a,3gp,3g2,mj2");
  EXPECT_EQ(dialogs.Count(), 0);
  ASSERT_EQ(finished.size(), 2u);
  EXPECT_EQ(finished[0], sandbox / "broken.mov" + ": " + sandbox / "broken.flv" +
                             ": Invalid data found when processing input");
  EXPECT_EQ(finished[1], sandbox / "good.mov" + ": done");
}

// Today's formats with the real converter: the container and the codecs
// each promises, the sound alone for the audio formats, and a line "done"
// for each file.
TEST_F(TranscoderQueueTest, TodaysFormatsWithTheRealConverter) {
  ASSERT_NO_FATAL_FAILURE(testsupport::MakeClipWithSound(sandbox / "clip.mov"));
  struct Case {
    const char* format;
    const char* container;
    const char* codecs;
  };
  const Case cases[] = {
      {"mp4", "mov,mp4,m4a,3gp,3g2,mj2", "h264,aac"},
      {"webm", "matroska,webm", "vp9,opus"},
      {"mkv", "matroska,webm", "h264,aac"},  // copied as they were
      {"mp3", "mp3", "mp3"},
      {"m4a", "mov,mp4,m4a,3gp,3g2,mj2", "aac"},
  };
  Create(testsupport::ConverterTool("ffmpeg"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.format);
    queue->SetFormat(c.format);
    queue->AddFiles({sandbox / "clip.mov"});
    const std::size_t before = Reports();
    ASSERT_TRUE(RunUntil([&] { return Reports() == before + 1; }));
    const std::string output = sandbox / (std::string("clip.") + c.format);
    EXPECT_EQ(finished.back(), output + ": done");
    EXPECT_EQ(ProbedFormat(output), c.container);
    EXPECT_EQ(testsupport::ProbedCodecs(output), c.codecs);
  }
  EXPECT_EQ(finished.size(), std::size(cases));
  EXPECT_EQ(dialogs.Count(), 0);
}

// Cancel ends the running conversion: its line says so, what it had written
// is gone, and the queue goes on with the next file.
TEST_F(TranscoderQueueTest, CancelEndsTheRunningConversion) {
  ::signal(SIGPIPE, SIG_IGN);
  MakeFlvClip(sandbox / "next.flv");
  // A source that never ends: the real converter waits for it until cancelled.
  ASSERT_EQ(::mkfifo((sandbox / "live.flv").c_str(), 0600), 0);
  Create(testsupport::ConverterTool("ffmpeg"));
  queue->Cancel();  // nothing runs: nothing happens
  queue->SetFormat("mp4");
  queue->AddFiles({sandbox / "live.flv", sandbox / "next.flv"});
  ASSERT_TRUE(RunUntil([&] { return queue->Busy(); }));
  // The converter has opened its source once a writer can open the pipe.
  int fd = -1;
  ASSERT_TRUE(RunUntil([&] { return (fd = ::open((sandbox / "live.flv").c_str(), O_WRONLY | O_NONBLOCK)) >= 0; }));
  queue->Cancel();
  ASSERT_TRUE(RunUntil([&] { return Reports() == 1; }));
  ::close(fd);
  EXPECT_TRUE(queue->Reports()[0].cancelled);
  ASSERT_FALSE(finished.empty());
  EXPECT_EQ(finished[0], sandbox / "live.mp4: cancelled");
  EXPECT_FALSE(Sandbox::Exists(sandbox / "live.mp4"));
  ASSERT_TRUE(RunUntil([&] { return Reports() == 2; }));
  EXPECT_EQ(finished[1], sandbox / "next.mp4: done");
  EXPECT_EQ(ProbedFormat(sandbox / "next.mp4"), "mov,mp4,m4a,3gp,3g2,mj2");
  EXPECT_EQ(dialogs.Count(), 0);
}

// A converter that cannot be started shows one error box per file handed
// over; the files leave the queue unconverted and the queue goes on.
TEST_F(TranscoderQueueTest, ConverterThatCannotStartShowsOneBoxPerFile) {
  sandbox.WriteFile("plain/ffmpeg", "#!/bin/sh\nexit 0\n");  // no execute right
  for (const std::string& converter : {sandbox / "missing/ffmpeg", sandbox / "plain/ffmpeg"}) {
    SCOPED_TRACE(converter);
    dialogs.Clear();
    statuses.clear();
    Create(converter);
    queue->AddFiles({sandbox / "1.flv", sandbox / "2.flv", sandbox / "3.flv"});
    ASSERT_TRUE(RunUntil([&] { return Reports() == 3; }));
    RunTicks(3);
    EXPECT_EQ(dialogs.Count(), 3);
    for (const platform::TDialogCall& call : dialogs.Calls()) {
      EXPECT_EQ(call.what, platform::TDialogCall::Kind::Message);
      EXPECT_EQ(call.text, "Error starting Calc!");
      EXPECT_EQ(call.kind, platform::TMessageKind::Error);
    }
    EXPECT_EQ(Sources(), (std::vector<std::string>{sandbox / "1.flv", sandbox / "2.flv", sandbox / "3.flv"}));
    for (const TTranscodeReport& report : queue->Reports()) EXPECT_FALSE(report.started);
    EXPECT_TRUE(queue->Entries().empty());
    EXPECT_FALSE(queue->Busy());
    queue.reset();
  }
}

// While the start failure's box waits for its answer the queue ticks on but
// hands nothing over: one box at a time, and the next file only once the box
// is answered.
TEST_F(TranscoderQueueTest, StartFailureBoxHoldsTheQueueUntilAnswered) {
  constexpr int kTicksOpen = 4;
  std::size_t openedAt = 0;
  const auto ticksSinceOpened = [&] {
    return std::count(statuses.begin() + static_cast<std::ptrdiff_t>(openedAt), statuses.end(), kStatusWaiting);
  };
  testsupport::HeldDialogs held(*loop, [&](int) { return ticksSinceOpened() >= kTicksOpen; });
  held.opened = [&](int box) {
    EXPECT_TRUE(queue->Busy()) << box;
    statuses.push_back("<box>");
    openedAt = statuses.size();
  };
  held.answered = [&](int) { statuses.push_back("</box>"); };
  queue = std::make_unique<TTranscoderQueue>(*loop, held, *this, sandbox / "missing/ffmpeg", kTickMs);
  queue->AddFiles({sandbox / "1.flv", sandbox / "2.flv", sandbox / "3.flv"});
  ASSERT_TRUE(RunUntil([&] { return held.Shown() == 3 && held.Open() == 0 && !queue->Busy(); }));
  RunTicks(2);

  EXPECT_EQ(held.MostOpen(), 1);
  EXPECT_EQ(held.recorded.Count(), 3);
  EXPECT_EQ(held.recorded.LastText(), "Error starting Calc!");
  EXPECT_EQ(Sources(), (std::vector<std::string>{sandbox / "1.flv", sandbox / "2.flv", sandbox / "3.flv"}));
  std::vector<std::string> handOversAndBoxes;
  for (const std::string& status : statuses)
    if (status != kStatusWaiting) handOversAndBoxes.push_back(status);
  const std::string processing = kStatusProcessing;
  EXPECT_EQ(handOversAndBoxes, (std::vector<std::string>{processing + "1.flv)", "<box>", "</box>",
                                                         processing + "2.flv)", "<box>", "</box>",
                                                         processing + "3.flv)", "<box>", "</box>"}));
  queue.reset();
}

// Stop while a file is converted: the conversion goes on to its end, the
// status stays "stopped" and nothing more is handed over until Start. The
// source is a pipe, so the real converter runs until the test feeds it.
TEST_F(TranscoderQueueTest, StopLetsTheRunningConversionFinish) {
  ::signal(SIGPIPE, SIG_IGN);
  MakeFlvClip(sandbox / "clip.flv");
  const std::string clip = Sandbox::ReadFile(sandbox / "clip.flv");
  ASSERT_FALSE(clip.empty());
  ASSERT_EQ(::mkfifo((sandbox / "live.flv").c_str(), 0600), 0);
  Create(testsupport::ConverterTool("ffmpeg"));
  queue->SetFormat("avi");
  queue->AddFiles({sandbox / "live.flv", sandbox / "clip.flv"});
  ASSERT_TRUE(RunUntil([&] { return queue->Busy(); }));
  EXPECT_EQ(queue->Status(), "Transcoder is running (Processing... live.flv)");

  queue->Stop();
  EXPECT_EQ(queue->Status(), "Transcoder is stopped.");
  EXPECT_FALSE(queue->Running());

  // The converter opens its source once it runs.
  int fd = -1;
  ASSERT_TRUE(RunUntil([&] { return (fd = ::open((sandbox / "live.flv").c_str(), O_WRONLY | O_NONBLOCK)) >= 0; }));
  ASSERT_EQ(::fcntl(fd, F_SETFL, 0), 0);
  for (std::size_t at = 0; at < clip.size();) {
    const ssize_t n = ::write(fd, clip.data() + at, clip.size() - at);
    if (n <= 0) break;
    at += static_cast<std::size_t>(n);
  }
  ::close(fd);

  ASSERT_TRUE(RunUntil([&] { return Reports() == 1; }));
  EXPECT_FALSE(queue->Busy());
  EXPECT_EQ(queue->Reports()[0].exitCode, 0);
  EXPECT_EQ(ProbedFormat(sandbox / "live.avi"), "avi");
  EXPECT_EQ(queue->Status(), "Transcoder is stopped.");
  EXPECT_FALSE(queue->Running());
  EXPECT_EQ(queue->Entries().size(), 1u);
  EXPECT_EQ(statuses.back(), "Transcoder is stopped.");

  queue->Start();
  EXPECT_EQ(queue->Status(), "Transcoder is running (Waiting...).");
  ASSERT_TRUE(RunUntil([&] { return Reports() == 2; }));
  EXPECT_EQ(ProbedFormat(sandbox / "clip.avi"), "avi");
}

// A Stop handled while a tick lets the window repaint holds: the tick hands
// nothing over and leaves the timer off.
TEST_F(TranscoderQueueTest, StopDuringTheTicksRepaintHolds) {
  struct StopOnWaiting final : TTranscoderView {
    TTranscoderQueue* queue = nullptr;
    platform::EventLoop* loop = nullptr;
    std::vector<std::string> statuses;
    void StatusChanged(const std::string& text) override {
      statuses.push_back(text);
      if (text == kStatusWaiting) loop->PostTask([this] { queue->Stop(); });
    }
    void EntryAppended(const std::string&) override {}
    void EntryRemoved(int) override {}
  } view;
  view.loop = loop.get();
  TTranscoderQueue stopped(*loop, dialogs, view, sandbox / "missing/ffmpeg", kTickMs);
  view.queue = &stopped;
  stopped.AddFiles({sandbox / "a.flv"});
  ASSERT_TRUE(RunUntil([&] { return !stopped.Running(); }));
  EXPECT_EQ(view.statuses,
            (std::vector<std::string>{"Transcoder is running (Waiting...)", "Transcoder is stopped."}));
  EXPECT_EQ(stopped.Status(), "Transcoder is stopped.");
  EXPECT_EQ(stopped.Entries().size(), 1u);
  EXPECT_FALSE(stopped.Busy());
  EXPECT_EQ(dialogs.Count(), 0);
}

// Files added while a conversion runs are each handed over at the first tick
// after the worker has finished.
TEST_F(TranscoderQueueTest, FilesAddedWhileBusyWaitForTheWorker) {
  // A converter that runs until the test lets it end.
  ASSERT_EQ(::mkfifo((sandbox / "gate").c_str(), 0600), 0);
  sandbox.WriteFile("bin/ffmpeg", "#!/bin/sh\nread line < \"" + (sandbox / "gate") + "\"\n: > \"$3\"\n");
  ASSERT_EQ(::chmod((sandbox / "bin/ffmpeg").c_str(), 0755), 0);
  Create(sandbox / "bin/ffmpeg");
  queue->SetFormat("avi");
  queue->AddFiles({sandbox / "first.flv"});
  ASSERT_TRUE(RunUntil([&] { return queue->Busy(); }));
  queue->AddFiles({sandbox / "second.flv", sandbox / "third.flv"});
  RunTicks(3);
  EXPECT_EQ(queue->Entries().size(), 2u);
  EXPECT_EQ(queue->Status(), "Transcoder is running (Waiting...)");
  EXPECT_EQ(queue->LastFileName(), "first.flv");

  for (int released = 1; released <= 3; ++released) {
    int fd = -1;
    ASSERT_TRUE(RunUntil([&] { return (fd = ::open((sandbox / "gate").c_str(), O_WRONLY | O_NONBLOCK)) >= 0; }));
    ASSERT_EQ(::write(fd, "go\n", 3), 3);
    ::close(fd);
    ASSERT_TRUE(RunUntil([&] { return Reports() == static_cast<std::size_t>(released); }));
  }
  EXPECT_EQ(Sources(),
            (std::vector<std::string>{sandbox / "first.flv", sandbox / "second.flv", sandbox / "third.flv"}));
  for (const char* name : {"first.avi", "second.avi", "third.avi"}) EXPECT_TRUE(Sandbox::Exists(sandbox / name));
}

}  // namespace
