// The media viewer: a playlist of media files (checked entries are played by
// the playlist run, .m3u load and save) and the playback of one file at a
// time through the media engine, whose video is drawn into the black area
// `Panel1`. Created once at start-up, it lives until the program ends and
// sits on the main window's "Media Viewer" page; the main window hands it
// files through shell::MediaViewerLink.
//
// The engine is loaded when the window is made; without it every playback
// start shows "Video playback is not possible, VLC is not available." and
// nothing else changes. After every engine call the caption reads
// "<entry point>=<result>". A playlist file that cannot be read or written
// is shown in an error box with its text (loading has cleared the list).
//
// The engine leaves full-screen display of embedded video to its host, so
// "Fullscreen" shows `Panel1` alone as a full-screen window of its own;
// Escape or a second press puts it back into the viewer.
//
// Below the video sits what a player shows: a seek bar over the length of
// the file (dragging it seeks), the time as "m:ss / m:ss", a volume slider
// and "Mute". Keys on the viewer or the full-screen video: Space plays and
// pauses, F toggles full screen (so does a double-click on the video),
// Escape leaves it, Left and Right seek 10 s.
#pragma once

#include <QAbstractListModel>
#include <QListView>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "shell/MediaViewerLink.h"
#include "viewer/MediaEngine.h"
#include "viewer/Playlist.h"

class QAction;
class QCheckBox;
class QLabel;
class QHBoxLayout;
class QMenu;
class QShortcut;
class QSlider;
class QToolBar;

namespace platform {
class Dialogs;
class EventLoop;
class Timer;
}  // namespace platform
namespace viewer {
class TPlaylistRun;
}

namespace ui {

// The playlist as the check list shows it, read straight from the playlist
// (so a list of a million entries costs no widget per entry): the entry's
// title or file name, its path as the tooltip, its check mark, which the
// user's clicks set in the playlist.
class TPlaylistModel final : public QAbstractListModel {
  Q_OBJECT

 public:
  explicit TPlaylistModel(viewer::TPlaylist& list, QObject* parent);
  // The list's entries changed: the view reads them anew.
  void Reset();

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  bool setData(const QModelIndex& index, const QVariant& value, int role) override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;

 private:
  viewer::TPlaylist& list_;
};

// The playlist's check list: Insert and Delete keys, and a dragged entry
// dropped on the list, reach the viewer.
class TPlaylistBox final : public QListView {
  Q_OBJECT

 public:
  explicit TPlaylistBox(QWidget* parent);
  std::function<void(int key)> onKeyDown;
  // The row dragged and the row it was dropped on (-1: below the last).
  std::function<void(int from, int to)> onDragDrop;

  int count() const { return model() ? model()->rowCount() : 0; }
  // The current row, -1 when there is none.
  int currentRow() const { return currentIndex().row(); }
  void setCurrentRow(int row);

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dragMoveEvent(QDragMoveEvent* event) override;
  void dropEvent(QDropEvent* event) override;
};

// What the viewer is given; everything outlives the window.
struct TfrmMediaViewerLinks {
  platform::EventLoop& loop;
  platform::Dialogs& dialogs;
  // Selects the main window's media viewer page.
  std::function<void()> bringIntoView = {};
  // Told of every playlist entry added (the program's diagnostics).
  std::function<void(const std::string& path)> onEntryAdded = {};
  // Told of every playback the engine is asked to start (the diagnostics).
  std::function<void(const std::string& path)> onPlaybackStarted = {};
  // Tests point these at headless outputs or at a library that is missing,
  // and shorten the time display's interval.
  viewer::TMediaEngineSettings engine = {};
  int timerIntervalMs = 1000;
  // Hand-overs less than this far apart are one burst.
  int handOverBurstMs = 1500;
  // The viewer's own playlist file, which keeps the list, its check marks
  // and the loop setting from one run to the next ("" keeps nothing). It is
  // read when the window is made and written, whole and in one step, this
  // long after a change and when the window goes.
  std::string keptPlaylistPath = {};
  int keepDelayMs = 1000;
};

class TfrmMediaViewer final : public QWidget, public shell::MediaViewerLink {
  Q_OBJECT

 public:
  explicit TfrmMediaViewer(TfrmMediaViewerLinks links, QWidget* parent = nullptr);
  // Ends the engine instance (FormClose).
  ~TfrmMediaViewer() override;

  // shell::MediaViewerLink
  void AddEntry(const std::string& path) override;
  void AddFiles(const std::vector<std::string>& paths) override;
  void PlayFileNow(const std::string& path) override;
  void Open1Click() override;
  void BringIntoView() override;
  void OpenHandedOver(const std::vector<std::string>& paths) override;
  // A burst of hand-overs is going on: the next one only adds its files.
  bool HandOverBurst() const;

  void SetCurrentFile(const std::string& path) { CurrentFile = path; }

  // Playback.
  void DoPlay();
  void buPlayClick();
  void buStopClick();
  void buOpenClick();
  // Toggles the engine's full-screen flag and the video area's full-screen
  // window; the window only while the viewer is on screen.
  void ToolButton2Click();
  // The video area is shown full screen.
  bool VideoFullScreen() const { return videoFullScreen_; }
  // Every interval while playing: the position, and the end of the playback
  // (the stopped state, or the playlist's next entry).
  void Timer1Timer();
  void FormClose();
  void ShowEngineResult(const char* name, std::int64_t result);

  // The player's controls beside the described ones.
  // Moves the playback to `units` (clamped to the file), if one is under way.
  void SeekTo(std::int64_t units);
  // Left and Right: 10 s back or on from the position shown.
  void SeekBy(std::int64_t units);
  void tbarSeekReleased();
  void tbarVolumeChange(int percent);
  void chkbxMuteClick(bool on);
  // The player's keys; whether the key was one of them.
  bool PlayerKey(int key);
  viewer::TMediaEngine& Engine() { return engine_; }

  // The playlist run and its buttons; RunPlaylist returns when the program
  // ends or the list was played to its end (then the viewer is stopped and
  // the buttons are as before the run). With no checked entry it starts no
  // run and plays the current file, if any.
  void RunPlaylist();
  void buNextItemClick();
  void buPrevItemClick();
  void buDeactivatePlaylistClick();
  viewer::TPlaylistRun* Run() { return run_.get(); }

  // Playlist editing.
  void AddClick();
  void DeleteClick();
  void DeleteCheckedClick();
  void ClearClick();
  void CheckAllClick();
  void UncheckAllClick();
  void InvertCheckedClick();
  void ckbxPlaylistClick();
  void ckbxPlaylistDblClick();
  void ckbxPlaylistKeyDown(int key);
  void ckbxPlaylistDragDrop(int from, int to);
  // Reads the chosen file in slices between which the loop goes on; a quit
  // request gives the load up and keeps the list as it was.
  void buOpenPlaylistClick();
  bool Loading() const { return loading_; }
  void buSavePlaylistClick();
  void buPlaylistClick();
  void HideClick();
  const viewer::TPlaylist& Playlist() const { return playlist_; }
  const std::string& PlaylistFileName() const { return playlistFileName_; }

  // Viewer state, named as the program knows it.
  std::string CurrentFile;
  bool Stopped = false;
  bool PlaybackPaused = false;
  bool EngineAvailable = false;
  int EngineHandle = 0;
  bool PlaylistShown = false;

  // Controls.
  QToolBar* tbViewer;
  QAction* buOpen;
  QAction* buPlay;
  QAction* buStop;
  QAction* ToolButton2;
  QAction* buPlaylist;
  QWidget* Panel1;
  QWidget* panPlaylist;
  QToolBar* tbPlaylist;
  QAction* buOpenPlaylist;
  QAction* buSavePlaylist;
  QAction* buActivatePlaylist;
  QAction* buDeactivatePlaylist;
  QAction* buPrevItem;
  QAction* buNextItem;
  TPlaylistBox* ckbxPlaylist;
  QCheckBox* ckbxPlaylistLoop;
  QLabel* labCount;
  QWidget* Panel8;
  QSlider* TrackBar1;
  QLabel* laPlayingTime;
  QLabel* Label1;
  QLabel* labDuration;
  std::unique_ptr<platform::Timer> Timer1;
  // The player's bar: seek bar in milliseconds, time text, volume, mute.
  QWidget* panPlayer;
  QSlider* tbarSeek;
  QLabel* labTime;
  QSlider* tbarVolume;
  QCheckBox* chkbxMute;
  QMenu* pumPlaylist;
  QAction* miHide;
  QAction* miAdd;
  QAction* miCheckAll;
  QAction* miUncheckAll;
  QAction* miInvertChecked;
  QAction* miDeleteChecked;
  QAction* miDelete;
  QAction* miClear;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void SetVideoFullScreen(bool on);
  // The stopped state: Play reads "Play", the time zero, the area black.
  void ShowStopped();
  // The engine's playback came to its end.
  void PlaybackEnded();
  // Rebuilds the check list from the playlist, keeping the selected row
  // where it can, then shows the count.
  void ShowPlaylist(int selectRow);
  void ListChanged();
  void Append(const std::string& path, bool checked);
  void CreatePlaylistPanel();
  void LoadKeptPlaylist();
  // Writes the kept playlist when it differs from what was written last.
  void KeepPlaylist();
  void ScheduleKeep();
  void CreateTimePanel();
  void CreatePlayerPanel();
  // The seek bar and the time text for this position of the playback.
  void ShowPosition(std::int64_t units);

  TfrmMediaViewerLinks links_;
  viewer::TMediaEngine engine_;
  // The first file of a burst of hand-overs plays once the hand-over that
  // brought it has been answered: a message box must not hold up a start
  // that waits for its answer.
  std::string handedOverFirst_;
  std::unique_ptr<platform::Timer> playHandedOver_;
  std::unique_ptr<platform::Timer> handOverBurst_;
  // Writes the kept playlist after changes.
  std::unique_ptr<platform::Timer> keep_;
  std::uint64_t keptVersion_ = 0;
  bool keptLoop_ = false;
  viewer::TPlaylist playlist_;
  TPlaylistModel* model_ = nullptr;
  // A playlist file is being read.
  bool loading_ = false;
  std::unique_ptr<viewer::TPlaylistRun> run_;
  std::string playlistFileName_;
  // The engine's own window inside Panel1 (X11 only).
  QWidget* videoWindow_ = nullptr;
  // Where Panel1 sits while it is not full screen.
  QHBoxLayout* middle_ = nullptr;
  bool videoFullScreen_ = false;
  // Length of the file playing, 100 ns units (0: not known).
  std::int64_t length_ = 0;
  // Escape, on while the video area is full screen.
  QShortcut* leaveFullScreen_ = nullptr;
};

}  // namespace ui
