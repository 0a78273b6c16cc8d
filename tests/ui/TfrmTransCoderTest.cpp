#include "ui/TfrmTransCoder.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QToolBar>

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/Dialogs.h"
#include "platform/EventLoop.h"
#include "platform/qt/QtEventLoop.h"
#include "support/ConverterTools.h"
#include "support/HeldDialogs.h"
#include "support/Sandbox.h"

namespace {

using testsupport::Sandbox;

constexpr int kLimitMs = 60000;

// Captions of a tool bar's or menu's actions, "|" for a separator.
QStringList Captions(const QList<QAction*>& actions) {
  QStringList captions;
  for (const QAction* action : actions) captions << (action->isSeparator() ? "|" : action->text());
  return captions;
}

QStringList Rows(const QListWidget* list) {
  QStringList rows;
  for (int i = 0; i < list->count(); ++i)
    rows << list->item(i)->text() + (list->item(i)->checkState() == Qt::Checked ? " [x]" : " [ ]");
  return rows;
}

class TfrmTransCoderTest : public testsupport::SandboxedTest {
 protected:
  // A window whose converter is `converter`, ticking every 5 ms (or at the
  // described 5000 ms, for tests that must see no tick).
  void Create(const std::string& converter, int intervalMs = 5) {
    window = std::make_unique<ui::TfrmTransCoder>(*loop, dialogs, converter, intervalMs);
  }
  bool RunUntil(const std::function<bool()>& condition) { return loop->RunUntil(condition, kLimitMs); }
  std::size_t Reports() { return window->Queue().Reports().size(); }

  std::unique_ptr<platform::EventLoop> loop = platform::CreateQtEventLoop();
  platform::RecordingDialogs dialogs;
  std::unique_ptr<ui::TfrmTransCoder> window;
};

TEST_F(TfrmTransCoderTest, ControlsAndTexts) {
  Create(sandbox / "missing/ffmpeg", 5000);
  ui::TfrmTransCoder& w = *window;
  EXPECT_EQ(w.windowTitle(), "Transcoder");
  EXPECT_TRUE(w.isWindow());
  EXPECT_FALSE(w.windowFlags() & Qt::WindowMaximizeButtonHint);
  EXPECT_TRUE(w.windowFlags() & Qt::WindowMinimizeButtonHint);
  EXPECT_TRUE(w.windowFlags() & Qt::WindowSystemMenuHint);
  EXPECT_EQ(w.minimumSize(), w.maximumSize());
  EXPECT_GE(w.width(), 507);
  EXPECT_GE(w.height(), 428);

  EXPECT_EQ(Captions(w.tbTransCoder->actions()), QStringList({"Start", "Stop", "|", "Add file(s)", "Remove file(s)"}));
  EXPECT_EQ(w.buStart->toolTip(), "Start the transcoder");
  EXPECT_EQ(w.buStop->toolTip(), "Stop the transcoder");
  EXPECT_EQ(w.buAddFile->toolTip(), "Add a file for transcoding.");
  EXPECT_EQ(w.buRemoveFile->toolTip(), "Remove a file from the transcoding queue.");

  EXPECT_EQ(w.Label2->text(), "Output format");
  QStringList formats;
  for (int i = 0; i < w.cmbxDest->count(); ++i) formats << w.cmbxDest->itemText(i);
  EXPECT_EQ(formats, QStringList({"flv", "mpeg", "mpg", "mov", "avi", "wmv", "mp4", "webm", "mkv", "mp3", "m4a"}));
  EXPECT_EQ(w.cmbxDest->currentText(), "flv");
  EXPECT_FALSE(w.cmbxDest->isEditable());
  EXPECT_EQ(w.cmbxDest->toolTip(), "Select the transcoded format.");
  EXPECT_EQ(w.Label3->text(), "Transcoded file is saved to the same location as their source file.");
  EXPECT_EQ(w.GroupBox1->title(), "Source file(s)");
  EXPECT_EQ(w.Label1->text(), "Transcoder is running.");
  EXPECT_EQ(w.Label1->parentWidget(), w.GroupBox1);
  EXPECT_EQ(w.ckbxFiles->parentWidget(), w.GroupBox1);
  EXPECT_EQ(w.ckbxFiles->toolTip(), "Check items you want to delete.");
  EXPECT_EQ(w.ckbxFiles->count(), 0);
  EXPECT_EQ(w.ckbxFiles->contextMenuPolicy(), Qt::CustomContextMenu);
  QStringList buttons;
  for (const QPushButton* button : {w.Button1, w.Button2, w.Button3, w.Button4}) {
    buttons << button->text();
    EXPECT_EQ(button->parentWidget(), w.GroupBox1);
  }
  EXPECT_EQ(buttons, QStringList({"Add", "Remove", "Up", "Down"}));
  EXPECT_EQ(Captions(w.PopupMenu1->actions()), QStringList({"Start", "Stop", "|", "Add files", "Remove Files"}));

  // The queue runs from creation, shown or not.
  EXPECT_FALSE(w.isVisible());
  EXPECT_TRUE(w.Queue().Running());
  EXPECT_EQ(w.Queue().Format(), "flv");
  EXPECT_EQ(w.Queue().ConverterPath(), sandbox / "missing/ffmpeg");

  // The format list has the focus when the window opens.
  w.show();
  QApplication::setActiveWindow(&w);
  ASSERT_TRUE(RunUntil([&] { return w.isVisible(); }));
  EXPECT_EQ(w.focusWidget(), w.cmbxDest);
  w.cmbxDest->setCurrentText("wmv");
  EXPECT_EQ(w.Queue().Format(), "wmv");
}

// The toolbar, the queue's menu and the "Add" button below the queue do the
// same; the other buttons below the queue do nothing.
TEST_F(TfrmTransCoderTest, AddRemoveStartAndStopFromToolbarAndMenu) {
  Create(sandbox / "missing/ffmpeg", 5000);
  ui::TfrmTransCoder& w = *window;
  const std::string a = sandbox / "a.flv", b = sandbox / "b b.flv", c = sandbox / "c.mpg", d = sandbox / "d.avi";
  dialogs.openAnswers = {{a, b}, {c}, {d}};
  w.buAddFile->trigger();
  w.Addfile1->trigger();
  w.Button1->click();  // "Add" below the queue
  ASSERT_EQ(dialogs.Calls().size(), 3u);
  for (const platform::TDialogCall& call : dialogs.Calls()) {
    EXPECT_EQ(call.what, platform::TDialogCall::Kind::Open);
    EXPECT_EQ(call.caption, "All files (*.*)");
  }
  w.buAddFile->trigger();  // cancelled: nothing added
  EXPECT_EQ(Rows(w.ckbxFiles), QStringList({QString::fromStdString(a) + " [ ]", QString::fromStdString(b) + " [ ]",
                                            QString::fromStdString(c) + " [ ]", QString::fromStdString(d) + " [ ]"}));

  w.Button1->click();  // cancelled: nothing added
  for (QPushButton* button : {w.Button2, w.Button3, w.Button4}) button->click();
  EXPECT_EQ(w.ckbxFiles->count(), 4);
  EXPECT_EQ(dialogs.Calls().size(), 5u);

  // A check mark marks an entry for removal.
  w.ckbxFiles->item(1)->setCheckState(Qt::Checked);
  w.ckbxFiles->item(3)->setCheckState(Qt::Checked);
  w.buRemoveFile->trigger();
  EXPECT_EQ(Rows(w.ckbxFiles), QStringList({QString::fromStdString(a) + " [ ]", QString::fromStdString(c) + " [ ]"}));
  w.ckbxFiles->item(0)->setCheckState(Qt::Checked);
  w.RemoveFile1->trigger();
  EXPECT_EQ(Rows(w.ckbxFiles), QStringList({QString::fromStdString(c) + " [ ]"}));
  ASSERT_EQ(w.Queue().Entries().size(), 1u);
  EXPECT_EQ(w.Queue().Entries()[0].path, c);

  w.buStop->trigger();
  EXPECT_EQ(w.Label1->text(), "Transcoder is stopped.");
  EXPECT_FALSE(w.Queue().Running());
  w.StartTranscoder1->trigger();
  EXPECT_EQ(w.Label1->text(), "Transcoder is running (Waiting...).");
  EXPECT_TRUE(w.Queue().Running());
  w.StopTranscoder1->trigger();
  EXPECT_EQ(w.Label1->text(), "Transcoder is stopped.");
  w.buStart->trigger();
  EXPECT_EQ(w.Label1->text(), "Transcoder is running (Waiting...).");
}

// The real ffmpeg converts a queued clip into the format chosen in the window,
// next to its source.
TEST_F(TfrmTransCoderTest, ConvertsTheQueueWithTheRealConverter) {
  testsupport::MakeFlvClip(sandbox / "clip.flv");
  Create(testsupport::ConverterTool("ffmpeg"));
  ui::TfrmTransCoder& w = *window;
  w.show();
  w.buStop->trigger();
  w.cmbxDest->setCurrentText("avi");
  dialogs.openAnswers = {{sandbox / "clip.flv"}};
  w.buAddFile->trigger();
  w.buStart->trigger();
  // The status names the file from the tick that hands it over to the next.
  ASSERT_TRUE(RunUntil([&] { return w.Label1->text() == "Transcoder is running (Processing... clip.flv)"; }));
  ASSERT_TRUE(RunUntil([&] { return Reports() == 1; }));
  EXPECT_EQ(w.ckbxFiles->count(), 0);
  EXPECT_EQ(testsupport::ProbedFormat(sandbox / "clip.avi"), "avi");
  // The finished file's line.
  ASSERT_EQ(w.lbFinished->count(), 1);
  EXPECT_EQ(w.lbFinished->item(0)->text().toStdString(), sandbox / "clip.avi: done");
  ASSERT_TRUE(RunUntil([&] { return w.Label1->text() == "Transcoder is running (Waiting...)"; }));
  EXPECT_EQ(dialogs.Count(), 0);
}

// "Cancel" ends the conversion that runs: the real converter, waiting on a
// source that never ends, is stopped and the file's line says so.
TEST_F(TfrmTransCoderTest, CancelEndsTheRunningConversion) {
  ASSERT_EQ(::mkfifo((sandbox / "live.flv").c_str(), 0600), 0);
  Create(testsupport::ConverterTool("ffmpeg"));
  ui::TfrmTransCoder& w = *window;
  EXPECT_EQ(w.buCancel->text(), "Cancel");
  EXPECT_EQ(w.buCancel->toolTip(), "Cancel the running conversion.");
  w.cmbxDest->setCurrentText("webm");
  dialogs.openAnswers = {{sandbox / "live.flv"}};
  w.buAddFile->trigger();
  int fd = -1;
  ASSERT_TRUE(RunUntil([&] { return (fd = ::open((sandbox / "live.flv").c_str(), O_WRONLY | O_NONBLOCK)) >= 0; }));
  w.buCancel->click();
  ASSERT_TRUE(RunUntil([&] { return Reports() == 1; }));
  ::close(fd);
  ASSERT_EQ(w.lbFinished->count(), 1);
  EXPECT_EQ(w.lbFinished->item(0)->text().toStdString(), sandbox / "live.webm: cancelled");
  EXPECT_FALSE(Sandbox::Exists(sandbox / "live.webm"));
  EXPECT_EQ(dialogs.Count(), 0);
}

// Without a converter each file handed over shows one error box.
TEST_F(TfrmTransCoderTest, MissingConverterShowsOneErrorBoxPerFile) {
  Create(sandbox / "missing/ffmpeg");
  dialogs.openAnswers = {{sandbox / "a.flv", sandbox / "b.flv"}};
  window->buAddFile->trigger();
  ASSERT_TRUE(RunUntil([&] { return Reports() == 2 && !window->Queue().Busy(); }));
  EXPECT_EQ(window->ckbxFiles->count(), 0);
  int boxes = 0;
  for (const platform::TDialogCall& call : dialogs.Calls()) {
    if (call.what != platform::TDialogCall::Kind::Message) continue;
    ++boxes;
    EXPECT_EQ(call.text, "Error starting Calc!");
    EXPECT_EQ(call.kind, platform::TMessageKind::Error);
  }
  EXPECT_EQ(boxes, 2);
}

// While an error box waits for its answer in the window the queue hands
// nothing more over, so the boxes come one after another, never stacked.
TEST_F(TfrmTransCoderTest, MissingConverterShowsOneErrorBoxAtATime) {
  // Each box stays open for many hand-over intervals: the window's own timer
  // runs beside one of the test's with the same interval.
  constexpr int kIntervalMs = 5;
  int passes = 0;
  platform::Timer clock(*loop, kIntervalMs, [&] { ++passes; });
  clock.SetEnabled(true);
  int openedAt = 0;
  std::vector<std::set<int>> rowsWhileOpen(3);
  testsupport::HeldDialogs held(*loop, [&](int box) {
    if (box < 3) rowsWhileOpen[static_cast<std::size_t>(box)].insert(window->ckbxFiles->count());
    return passes - openedAt >= 20;
  });
  held.opened = [&](int) { openedAt = passes; };
  window = std::make_unique<ui::TfrmTransCoder>(*loop, held, sandbox / "missing/ffmpeg", kIntervalMs);
  window->show();
  held.recorded.openAnswers = {{sandbox / "a.flv", sandbox / "b.flv", sandbox / "c.flv"}};
  window->buAddFile->trigger();
  ASSERT_TRUE(RunUntil([&] { return held.Shown() == 3 && held.Open() == 0 && !window->Queue().Busy(); }));
  EXPECT_EQ(held.MostOpen(), 1);
  EXPECT_EQ(held.recorded.Count(), 3);
  EXPECT_EQ(held.recorded.LastText(), "Error starting Calc!");
  EXPECT_EQ(window->ckbxFiles->count(), 0);
  // While a box is open the rows left stay queued: 2 behind the first box,
  // 1 behind the second, none behind the last.
  EXPECT_EQ(rowsWhileOpen, (std::vector<std::set<int>>{{2}, {1}, {0}}));
  window.reset();
}

}  // namespace
