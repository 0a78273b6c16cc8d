#include "ui/TfrmMediaViewer.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QListView>
#include <QMenu>
#include <QScreen>
#include <QSlider>
#include <QTest>
#include <QTimer>
#include <QToolBar>
#include <QWidget>
#include <memory>
#include <string>
#include <vector>

#include "platform/Dialogs.h"
#include "platform/EventLoop.h"
#include "platform/qt/QtEventLoop.h"
#include "shell/Startup.h"
#include "support/Sandbox.h"
#include "viewer/PlaylistRun.h"
#include "viewer/TestClip.h"

namespace {

using platform::TDialogCall;

constexpr const char* kNotAvailable = "Video playback is not possible, VLC is not available.";
constexpr int kLimitMs = 10000;

class TfrmMediaViewerTest : public testsupport::SandboxedTest {
 protected:
  // A viewer whose engine is the real library, or one that does not exist.
  std::unique_ptr<ui::TfrmMediaViewer> Make(bool withEngine) {
    ui::TfrmMediaViewerLinks links{*loop, dialogs};
    links.bringIntoView = [this] { ++broughtIntoView; };
    links.onEntryAdded = [this](const std::string& path) { added.push_back(path); };
    links.engine.libraryName = withEngine ? "libvlc.so.5" : "libvlc-not-installed.so.5";
    links.engine.arguments = engineArguments;
    links.onPlaybackStarted = [this](const std::string& path) { played.push_back(path); };
    links.timerIntervalMs = 20;
    links.handOverBurstMs = 200;
    links.keptPlaylistPath = keptPath;
    links.keepDelayMs = 20;
    return std::make_unique<ui::TfrmMediaViewer>(std::move(links));
  }

  // The rows as the list shows them: check mark and name.
  static std::vector<std::string> Rows(const ui::TfrmMediaViewer& w) {
    std::vector<std::string> rows;
    const QAbstractItemModel* model = w.ckbxPlaylist->model();
    for (int i = 0; i < w.ckbxPlaylist->count(); ++i) {
      const QModelIndex index = model->index(i, 0);
      const bool checked = index.data(Qt::CheckStateRole).toInt() == Qt::Checked;
      rows.push_back((checked ? "[x] " : "[ ] ") + index.data(Qt::DisplayRole).toString().toStdString());
    }
    return rows;
  }
  // The row's tooltip: the entry's path.
  static std::string RowHint(const ui::TfrmMediaViewer& w, int row) {
    return w.ckbxPlaylist->model()->index(row, 0).data(Qt::ToolTipRole).toString().toStdString();
  }
  // Sets a check mark as the user's click does.
  static void SetCheck(ui::TfrmMediaViewer& w, int row, bool on) {
    QAbstractItemModel* model = w.ckbxPlaylist->model();
    model->setData(model->index(row, 0), on ? Qt::Checked : Qt::Unchecked, Qt::CheckStateRole);
  }

  static void Key(QWidget* widget, int key) {
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
    QCoreApplication::sendEvent(widget, &press);
  }

  std::unique_ptr<platform::EventLoop> loop = platform::CreateQtEventLoop();
  platform::RecordingDialogs dialogs;
  int broughtIntoView = 0;
  std::vector<std::string> added;
  std::vector<std::string> played;
  // The viewer's own playlist file; none unless a test sets it.
  std::string keptPath;
  std::vector<std::string> engineArguments = testsupport::HeadlessEngineArguments();
};

TEST_F(TfrmMediaViewerTest, ControlsTextsAndHintsAsAtStart) {
  auto w = Make(false);
  EXPECT_EQ(w->windowTitle(), "Media Viewer");
  EXPECT_EQ(w->minimumHeight(), 550);
  const std::pair<QAction*, const char*> captions[] = {
      {w->buOpen, "Open"}, {w->buPlay, "Play"}, {w->buStop, "Stop"}, {w->ToolButton2, "Fullscreen"},
      {w->buPlaylist, "Playlist"}};
  for (const auto& [action, text] : captions) EXPECT_EQ(action->text(), text);
  const std::pair<QAction*, const char*> hints[] = {
      {w->buOpenPlaylist, "Load playlist"},
      {w->buSavePlaylist, "Save playlist"},
      {w->buActivatePlaylist, "Active the playlist"},
      {w->buDeactivatePlaylist, "Deactive the playlist and stop playback"},
      {w->buPrevItem, "Previous"},
      {w->buNextItem, "Next"}};
  for (const auto& [action, hint] : hints) {
    EXPECT_EQ(action->toolTip(), hint);
    EXPECT_FALSE(action->icon().isNull()) << hint;
  }
  EXPECT_FALSE(w->buPrevItem->isEnabled());
  EXPECT_FALSE(w->buNextItem->isEnabled());
  EXPECT_EQ(w->ckbxPlaylist->toolTip(), "Playlist");
  EXPECT_EQ(w->ckbxPlaylistLoop->text(), "Loop");
  EXPECT_EQ(w->ckbxPlaylistLoop->toolTip(), "loop playlist");
  EXPECT_EQ(w->labCount->text(), "Item(s)");
  EXPECT_EQ(w->labCount->toolTip(), "Items in the playlist");
  EXPECT_EQ(w->laPlayingTime->text(), "00:00:00");
  EXPECT_EQ(w->Label1->text(), "/");
  EXPECT_EQ(w->labDuration->text(), "00:00:00");
  EXPECT_EQ(w->panPlaylist->width(), 201);
  EXPECT_TRUE(w->panPlaylist->isHidden());
  EXPECT_TRUE(w->Panel8->isHidden());
  EXPECT_EQ(w->Panel8->maximumHeight(), 40);
  EXPECT_EQ(w->Panel1->palette().color(QPalette::Window), QColor(Qt::black));
  EXPECT_EQ(w->Timer1->Interval(), 20);
  EXPECT_FALSE(w->Timer1->Enabled());

  std::vector<std::string> menu;
  for (QAction* action : w->pumPlaylist->actions())
    menu.push_back(action->isSeparator() ? "-" : action->text().toStdString());
  EXPECT_EQ(menu, (std::vector<std::string>{"Hide", "-", "Add", "-", "Check All", "Uncheck All", "Invert Checked",
                                            "-", "Delete Checked", "Delete", "Clear"}));

  // The playlist panel: pressed while shown; "Hide" hides it.
  w->buPlaylist->trigger();
  EXPECT_TRUE(w->PlaylistShown);
  EXPECT_FALSE(w->panPlaylist->isHidden());
  EXPECT_TRUE(w->buPlaylist->isChecked());
  w->miHide->trigger();
  EXPECT_FALSE(w->PlaylistShown);
  EXPECT_TRUE(w->panPlaylist->isHidden());
  EXPECT_FALSE(w->buPlaylist->isChecked());
  w->miHide->trigger();  // hidden already: stays hidden
  EXPECT_TRUE(w->panPlaylist->isHidden());
}

TEST_F(TfrmMediaViewerTest, WithoutTheEngineEveryPlaybackStartSaysSoAndNothingElseChanges) {
  const std::string clip = sandbox / "a.mp4";
  auto w = Make(false);
  EXPECT_FALSE(w->EngineAvailable);
  EXPECT_EQ(w->EngineHandle, 0);
  w->AddFiles({clip});
  w->ckbxPlaylist->setCurrentRow(0);

  const std::function<void()> starts[] = {
      [&] { w->PlayFileNow(clip); },
      [&] {
        dialogs.openAnswers.push_back({clip});
        w->buOpen->trigger();
      },
      [&] {
        dialogs.openAnswers.push_back({clip});
        w->Open1Click();
      },
      [&] { w->ckbxPlaylistDblClick(); },
      [&] { w->DoPlay(); },
  };
  int expected = 0;
  for (const auto& start : starts) {
    start();
    ++expected;
    EXPECT_EQ(dialogs.Count(), expected);
    EXPECT_EQ(dialogs.LastText(), kNotAvailable);
    EXPECT_EQ(w->windowTitle(), "Media Viewer");
    EXPECT_EQ(w->buPlay->text(), "Play");
    EXPECT_EQ(w->labDuration->text(), "00:00:00");
    EXPECT_FALSE(w->Timer1->Enabled());
    EXPECT_FALSE(w->PlaybackPaused);
  }
  EXPECT_TRUE(w->Stopped);  // as PlayFileNow set it; DoPlay did not clear it
  EXPECT_EQ(broughtIntoView, 1);

  // Stop and Fullscreen do their window side only.
  w->buStop->trigger();
  w->ToolButton2->trigger();
  EXPECT_EQ(w->windowTitle(), "Media Viewer");
  EXPECT_EQ(w->buPlay->text(), "Play");
  EXPECT_EQ(dialogs.Count(), expected);

  // A cancelled Open changes nothing at all.
  dialogs.Clear();
  w->CurrentFile = "kept";
  w->buOpen->trigger();
  EXPECT_EQ(w->CurrentFile, "kept");
  EXPECT_EQ(dialogs.Count(), 0);
  ASSERT_EQ(dialogs.Calls().size(), 1u);
  EXPECT_EQ(dialogs.Calls()[0].text, "Media Selection");
  EXPECT_EQ(dialogs.Calls()[0].caption, "All Files (*)");
}

// "Fullscreen" makes the video area a full-screen window that shows it
// alone; Escape, pressed as a user does, or a second press puts it back into
// the viewer's layout where it was.
TEST_F(TfrmMediaViewerTest, FullscreenShowsTheVideoAreaAloneUntilEscapeOrASecondPress) {
  auto w = Make(true);
  ASSERT_TRUE(w->EngineAvailable);
  w->resize(700, 600);
  w->show();
  ASSERT_TRUE(loop->RunUntil([&] { return w->isVisible() && w->Panel1->isVisible(); }, kLimitMs));
  const QRect normal = w->Panel1->geometry();
  const QRect screen = w->screen()->geometry();
  ASSERT_NE(normal.size(), screen.size());

  enum class Back { Escape, SecondPress };
  for (const Back back : {Back::Escape, Back::SecondPress, Back::Escape}) {
    SCOPED_TRACE(back == Back::Escape ? "Escape" : "second press");
    w->ToolButton2->trigger();
    EXPECT_EQ(w->windowTitle(), "VLC_FullScreen=0");
    EXPECT_TRUE(w->VideoFullScreen());
    ASSERT_TRUE(w->Panel1->isWindow());
    EXPECT_TRUE(w->Panel1->isFullScreen());
    EXPECT_TRUE(w->Panel1->isVisible());
    for (const QWidget* control : {static_cast<QWidget*>(w->tbViewer), w->panPlaylist, w->Panel8})
      EXPECT_NE(control->window(), w->Panel1);
    EXPECT_TRUE(loop->RunUntil([&] { return w->Panel1->geometry() == screen; }, kLimitMs))
        << w->Panel1->geometry().width() << "x" << w->Panel1->geometry().height();

    if (back == Back::Escape) {
      ASSERT_TRUE(loop->RunUntil([&] { return QApplication::activeWindow() == w->Panel1; }, kLimitMs));
      QTest::keyClick(w->Panel1, Qt::Key_Escape);
    } else {
      w->ToolButton2->trigger();
    }
    EXPECT_FALSE(w->VideoFullScreen());
    ASSERT_FALSE(w->Panel1->isWindow());
    EXPECT_EQ(w->Panel1->parentWidget(), w.get());
    EXPECT_FALSE(w->Panel1->isFullScreen());
    EXPECT_TRUE(w->Panel1->isVisible());
    EXPECT_TRUE(loop->RunUntil([&] { return w->Panel1->geometry() == normal; }, kLimitMs));
  }

  // Escape outside full screen is no one's business here.
  QApplication::setActiveWindow(w.get());
  QTest::keyClick(w.get(), Qt::Key_Escape);
  EXPECT_FALSE(w->VideoFullScreen());
  EXPECT_EQ(w->Panel1->parentWidget(), w.get());

  // A viewer that goes while its video is full screen takes the video along.
  w->ToolButton2->trigger();
  ASSERT_TRUE(w->Panel1->isWindow());
  w.reset();
  for (const QWidget* top : QApplication::topLevelWidgets()) EXPECT_NE(top->objectName(), "Panel1");
}

// A viewer that is not on screen has no video area to show: "Fullscreen"
// only calls the engine.
TEST_F(TfrmMediaViewerTest, FullscreenOfAViewerNotShownChangesNoLayout) {
  auto w = Make(true);
  w->ToolButton2->trigger();
  EXPECT_EQ(w->windowTitle(), "VLC_FullScreen=0");
  EXPECT_FALSE(w->VideoFullScreen());
  EXPECT_EQ(w->Panel1->parentWidget(), w.get());
}

TEST_F(TfrmMediaViewerTest, PlaysThroughTheRealEngineWithPauseCaptionsAndTheTimeDisplay) {
  const std::string clip = sandbox / "clip.mp4";
  ASSERT_NO_FATAL_FAILURE(testsupport::MakeTestClip(clip, 3));
  auto w = Make(true);
  ASSERT_TRUE(w->EngineAvailable);
  ASSERT_GT(w->EngineHandle, 0);

  // Play with no current file does nothing.
  w->buPlay->trigger();
  EXPECT_EQ(w->windowTitle(), "Media Viewer");
  EXPECT_EQ(w->buPlay->text(), "Play");

  // The main window's Enter: stopped, current file, Play.
  w->PlayFileNow(clip);
  EXPECT_EQ(w->CurrentFile, clip);
  EXPECT_FALSE(w->Stopped);
  EXPECT_EQ(w->buPlay->text(), "Pause");
  EXPECT_EQ(w->labDuration->text(), "0:00:03");
  EXPECT_TRUE(w->windowTitle().startsWith("VLC_LengthGet=30")) << w->windowTitle().toStdString();
  EXPECT_TRUE(w->Timer1->Enabled());
  ASSERT_TRUE(loop->RunUntil([&] { return w->laPlayingTime->text() != "00:00:00"; }, kLimitMs));
  EXPECT_TRUE(w->laPlayingTime->text().startsWith("0:00:0"));
  EXPECT_TRUE(w->windowTitle().startsWith("VLC_TimeGet=")) << w->windowTitle().toStdString();

  // Play twice: paused, then playing again.
  w->Timer1->SetEnabled(false);
  w->buPlay->trigger();
  EXPECT_TRUE(w->PlaybackPaused);
  EXPECT_EQ(w->buPlay->text(), "Play");
  EXPECT_EQ(w->windowTitle(), "VLC_Pause=0");
  w->buPlay->trigger();
  EXPECT_FALSE(w->PlaybackPaused);
  EXPECT_EQ(w->buPlay->text(), "Pause");
  EXPECT_EQ(w->windowTitle(), "VLC_Pause=0");
  w->ToolButton2->trigger();
  EXPECT_EQ(w->windowTitle(), "VLC_FullScreen=0");

  // A new playback after a pause starts unpaused.
  w->buPlay->trigger();
  ASSERT_TRUE(w->PlaybackPaused);
  w->ckbxPlaylistDblClick();  // nothing selected: nothing happens
  EXPECT_TRUE(w->PlaybackPaused);
  w->AddEntry(clip);
  w->ckbxPlaylist->setCurrentRow(0);
  w->ckbxPlaylistDblClick();
  EXPECT_FALSE(w->PlaybackPaused);
  EXPECT_EQ(w->buPlay->text(), "Pause");
  EXPECT_EQ(w->labDuration->text(), "0:00:03");

  // Stop, then Play starts a new playback of the same file.
  w->buStop->trigger();
  EXPECT_TRUE(w->Stopped);
  EXPECT_EQ(w->buPlay->text(), "Play");
  EXPECT_FALSE(w->Timer1->Enabled());
  EXPECT_EQ(w->windowTitle(), "VLC_PlaylistClear=0");
  w->buPlay->trigger();
  EXPECT_FALSE(w->Stopped);
  EXPECT_EQ(w->buPlay->text(), "Pause");
  EXPECT_TRUE(w->windowTitle().startsWith("VLC_LengthGet=30"));

  // Closing ends the engine instance.
  w->FormClose();
  EXPECT_EQ(w->windowTitle(), "VLC_Destroy=0");
  EXPECT_EQ(w->EngineHandle, 0);
  EXPECT_EQ(dialogs.Count(), 0);
}

// The player's bar and keys over the real engine: the seek bar spans the
// length, dragging it or Left and Right move the playback (10 s, within the
// file), Space pauses and plays, F, Escape and a double-click on the video
// switch full screen, volume and mute reach the library.
TEST_F(TfrmMediaViewerTest, SeekBarTimeVolumeAndKeysDriveTheRealEngine) {
  // Thirty seconds with a tone: the library has a sound output only while a
  // file with sound plays.
  const std::string clip = sandbox / "thirty.mp4";
  const testsupport::ChildResult made = testsupport::RunChild(
      {"/usr/bin/ffmpeg",
       {"-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=duration=30:size=160x120:rate=10", "-f", "lavfi",
        "-i", "sine=frequency=440:duration=30", "-pix_fmt", "yuv420p", "-shortest", clip}},
      60000);
  ASSERT_EQ(made.exitCode, 0) << made.err;
  // A sound output with a volume of its own and no device behind it.
  engineArguments = {"--quiet", "--vout=dummy", "--aout=amem", "--no-video-title-show"};
  auto w = Make(true);
  ASSERT_TRUE(w->EngineAvailable);
  w->resize(700, 600);
  w->show();
  ASSERT_TRUE(loop->RunUntil([&] { return w->isVisible(); }, kLimitMs));
  EXPECT_EQ(w->labTime->text(), "0:00 / 0:00");
  EXPECT_EQ(w->tbarSeek->maximum(), 0);
  // Nothing plays: the keys that move the playback change nothing.
  QTest::keyClick(w.get(), Qt::Key_Right);
  EXPECT_EQ(w->tbarSeek->value(), 0);

  w->PlayFileNow(clip);
  const std::int64_t length = w->Engine().KnownLength(w->EngineHandle);
  ASSERT_GT(length, 290000000);
  EXPECT_EQ(w->tbarSeek->maximum(), length / 10000);
  EXPECT_TRUE(w->labTime->text().endsWith(" / 0:30")) << w->labTime->text().toStdString();
  ASSERT_TRUE(loop->RunUntil([&] { return w->Engine().VLC_TimeGet(w->EngineHandle) > 0; }, kLimitMs));

  // Space pauses (the position then stands where it is sent) and plays.
  QTest::keyClick(w.get(), Qt::Key_Space);
  EXPECT_TRUE(w->PlaybackPaused);
  EXPECT_EQ(w->buPlay->text(), "Play");
  const auto engineAt = [&](std::int64_t seconds) {
    return loop->RunUntil(
        [&] {
          const std::int64_t now = w->Engine().VLC_TimeGet(w->EngineHandle);
          return now >= seconds * 10000000 - 5000000 && now <= seconds * 10000000 + 5000000;
        },
        kLimitMs);
  };

  // The bar dragged to 0:20 and let go.
  w->tbarSeek->setSliderDown(true);
  w->tbarSeek->setSliderPosition(20000);
  EXPECT_EQ(w->labTime->text(), "0:20 / 0:30");
  w->tbarSeek->setSliderDown(false);
  EXPECT_TRUE(engineAt(20)) << w->Engine().VLC_TimeGet(w->EngineHandle);
  EXPECT_EQ(w->tbarSeek->value(), 20000);

  // Left and Right: 10 s steps, never before the start or past the end.
  struct Step {
    int key;
    std::int64_t seconds;
  };
  const Step steps[] = {{Qt::Key_Left, 10}, {Qt::Key_Left, 0}, {Qt::Key_Left, 0}, {Qt::Key_Right, 10},
                        {Qt::Key_Right, 20}};
  for (const Step& step : steps) {
    QTest::keyClick(w.get(), static_cast<Qt::Key>(step.key));
    EXPECT_EQ(w->tbarSeek->value(), step.seconds * 1000) << step.seconds;
    EXPECT_TRUE(engineAt(step.seconds)) << step.seconds << " " << w->Engine().VLC_TimeGet(w->EngineHandle);
    ASSERT_TRUE(loop->RunUntil([&] { return w->labTime->text().startsWith(QString("0:%1").arg(step.seconds, 2, 10, QChar('0'))); }, kLimitMs))
        << w->labTime->text().toStdString();
  }
  // Past the end lands on the end.
  QTest::keyClick(w.get(), Qt::Key_Right);
  QTest::keyClick(w.get(), Qt::Key_Right);
  EXPECT_EQ(w->tbarSeek->value(), w->tbarSeek->maximum());

  QTest::keyClick(w.get(), Qt::Key_Space);
  EXPECT_FALSE(w->PlaybackPaused);
  EXPECT_EQ(w->buPlay->text(), "Pause");

  // Volume and mute.
  ASSERT_TRUE(loop->RunUntil([&] { return w->Engine().Volume(w->EngineHandle) >= 0; }, kLimitMs));
  // The sound output may be rebuilt under way (after a seek or a pause); the
  // viewer's tick then applies the slider and "Mute" again, so each value is
  // waited for rather than read at once.
  for (const int percent : {35, 0, 100}) {
    w->tbarVolume->setValue(percent);
    EXPECT_TRUE(loop->RunUntil([&] { return w->Engine().Volume(w->EngineHandle) == percent; }, kLimitMs))
        << percent << ": " << w->Engine().Volume(w->EngineHandle);
  }
  w->chkbxMute->click();
  EXPECT_TRUE(loop->RunUntil([&] { return w->Engine().Muted(w->EngineHandle) == 1; }, kLimitMs));
  w->chkbxMute->click();
  EXPECT_TRUE(loop->RunUntil([&] { return w->Engine().Muted(w->EngineHandle) == 0; }, kLimitMs));
  // Set while stopped, they reach the next playback's sound output.
  w->buStop->trigger();
  w->tbarVolume->setValue(45);
  w->chkbxMute->click();
  w->buPlay->trigger();
  EXPECT_TRUE(loop->RunUntil(
      [&] { return w->Engine().Volume(w->EngineHandle) == 45 && w->Engine().Muted(w->EngineHandle) == 1; }, kLimitMs))
      << w->Engine().Volume(w->EngineHandle) << " " << w->Engine().Muted(w->EngineHandle);
  w->chkbxMute->click();

  // F and a double-click toggle full screen; Escape and F on the full-screen
  // video leave it.
  enum class Way { F, DoubleClick };
  for (const Way way : {Way::F, Way::DoubleClick, Way::F}) {
    if (way == Way::F)
      QTest::keyClick(w.get(), Qt::Key_F);
    else
      QTest::mouseDClick(w->Panel1, Qt::LeftButton);
    ASSERT_TRUE(w->VideoFullScreen());
    ASSERT_TRUE(loop->RunUntil([&] { return QApplication::activeWindow() == w->Panel1; }, kLimitMs));
    QTest::keyClick(w->Panel1, way == Way::DoubleClick ? Qt::Key_F : Qt::Key_Escape);
    EXPECT_FALSE(w->VideoFullScreen());
    EXPECT_EQ(w->Panel1->parentWidget(), w.get());
    QApplication::setActiveWindow(w.get());
  }
  EXPECT_EQ(dialogs.Count(), 0);
}

// Played to its end, a single file or the last entry of a running playlist
// leaves the viewer stopped: Play reads "Play", the time zero, the playlist's
// buttons as before the run.
TEST_F(TfrmMediaViewerTest, PlaybackToItsEndReturnsToTheStoppedState) {
  const std::string a = sandbox / "a.mp4", b = sandbox / "b.mp4";
  ASSERT_NO_FATAL_FAILURE(testsupport::MakeTestClip(a, 1));
  ASSERT_NO_FATAL_FAILURE(testsupport::MakeTestClip(b, 1));
  auto w = Make(true);
  ASSERT_TRUE(w->EngineAvailable);
  w->AddFiles({a});
  w->AddEntry(sandbox / "unchecked.mp4");
  w->AddFiles({b});

  enum class Start { SingleFile, Playlist };
  for (const Start start : {Start::SingleFile, Start::Playlist}) {
    SCOPED_TRACE(start == Start::SingleFile ? "single file" : "playlist");
    std::vector<std::string> started;
    if (start == Start::SingleFile) {
      w->PlayFileNow(a);
      started.push_back(w->CurrentFile);
      EXPECT_EQ(w->buPlay->text(), "Pause");
      ASSERT_TRUE(loop->RunUntil([&] { return w->Stopped; }, kLimitMs));
    } else {
      platform::Timer watch(*loop, 5, [&] {
        if (started.empty() || started.back() != w->CurrentFile) started.push_back(w->CurrentFile);
        EXPECT_FALSE(w->buActivatePlaylist->isEnabled());
        EXPECT_FALSE(w->buOpenPlaylist->isEnabled());
        EXPECT_FALSE(w->buSavePlaylist->isEnabled());
      });
      watch.SetEnabled(true);
      w->buActivatePlaylist->trigger();  // returns at the list's end
      EXPECT_FALSE(loop->Terminated());
      ASSERT_NE(w->Run(), nullptr);
      EXPECT_TRUE(w->Run()->Finished());
    }
    const std::vector<std::string> expected =
        start == Start::SingleFile ? std::vector<std::string>{a} : std::vector<std::string>{a, b};
    EXPECT_EQ(started, expected);
    EXPECT_TRUE(w->Stopped);
    EXPECT_FALSE(w->PlaybackPaused);
    EXPECT_EQ(w->buPlay->text(), "Play");
    EXPECT_EQ(w->laPlayingTime->text(), "0:00:00");
    EXPECT_FALSE(w->Timer1->Enabled());
    EXPECT_TRUE(w->buActivatePlaylist->isEnabled());
    EXPECT_TRUE(w->buOpenPlaylist->isEnabled());
    EXPECT_TRUE(w->buSavePlaylist->isEnabled());
    EXPECT_FALSE(w->buPrevItem->isEnabled());
    EXPECT_FALSE(w->buNextItem->isEnabled());
  }
  // Stopped, Play starts the last file again.
  w->buPlay->trigger();
  EXPECT_EQ(w->CurrentFile, b);
  EXPECT_EQ(w->buPlay->text(), "Pause");
  EXPECT_EQ(dialogs.Count(), 0);
}

// The playlist's Play with nothing checked starts no run, so it locks none
// of the playlist's buttons; it plays the current file when there is one.
TEST_F(TfrmMediaViewerTest, PlaylistPlayWithNothingCheckedLocksNothing) {
  const std::string clip = sandbox / "clip.mp4";
  ASSERT_NO_FATAL_FAILURE(testsupport::MakeTestClip(clip, 1));
  auto w = Make(true);
  for (const bool withEntry : {false, true}) {
    if (withEntry) w->AddEntry(clip);  // unchecked
    w->buActivatePlaylist->trigger();
    EXPECT_EQ(w->Run(), nullptr);
    EXPECT_EQ(w->windowTitle(), "Media Viewer");
    EXPECT_EQ(w->buPlay->text(), "Play");
    for (QAction* enabled : {w->buActivatePlaylist, w->buOpenPlaylist, w->buSavePlaylist})
      EXPECT_TRUE(enabled->isEnabled()) << enabled->toolTip().toStdString();
    for (QAction* disabled : {w->buPrevItem, w->buNextItem})
      EXPECT_FALSE(disabled->isEnabled()) << disabled->toolTip().toStdString();
  }
  w->SetCurrentFile(clip);
  w->buActivatePlaylist->trigger();
  EXPECT_EQ(w->Run(), nullptr);
  EXPECT_EQ(w->buPlay->text(), "Pause");
  EXPECT_TRUE(w->buActivatePlaylist->isEnabled());
  EXPECT_EQ(dialogs.Count(), 0);
}

// Files opened with the program from outside join the playlist checked, the
// viewer comes into view and the first plays, once the hand-over has been
// answered; of a burst of hand-overs only the first file plays, and a later
// hand-over plays its own first.
TEST_F(TfrmMediaViewerTest, HandedOverFilesAreAddedCheckedAndTheFirstOfABurstPlays) {
  const std::string a = sandbox / "a.mp4", b = sandbox / "b.mp4", c = sandbox / "c.mp4";
  for (const std::string& clip : {a, b, c}) ASSERT_NO_FATAL_FAILURE(testsupport::MakeTestClip(clip, 1));
  auto w = Make(true);
  ASSERT_TRUE(w->EngineAvailable);
  w->AddEntry("/m/before.mp3");

  w->OpenHandedOver({a});
  EXPECT_TRUE(played.empty()) << "the hand-over is answered first";
  w->OpenHandedOver({b, c});
  EXPECT_EQ(Rows(*w), (std::vector<std::string>{"[ ] before.mp3", "[x] a.mp4", "[x] b.mp4", "[x] c.mp4"}));
  EXPECT_EQ(broughtIntoView, 2);
  ASSERT_TRUE(loop->RunUntil([&] { return !w->HandOverBurst(); }, kLimitMs));
  EXPECT_EQ(played, std::vector<std::string>{a});
  EXPECT_EQ(w->CurrentFile, a);
  EXPECT_EQ(w->buPlay->text(), "Pause");
  EXPECT_EQ(w->ckbxPlaylist->currentRow(), 1);

  w->OpenHandedOver({c});
  ASSERT_TRUE(loop->RunUntil([&] { return played.size() == 2; }, kLimitMs));
  EXPECT_EQ(played.back(), c);
  EXPECT_EQ(w->ckbxPlaylist->currentRow(), 4);
  EXPECT_EQ(w->labCount->text(), "5 Items");
  EXPECT_EQ(dialogs.Count(), 0);
}

// The playlist, its check marks and the loop setting outlast the run: kept
// in the viewer's own file shortly after every change and when the window
// goes, and read by the next window.
TEST_F(TfrmMediaViewerTest, ThePlaylistItsMarksAndLoopAreKeptAcrossRestarts) {
  keptPath = sandbox / "Playlist.m3u";
  sandbox.WriteFile("titled.m3u", "#EXTM3U\r\n#EXTINF:3,My clip\r\n/home/u/clip.flv\r\n");
  {
    auto w = Make(false);
    EXPECT_EQ(w->Playlist().Count(), 0);
    dialogs.openAnswers.push_back({sandbox / "titled.m3u"});
    w->buOpenPlaylist->trigger();
    w->AddFiles({"/m/a.mp3", "/m/b.mp3"});
    w->AddEntry("/m/c.avi");
    SetCheck(*w, 1, false);
    // Written soon after a change, not only at the end.
    ASSERT_TRUE(loop->RunUntil(
        [&] { return testsupport::Sandbox::ReadFile(keptPath).find("#VELMORA-CHECKED:0\r\n/m/a.mp3") != std::string::npos; },
        kLimitMs));
    w->ckbxPlaylistLoop->setChecked(true);
  }
  EXPECT_EQ(testsupport::Sandbox::ReadFile(keptPath),
            "#EXTM3U\r\n#VELMORA-LOOP:1\r\n#EXTINF:3,My clip\r\n#VELMORA-CHECKED:1\r\n/home/u/clip.flv\r\n"
            "#VELMORA-CHECKED:0\r\n/m/a.mp3\r\n#VELMORA-CHECKED:1\r\n/m/b.mp3\r\n#VELMORA-CHECKED:0\r\n/m/c.avi\r\n");

  auto next = Make(false);
  EXPECT_EQ(Rows(*next), (std::vector<std::string>{"[x] My clip", "[ ] a.mp3", "[x] b.mp3", "[ ] c.avi"}));
  EXPECT_TRUE(next->ckbxPlaylistLoop->isChecked());
  EXPECT_EQ(next->labCount->text(), "4 Items");
  // Cleared and unlooped, it is kept so.
  next->miClear->trigger();
  next->ckbxPlaylistLoop->setChecked(false);
  next.reset();
  EXPECT_EQ(testsupport::Sandbox::ReadFile(keptPath), "#EXTM3U\r\n#VELMORA-LOOP:0\r\n");
}

// "Open Files": the chosen files join the playlist checked, the viewer comes
// into view and the first one plays.
TEST_F(TfrmMediaViewerTest, OpenFilesListsTheChosenFilesAndPlaysTheFirst) {
  const std::string a = sandbox / "a.mp4", b = sandbox / "b.mp4";
  ASSERT_NO_FATAL_FAILURE(testsupport::MakeTestClip(a, 1));
  ASSERT_NO_FATAL_FAILURE(testsupport::MakeTestClip(b, 1));
  auto w = Make(true);
  w->AddEntry("/m/before.mp3");
  dialogs.openAnswers.push_back({a, b});
  w->Open1Click();
  ASSERT_EQ(dialogs.Calls().size(), 1u);
  EXPECT_EQ(dialogs.Calls()[0].text, "Media Selection");
  EXPECT_EQ(Rows(*w), (std::vector<std::string>{"[ ] before.mp3", "[x] a.mp4", "[x] b.mp4"}));
  EXPECT_EQ(RowHint(*w, 1), a);
  EXPECT_EQ(w->labCount->text(), "3 Items");
  EXPECT_EQ(w->CurrentFile, a);
  EXPECT_EQ(broughtIntoView, 1);
  EXPECT_EQ(w->buPlay->text(), "Pause");
  EXPECT_TRUE(w->windowTitle().startsWith("VLC_LengthGet=10")) << w->windowTitle().toStdString();

  // Cancelled: nothing changes.
  w->Open1Click();
  EXPECT_EQ(w->Playlist().Count(), 3);
  EXPECT_EQ(broughtIntoView, 1);
  EXPECT_EQ(dialogs.Count(), 0);
}

TEST_F(TfrmMediaViewerTest, EditingThePlaylist) {
  auto w = Make(false);
  w->AddFiles({"/m/a.mp3", "/m/b.mp3"});
  EXPECT_EQ(w->labCount->text(), "2 Items");
  w->AddEntry("/m/c.avi");
  EXPECT_EQ(Rows(*w), (std::vector<std::string>{"[x] a.mp3", "[x] b.mp3", "[ ] c.avi"}));
  EXPECT_EQ(w->labCount->text(), "3 Items");
  EXPECT_EQ(added, (std::vector<std::string>{"/m/a.mp3", "/m/b.mp3", "/m/c.avi"}));

  // The check marks the user sets are the playlist's.
  SetCheck(*w, 0, false);
  EXPECT_FALSE(w->Playlist().Entry(0).checked);

  struct Step {
    QAction* action;
    std::vector<std::string> rows;
  };
  const Step steps[] = {
      {w->miCheckAll, {"[x] a.mp3", "[x] b.mp3", "[x] c.avi"}},
      {w->miUncheckAll, {"[ ] a.mp3", "[ ] b.mp3", "[ ] c.avi"}},
  };
  for (const Step& step : steps) {
    step.action->trigger();
    EXPECT_EQ(Rows(*w), step.rows) << step.action->text().toStdString();
  }
  SetCheck(*w, 1, true);
  w->miInvertChecked->trigger();
  EXPECT_EQ(Rows(*w), (std::vector<std::string>{"[x] a.mp3", "[ ] b.mp3", "[x] c.avi"}));

  // A click shows the selected entry as the list's hint.
  w->ckbxPlaylist->setCurrentRow(2);
  w->ckbxPlaylistClick();
  EXPECT_EQ(w->ckbxPlaylist->toolTip(), "/m/c.avi");

  // Dragging the last entry onto the first row moves it there; dropped
  // below the last row, an entry goes to the end.
  w->ckbxPlaylistDragDrop(2, 0);
  EXPECT_EQ(Rows(*w), (std::vector<std::string>{"[x] c.avi", "[x] a.mp3", "[ ] b.mp3"}));
  w->ckbxPlaylistDragDrop(0, -1);
  EXPECT_EQ(Rows(*w), (std::vector<std::string>{"[x] a.mp3", "[ ] b.mp3", "[x] c.avi"}));

  // Insert asks for files and adds them checked; Delete removes the
  // selected entry.
  dialogs.openAnswers.push_back({"/m/d.mp3", "/m/e.mp3"});
  Key(w->ckbxPlaylist, Qt::Key_Insert);
  ASSERT_FALSE(dialogs.Calls().empty());
  EXPECT_EQ(dialogs.Calls().back().what, TDialogCall::Kind::Open);
  EXPECT_EQ(dialogs.Calls().back().text, "Media Selection");
  EXPECT_EQ(w->labCount->text(), "5 Items");
  w->ckbxPlaylist->setCurrentRow(1);
  Key(w->ckbxPlaylist, Qt::Key_Delete);
  EXPECT_EQ(Rows(*w), (std::vector<std::string>{"[x] a.mp3", "[x] c.avi", "[x] d.mp3", "[x] e.mp3"}));
  SetCheck(*w, 3, false);
  w->miDeleteChecked->trigger();
  EXPECT_EQ(Rows(*w), (std::vector<std::string>{"[ ] e.mp3"}));
  EXPECT_EQ(w->labCount->text(), "1 Items");
  w->ckbxPlaylist->setCurrentRow(-1);
  w->miDelete->trigger();  // nothing selected: nothing removed
  EXPECT_EQ(w->Playlist().Count(), 1);
  w->ckbxPlaylist->setCurrentRow(0);
  w->ckbxPlaylistClick();
  EXPECT_EQ(w->ckbxPlaylist->toolTip(), "/m/e.mp3");
  w->miClear->trigger();
  EXPECT_EQ(w->Playlist().Count(), 0);
  EXPECT_EQ(w->labCount->text(), "0 Items");
  EXPECT_EQ(w->ckbxPlaylist->toolTip(), "Playlist");
}

TEST_F(TfrmMediaViewerTest, FiveLinePlaylistImportedByTheMainWindowAndLoadedByTheViewer) {
  sandbox.WriteFile("five.m3u",
                    "#EXTM3U\r\n\r\n#EXTINF:3,My clip\r\n  /home/u/clip.flv  \r\nhttp://example.com/a.mp3\r\nwww.example.mp3\r\n");
  const std::string five = sandbox / "five.m3u";
  auto w = Make(false);

  // The main window's import: only the local path, trimmed, unchecked.
  shell::ImportPlaylistFile(five, *w);
  EXPECT_EQ(Rows(*w), (std::vector<std::string>{"[ ] clip.flv"}));
  EXPECT_EQ(RowHint(*w, 0), "/home/u/clip.flv");

  // The viewer's own Load: the header, the empty line and the title line
  // are no entries; the title names its entry; every entry is checked.
  w->ckbxPlaylistLoop->setChecked(true);
  dialogs.openAnswers.push_back({five});
  w->buOpenPlaylist->trigger();
  ASSERT_EQ(dialogs.Calls().size(), 1u);
  EXPECT_EQ(dialogs.Calls()[0].text, "Load Playlist Dialog");
  EXPECT_EQ(dialogs.Calls()[0].caption, "Playlist file (*.m3u)");
  EXPECT_EQ(Rows(*w), (std::vector<std::string>{"[x] My clip", "[x] a.mp3", "[x] www.example.mp3"}));
  const char* hints[] = {"  /home/u/clip.flv  ", "http://example.com/a.mp3", "www.example.mp3"};
  for (int row = 0; row < 3; ++row) EXPECT_EQ(RowHint(*w, row), hints[row]);
  EXPECT_FALSE(w->ckbxPlaylistLoop->isChecked());
  EXPECT_EQ(w->labCount->text(), "3 Items");
  for (QAction* enabled : {w->buOpenPlaylist, w->buSavePlaylist, w->buActivatePlaylist})
    EXPECT_TRUE(enabled->isEnabled()) << enabled->toolTip().toStdString();

  // Saving after a load writes back to that file without asking, with its
  // header and title line, so that it loads as it was.
  w->AddFiles({"/m/new.mp3"});
  w->buSavePlaylist->trigger();
  EXPECT_EQ(dialogs.Calls().size(), 1u);
  EXPECT_EQ(testsupport::Sandbox::ReadFile(five),
            "#EXTM3U\r\n#EXTINF:3,My clip\r\n  /home/u/clip.flv  \r\nhttp://example.com/a.mp3\r\nwww.example.mp3\r\n"
            "/m/new.mp3\r\n");
  dialogs.openAnswers.push_back({five});
  w->buOpenPlaylist->trigger();
  EXPECT_EQ(Rows(*w), (std::vector<std::string>{"[x] My clip", "[x] a.mp3", "[x] www.example.mp3", "[x] new.mp3"}));
}

// A loaded playlist is checked, so Play plays it: both clips, in order, to
// the end of the list.
TEST_F(TfrmMediaViewerTest, ALoadedPlaylistPlaysThroughTheRealEngine) {
  const std::string a = sandbox / "a.mp4", b = sandbox / "b.mp4";
  ASSERT_NO_FATAL_FAILURE(testsupport::MakeTestClip(a, 1));
  ASSERT_NO_FATAL_FAILURE(testsupport::MakeTestClip(b, 1));
  sandbox.WriteFile("two.m3u", "\xEF\xBB\xBF#EXTM3U\n#EXTINF:1,First\n" + a + "\n#EXTINF:1,Second\n" + b + "\n");
  auto w = Make(true);
  ASSERT_TRUE(w->EngineAvailable);
  dialogs.openAnswers.push_back({sandbox / "two.m3u"});
  w->buOpenPlaylist->trigger();
  EXPECT_EQ(Rows(*w), (std::vector<std::string>{"[x] First", "[x] Second"}));

  std::vector<std::string> started;
  platform::Timer watch(*loop, 5, [&] {
    if (!w->CurrentFile.empty() && (started.empty() || started.back() != w->CurrentFile))
      started.push_back(w->CurrentFile);
  });
  watch.SetEnabled(true);
  w->buActivatePlaylist->trigger();  // returns at the list's end
  EXPECT_EQ(started, (std::vector<std::string>{a, b}));
  EXPECT_TRUE(w->Stopped);
  EXPECT_EQ(dialogs.Count(), 0);
}

// A list of a million lines loads while the window goes on: work posted
// during the load runs before it ends, and a quit request gives the load up
// at once, keeping the list as it was.
TEST_F(TfrmMediaViewerTest, AMillionLinePlaylistLoadsWhileTheLoopGoesOn) {
  constexpr int kLines = 1000000;
  std::string text;
  text.reserve(static_cast<std::size_t>(kLines) * 24);
  text += "#EXTM3U\n";
  for (int i = 1; i < kLines; ++i) text += "/media/clip" + std::to_string(i) + ".mp4\n";
  sandbox.WriteFile("million.m3u", text);
  const std::string million = sandbox / "million.m3u";
  auto w = Make(false);
  w->AddFiles({"/m/mine.mp3"});

  enum class During { PostedWork, QuitRequest };
  for (const During during : {During::QuitRequest, During::PostedWork}) {
    SCOPED_TRACE(during == During::PostedWork ? "posted work" : "quit request");
    bool ranWhileLoading = false;
    QTimer::singleShot(0, w.get(), [&] {
      ranWhileLoading = w->Loading();
      // Nothing may start a second load or a write meanwhile.
      EXPECT_FALSE(w->buOpenPlaylist->isEnabled());
      EXPECT_FALSE(w->buSavePlaylist->isEnabled());
      EXPECT_FALSE(w->buActivatePlaylist->isEnabled());
      if (during == During::QuitRequest) loop->RequestQuit();
    });
    dialogs.openAnswers.push_back({million});
    w->buOpenPlaylist->trigger();
    EXPECT_TRUE(ranWhileLoading);
    EXPECT_FALSE(w->Loading());
    if (during == During::QuitRequest) {
      EXPECT_TRUE(loop->Terminated());
      loop->ResetTerminated();
      EXPECT_EQ(Rows(*w), (std::vector<std::string>{"[x] mine.mp3"}));
      EXPECT_TRUE(w->PlaylistFileName().empty());
    } else {
      ASSERT_EQ(w->Playlist().Count(), kLines - 1);
      EXPECT_EQ(w->ckbxPlaylist->count(), kLines - 1);
      EXPECT_EQ(w->labCount->text(), "999999 Items");
      EXPECT_EQ(w->Playlist().Entry(kLines - 2).text, "/media/clip999999.mp4");
      EXPECT_TRUE(w->Playlist().Entry(kLines - 2).checked);
      EXPECT_EQ(w->PlaylistFileName(), million);
      EXPECT_TRUE(w->buOpenPlaylist->isEnabled());
    }
  }
}

TEST_F(TfrmMediaViewerTest, SavingWithoutALoadAsksAndFileFailuresShowTheirText) {
  auto w = Make(false);
  w->AddFiles({"/m/a.mp3"});
  dialogs.saveAnswers.push_back(std::nullopt);
  w->buSavePlaylist->trigger();
  ASSERT_EQ(dialogs.Calls().size(), 1u);
  EXPECT_EQ(dialogs.Calls()[0].what, TDialogCall::Kind::Save);
  EXPECT_EQ(dialogs.Calls()[0].text, "Save Playlist Dialog");
  EXPECT_EQ(dialogs.Calls()[0].caption, "Playlist file (*.m3u)");
  dialogs.saveAnswers.push_back(sandbox / "saved.m3u");
  w->buSavePlaylist->trigger();
  EXPECT_EQ(testsupport::Sandbox::ReadFile(sandbox / "saved.m3u"), "#EXTM3U\r\n/m/a.mp3\r\n");
  // A name chosen for saving is asked for again next time.
  dialogs.saveAnswers.push_back(sandbox / "no/folder/x.m3u");
  w->buSavePlaylist->trigger();
  EXPECT_EQ(dialogs.Calls().size(), 4u);  // the last save's error box included
  EXPECT_EQ(dialogs.Calls().back().kind, platform::TMessageKind::Error);
  EXPECT_NE(dialogs.LastText().find("Cannot create file \"" + sandbox / "no/folder/x.m3u" + "\"."), std::string::npos);

  // A load that fails keeps the unsaved list, and Save still asks for a name.
  dialogs.openAnswers.push_back({sandbox / "missing.m3u"});
  w->buOpenPlaylist->trigger();
  EXPECT_EQ(dialogs.LastText(), "Cannot open file \"" + sandbox / "missing.m3u" + "\". No such file or directory");
  EXPECT_EQ(w->Playlist().Count(), 1);
  EXPECT_EQ(w->labCount->text(), "1 Items");
  const std::size_t before = dialogs.Calls().size();
  dialogs.saveAnswers.push_back(std::nullopt);
  w->buSavePlaylist->trigger();
  ASSERT_EQ(dialogs.Calls().size(), before + 1);
  EXPECT_EQ(dialogs.Calls().back().what, TDialogCall::Kind::Save);
  EXPECT_FALSE(testsupport::Sandbox::Exists(sandbox / "missing.m3u"));
}

TEST_F(TfrmMediaViewerTest, ThePlaylistRunPlaysCheckedEntriesAndKeepsTheWindowWorking) {
  auto w = Make(false);
  w->AddEntry("/m/a.mp3");
  w->AddFiles({"/m/b.mp3", "/m/c.mp3"});
  std::vector<std::string> seen;
  bool checkedButtons = false;
  // Each "not available" box is a playback start; the run goes on waiting
  // for Next.
  platform::Timer press(*loop, 30, [&] {
    // Only once a new playback has started since the last press.
    if (dialogs.Count() == static_cast<int>(seen.size())) return;
    seen.push_back(w->CurrentFile + "@" + std::to_string(w->ckbxPlaylist->currentRow()));
    if (!checkedButtons) {
      checkedButtons = true;
      EXPECT_FALSE(w->buActivatePlaylist->isEnabled());
      EXPECT_FALSE(w->buOpenPlaylist->isEnabled());
      EXPECT_FALSE(w->buSavePlaylist->isEnabled());
      EXPECT_TRUE(w->buPrevItem->isEnabled());
      EXPECT_TRUE(w->buNextItem->isEnabled());
    }
    if (seen.size() == 3) {
      loop->RequestQuit();
    } else {
      w->buNextItem->trigger();
    }
  });
  press.SetEnabled(true);
  w->buActivatePlaylist->trigger();  // returns when the program ends
  loop->ResetTerminated();
  EXPECT_EQ(seen, (std::vector<std::string>{"/m/b.mp3@1", "/m/c.mp3@2", "/m/b.mp3@1"}));
  EXPECT_EQ(dialogs.Count(), 3);
  EXPECT_EQ(dialogs.LastText(), kNotAvailable);
  // The buttons keep their state.
  EXPECT_FALSE(w->buActivatePlaylist->isEnabled());
  EXPECT_TRUE(w->buNextItem->isEnabled());
}

}  // namespace
