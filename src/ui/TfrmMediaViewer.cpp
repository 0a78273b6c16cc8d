/*
 * A media player window: a toolbar, a playlist panel that can be hidden, a black video area the
 * playback engine draws into, and a bar for position and volume. The entries live in playlist_ and
 * are shown through TPlaylistModel in a TPlaylistBox; each edit changes playlist_ and then calls
 * ShowPlaylist, which resets the model and starts the keep_ timer that writes the list to
 * links_.keptPlaylistPath. Playback starts in DoPlay on CurrentFile, after which Timer1 polls the
 * engine for time, length and end; at the end a running TPlaylistRun goes on, or the playback
 * stops. Full screen moves Panel1 out of the layout into a window of its own and back.
 */
#include "ui/TfrmMediaViewer.h"

#include <QAction>
#include <QCheckBox>
#include <QDragEnterEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QRasterWindow>
#include <QScreen>
#include <QSignalBlocker>
#include <QShortcut>
#include <QSlider>
#include <QStyle>
#include <QToolBar>
#include <QVBoxLayout>
#include <QWindow>
#include <cstdio>
#include <algorithm>
#include <exception>
#include <functional>
#include <limits>
#include <iterator>
#include <optional>

#include "platform/Dialogs.h"
#include "platform/EventLoop.h"
#include "platform/FileSystem.h"
#include "viewer/FormatTime.h"
#include "viewer/PlaylistRun.h"

namespace ui {

namespace {

constexpr const char* kNotAvailable = "Video playback is not possible, VLC is not available.";
constexpr const char* kPlaylistFilter = "Playlist file (*.m3u)";
constexpr const char* kAllFilesFilter = "All Files (*)";
constexpr const char* kListHint = "Playlist";

QString Q(const std::string& text) { return QString::fromStdString(text); }

// The hint serves as both the action's text and its tooltip; the icon comes from the toolbar's
// style.
QAction* IconAction(QToolBar* bar, const char* objectName, QStyle::StandardPixmap icon, const char* hint) {
  QAction* action = bar->addAction(bar->style()->standardIcon(icon), hint);
  action->setObjectName(objectName);
  action->setToolTip(hint);
  return action;
}

QAction* TextAction(QToolBar* bar, const char* objectName, const char* caption) {
  QAction* action = bar->addAction(caption);
  action->setObjectName(objectName);
  return action;
}

// The window the engine draws into. Where no frame covers it (before the
// first frame, around a picture of another shape, after a dialog closed over
// it) it is black: an unpainted native window would show whatever was on the
// screen there before.
class TVideoSurface final : public QRasterWindow {
 public:
  // The engine leaves keys and clicks on the picture to this window, which
  // hands them to the viewer.
  std::function<void()> onDoubleClick;
  std::function<bool(int key)> onKey;

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.fillRect(QRect(QPoint(0, 0), size()), Qt::black);
  }
  void mouseDoubleClickEvent(QMouseEvent*) override {
    if (onDoubleClick) onDoubleClick();
  }
  // onKey returns whether the viewer used the key; an unused key, or any key when onKey is unset,
  // goes on to QRasterWindow.
  void keyPressEvent(QKeyEvent* event) override {
    if (onKey && onKey(event->key())) return;
    QRasterWindow::keyPressEvent(event);
  }
};

// Left and Right move the playback this far.
constexpr std::int64_t kSeekStep = 10 * 10000000LL;
// Engine times count 10000 units per millisecond, so kSeekStep is 10 s; the seek bar counts
// milliseconds and is multiplied by this to get units.
constexpr std::int64_t kUnitsPerMs = 10000;

}  // namespace

// The check list ------------------------------------------------------------------

TPlaylistModel::TPlaylistModel(viewer::TPlaylist& list, QObject* parent) : QAbstractListModel(parent), list_(list) {}

// The model holds no rows of its own and only reads list_, so after any change of the list a reset
// makes the view ask for every row again; the current row is lost, and ShowPlaylist sets it again.
void TPlaylistModel::Reset() {
  beginResetModel();
  endResetModel();
}

// The list has no children: any valid parent has zero rows.
int TPlaylistModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : list_.Count(); }

QVariant TPlaylistModel::data(const QModelIndex& index, int role) const {
  // A row at or past Count() answers nothing rather than reading past the list.
  if (!index.isValid() || index.row() >= list_.Count()) return {};
  const viewer::TPlaylistEntry& entry = list_.Entry(index.row());
  switch (role) {
    case Qt::DisplayRole:
      return Q(viewer::DisplayName(entry));
    case Qt::ToolTipRole:
      return Q(entry.text);
    case Qt::CheckStateRole:
      return entry.checked ? Qt::Checked : Qt::Unchecked;
    default:
      return {};
  }
}

// Only check marks can be edited; the change goes into list_, and dataChanged, which the window
// connects to ScheduleKeep, gets the kept file rewritten.
bool TPlaylistModel::setData(const QModelIndex& index, const QVariant& value, int role) {
  if (role != Qt::CheckStateRole || !index.isValid() || index.row() >= list_.Count()) return false;
  list_.SetChecked(index.row(), value.toInt() == Qt::Checked);
  emit dataChanged(index, index, {Qt::CheckStateRole});
  return true;
}

// Rows have no ItemIsDropEnabled flag; only the list as a whole takes drops, and
// TPlaylistBox::dropEvent finds the target row itself.
Qt::ItemFlags TPlaylistModel::flags(const QModelIndex& index) const {
  if (!index.isValid()) return Qt::ItemIsDropEnabled;
  return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable | Qt::ItemIsDragEnabled;
}

TPlaylistBox::TPlaylistBox(QWidget* parent) : QListView(parent) {
  // Rows of one height: the view lays out a long list without measuring
  // every row.
  setUniformItemSizes(true);
  setSelectionMode(QAbstractItemView::SingleSelection);
  setDragEnabled(true);
  setAcceptDrops(true);
  setDropIndicatorShown(true);
  setDragDropMode(QAbstractItemView::DragDrop);
  // A copy, so that the view never removes the dragged row itself: the move
  // is the viewer's.
  setDefaultDropAction(Qt::CopyAction);
}

// A row out of range, such as -1 or Count() after a deletion, clears the current index instead of
// leaving the old one.
void TPlaylistBox::setCurrentRow(int row) {
  if (!model() || row < 0 || row >= model()->rowCount()) {
    setCurrentIndex(QModelIndex());
    return;
  }
  setCurrentIndex(model()->index(row, 0));
}

void TPlaylistBox::keyPressEvent(QKeyEvent* event) {
  // Insert and Delete go to onKeyDown only when it is set; otherwise the list view handles them as
  // usual.
  if ((event->key() == Qt::Key_Insert || event->key() == Qt::Key_Delete) && onKeyDown) {
    onKeyDown(event->key());
    event->accept();
    return;
  }
  QListView::keyPressEvent(event);
}

void TPlaylistBox::dragEnterEvent(QDragEnterEvent* event) {
  // Only drags started in this list are accepted, so files or rows dragged in from anywhere else
  // are refused.
  if (event->source() == this) {
    event->setDropAction(Qt::CopyAction);
    event->accept();
  } else {
    event->ignore();
  }
}

void TPlaylistBox::dragMoveEvent(QDragMoveEvent* event) {
  if (event->source() == this) {
    event->setDropAction(Qt::CopyAction);
    event->accept();
  } else {
    event->ignore();
  }
}

void TPlaylistBox::dropEvent(QDropEvent* event) {
  if (event->source() != this) {
    event->ignore();
    return;
  }
  event->setDropAction(Qt::CopyAction);
  event->accept();
  // indexAt gives row -1 for a drop below the last row, which ckbxPlaylistDragDrop turns into the
  // last position; the row dragged is taken as the current row.
  const int to = indexAt(event->position().toPoint()).row();
  if (onDragDrop) onDragDrop(currentRow(), to);
}

// The window -----------------------------------------------------------------------

TfrmMediaViewer::TfrmMediaViewer(TfrmMediaViewerLinks links, QWidget* parent)
    : QWidget(parent), links_(std::move(links)), engine_(links_.engine) {
  setObjectName("frmMediaViewer");
  setWindowTitle("Media Viewer");
  setMinimumHeight(550);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);

  tbViewer = new QToolBar(this);
  tbViewer->setObjectName("tbViewer");
  tbViewer->setToolButtonStyle(Qt::ToolButtonTextOnly);
  buOpen = TextAction(tbViewer, "buOpen", "Open");
  buPlay = TextAction(tbViewer, "buPlay", "Play");
  buStop = TextAction(tbViewer, "buStop", "Stop");
  tbViewer->addSeparator();
  ToolButton2 = TextAction(tbViewer, "ToolButton2", "Fullscreen");
  buPlaylist = TextAction(tbViewer, "buPlaylist", "Playlist");
  buPlaylist->setCheckable(true);  // drawn pressed while the panel shows
  connect(buOpen, &QAction::triggered, this, [this] { buOpenClick(); });
  connect(buPlay, &QAction::triggered, this, [this] { buPlayClick(); });
  connect(buStop, &QAction::triggered, this, [this] { buStopClick(); });
  connect(ToolButton2, &QAction::triggered, this, [this] { ToolButton2Click(); });
  connect(buPlaylist, &QAction::triggered, this, [this] { buPlaylistClick(); });

  // The order matters: LoadKeptPlaylist below needs model_ and ckbxPlaylistLoop from
  // CreatePlaylistPanel, and the layouts need every panel built.
  CreatePlaylistPanel();

  Panel1 = new QWidget(this);
  Panel1->setObjectName("Panel1");
  // A click on the video takes the keys from the playlist.
  Panel1->setFocusPolicy(Qt::ClickFocus);
  // Panel1 paints itself black, so the video area is black while there is no playback or while the
  // video window is hidden.
  Panel1->setAutoFillBackground(true);
  QPalette black = Panel1->palette();
  black.setColor(QPalette::Window, Qt::black);
  Panel1->setPalette(black);
  Panel1->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);

  CreateTimePanel();
  CreatePlayerPanel();

  auto* middle = new QHBoxLayout;
  middle->setContentsMargins(0, 0, 0, 0);
  middle->setSpacing(0);
  middle->addWidget(panPlaylist);
  middle->addWidget(Panel1, 1);
  // Kept so that SetVideoFullScreen can put Panel1 back at index 1, after panPlaylist.
  middle_ = middle;
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->addWidget(tbViewer);
  layout->addLayout(middle, 1);
  layout->addWidget(panPlayer);
  layout->addWidget(Panel8);

  // Whichever window has the keyboard, the engine's own included, Escape
  // leaves the full-screen video.
  leaveFullScreen_ = new QShortcut(QKeySequence(Qt::Key_Escape), Panel1);
  leaveFullScreen_->setContext(Qt::ApplicationShortcut);
  // Enabled only while the video is full screen; otherwise Escape is left to the focused control.
  leaveFullScreen_->setEnabled(false);
  connect(leaveFullScreen_, &QShortcut::activated, this, [this] { ToolButton2Click(); });
  // The filter sees Panel1's close, double click and key events, which must reach the viewer once
  // Panel1 is a top-level full-screen window.
  Panel1->installEventFilter(this);

  // Timer1 polls the engine during a playback; DoPlay enables it and ShowStopped disables it.
  Timer1 = std::make_unique<platform::Timer>(links_.loop, links_.timerIntervalMs, [this] { Timer1Timer(); });
  // A zero-interval timer defers playing the first handed-over file until OpenHandedOver has
  // returned; it disables itself, so it fires once per hand-over that arms it.
  playHandedOver_ = std::make_unique<platform::Timer>(links_.loop, 0, [this] {
    playHandedOver_->SetEnabled(false);
    PlayFileNow(handedOverFirst_);
  });
  // handOverBurst_ only marks a span of time: while it is enabled, further hand-overs add their
  // files without playing any; its first tick disables it.
  handOverBurst_ =
      std::make_unique<platform::Timer>(links_.loop, links_.handOverBurstMs, [this] { handOverBurst_->SetEnabled(false); });
  // KeepPlaylist disables keep_ again, so one delayed write follows a run of changes.
  keep_ = std::make_unique<platform::Timer>(links_.loop, links_.keepDelayMs, [this] { KeepPlaylist(); });
  // A check mark set in the list changes the kept list too.
  connect(model_, &QAbstractItemModel::dataChanged, this, [this] { ScheduleKeep(); });
  // Loaded before the engine starts, so the kept list shows even when playback is off.
  LoadKeptPlaylist();

  // The engine starts with the window; without it the viewer still keeps
  // its playlist.
  EngineHandle = engine_.Create();
  // A handle of 0 means the engine did not start; every engine call is then skipped through
  // EngineAvailable.
  EngineAvailable = EngineHandle != 0;
  if (!EngineAvailable) {
    std::fprintf(stderr, "velmora: media playback is off: %s\n", engine_.LoadError().c_str());
  } else if (QGuiApplication::platformName() == "xcb") {
    // The engine draws into a window of its own inside the video area: a
    // window container, since a native child widget would be drawn through
    // by the browser's OpenGL composition.
    auto* video = new TVideoSurface;
    video->onDoubleClick = [this] { ToolButton2Click(); };
    video->onKey = [this](int key) { return PlayerKey(key); };
    videoWindow_ = QWidget::createWindowContainer(video, Panel1);
    videoWindow_->setObjectName("Panel1Video");
    auto* videoLayout = new QHBoxLayout(Panel1);
    videoLayout->setContentsMargins(0, 0, 0, 0);
    videoLayout->addWidget(videoWindow_);
    // Shown while a playback runs; the black area shows otherwise.
    videoWindow_->hide();
    // The engine gets the surface's native window id, narrowed to 32 bits as window ids are on the
    // xcb platform.
    engine_.SetDrawable(EngineHandle, static_cast<std::uint32_t>(video->winId()));
  }
}

// The order of steps: full screen ends first so Panel1 is a child again and goes with the window,
// then the engine is released, and last the playlist is written if it changed.
TfrmMediaViewer::~TfrmMediaViewer() {
  // Back into the window, so that the video area goes with it.
  SetVideoFullScreen(false);
  FormClose();
  KeepPlaylist();
}

// The kept file also carries the Loop setting, which is restored. Recording the loaded version and
// loop, and disabling the keep_ that ShowPlaylist and the loop box just started, means loading
// alone never rewrites the file.
void TfrmMediaViewer::LoadKeptPlaylist() {
  const std::string& path = links_.keptPlaylistPath;
  if (path.empty() || !platform::FileExists(path)) return;
  std::optional<bool> loop;
  try {
    viewer::LoadPlaylistFile(path, playlist_, {}, &loop);
  } catch (const std::exception& e) {
    // A list that cannot be read is not overwritten by an empty one.
    std::fprintf(stderr, "velmora: the playlist is not kept this time: %s\n", e.what());
    links_.keptPlaylistPath.clear();
    return;
  }
  ckbxPlaylistLoop->setChecked(loop.value_or(false));
  ShowPlaylist(-1);
  keptVersion_ = playlist_.Version();
  keptLoop_ = ckbxPlaylistLoop->isChecked();
  keep_->SetEnabled(false);
}

// keep_ is checked because the signals that call this are connected before the constructor creates
// keep_.
void TfrmMediaViewer::ScheduleKeep() {
  if (!links_.keptPlaylistPath.empty() && keep_) keep_->SetEnabled(true);
}

// Writes only when the list's version or the Loop box differs from what was last written; a failed
// write leaves keptVersion_ and keptLoop_ as they were, so the next change or the destructor tries
// again.
void TfrmMediaViewer::KeepPlaylist() {
  if (keep_) keep_->SetEnabled(false);
  if (links_.keptPlaylistPath.empty()) return;
  const bool loop = ckbxPlaylistLoop->isChecked();
  if (playlist_.Version() == keptVersion_ && loop == keptLoop_) return;
  try {
    viewer::SavePlaylistFile(links_.keptPlaylistPath, playlist_, {true, loop});
    keptVersion_ = playlist_.Version();
    keptLoop_ = loop;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "velmora: the playlist could not be kept: %s\n", e.what());
  }
}

void TfrmMediaViewer::CreatePlaylistPanel() {
  panPlaylist = new QWidget(this);
  panPlaylist->setObjectName("panPlaylist");
  // The panel starts hidden, at a fixed width; buPlaylistClick shows it.
  panPlaylist->setFixedWidth(201);

  tbPlaylist = new QToolBar(panPlaylist);
  tbPlaylist->setObjectName("tbPlaylist");
  tbPlaylist->setIconSize(QSize(16, 16));
  buOpenPlaylist = IconAction(tbPlaylist, "buOpenPlaylist", QStyle::SP_DialogOpenButton, "Load playlist");
  buSavePlaylist = IconAction(tbPlaylist, "buSavePlaylist", QStyle::SP_DialogSaveButton, "Save playlist");
  buActivatePlaylist = IconAction(tbPlaylist, "buActivatePlaylist", QStyle::SP_MediaPlay, "Active the playlist");
  buDeactivatePlaylist = IconAction(tbPlaylist, "buDeactivatePlaylist", QStyle::SP_MediaStop,
                                    "Deactive the playlist and stop playback");
  buPrevItem = IconAction(tbPlaylist, "buPrevItem", QStyle::SP_MediaSkipBackward, "Previous");
  buNextItem = IconAction(tbPlaylist, "buNextItem", QStyle::SP_MediaSkipForward, "Next");
  // Previous and Next serve a running playlist only.
  buPrevItem->setEnabled(false);
  buNextItem->setEnabled(false);
  connect(buOpenPlaylist, &QAction::triggered, this, [this] { buOpenPlaylistClick(); });
  connect(buSavePlaylist, &QAction::triggered, this, [this] { buSavePlaylistClick(); });
  connect(buActivatePlaylist, &QAction::triggered, this, [this] { RunPlaylist(); });
  connect(buDeactivatePlaylist, &QAction::triggered, this, [this] { buDeactivatePlaylistClick(); });
  connect(buPrevItem, &QAction::triggered, this, [this] { buPrevItemClick(); });
  connect(buNextItem, &QAction::triggered, this, [this] { buNextItemClick(); });

  ckbxPlaylist = new TPlaylistBox(panPlaylist);
  ckbxPlaylist->setObjectName("ckbxPlaylist");
  // The model reads playlist_ directly, and the list box owns it as its parent.
  model_ = new TPlaylistModel(playlist_, ckbxPlaylist);
  ckbxPlaylist->setModel(model_);
  ckbxPlaylist->setToolTip(kListHint);
  ckbxPlaylist->setContextMenuPolicy(Qt::CustomContextMenu);
  ckbxPlaylist->onKeyDown = [this](int key) { ckbxPlaylistKeyDown(key); };
  ckbxPlaylist->onDragDrop = [this](int from, int to) { ckbxPlaylistDragDrop(from, to); };
  connect(ckbxPlaylist, &QListView::clicked, this, [this] { ckbxPlaylistClick(); });
  connect(ckbxPlaylist, &QListView::doubleClicked, this, [this] { ckbxPlaylistDblClick(); });

  pumPlaylist = new QMenu(this);
  pumPlaylist->setObjectName("pumPlaylist");
  miHide = pumPlaylist->addAction("Hide");
  pumPlaylist->addSeparator();
  miAdd = pumPlaylist->addAction("Add");
  pumPlaylist->addSeparator();
  miCheckAll = pumPlaylist->addAction("Check All");
  miUncheckAll = pumPlaylist->addAction("Uncheck All");
  miInvertChecked = pumPlaylist->addAction("Invert Checked");
  pumPlaylist->addSeparator();
  miDeleteChecked = pumPlaylist->addAction("Delete Checked");
  miDelete = pumPlaylist->addAction("Delete");
  miClear = pumPlaylist->addAction("Clear");
  connect(miHide, &QAction::triggered, this, [this] { HideClick(); });
  connect(miAdd, &QAction::triggered, this, [this] { AddClick(); });
  connect(miCheckAll, &QAction::triggered, this, [this] { CheckAllClick(); });
  connect(miUncheckAll, &QAction::triggered, this, [this] { UncheckAllClick(); });
  connect(miInvertChecked, &QAction::triggered, this, [this] { InvertCheckedClick(); });
  connect(miDeleteChecked, &QAction::triggered, this, [this] { DeleteCheckedClick(); });
  connect(miDelete, &QAction::triggered, this, [this] { DeleteClick(); });
  connect(miClear, &QAction::triggered, this, [this] { ClearClick(); });
  // The menu opens at the click, mapped from the list's viewport to screen coordinates.
  connect(ckbxPlaylist, &QWidget::customContextMenuRequested, this,
          [this](const QPoint& at) { pumPlaylist->popup(ckbxPlaylist->viewport()->mapToGlobal(at)); });

  ckbxPlaylistLoop = new QCheckBox("Loop", panPlaylist);
  ckbxPlaylistLoop->setObjectName("ckbxPlaylistLoop");
  ckbxPlaylistLoop->setToolTip("loop playlist");
  // Read by a running playlist at the end of each pass.
  connect(ckbxPlaylistLoop, &QCheckBox::toggled, this, [this](bool on) {
    if (run_) run_->SetLoop(on);
    ScheduleKeep();
  });
  labCount = new QLabel("Item(s)", panPlaylist);
  labCount->setObjectName("labCount");
  labCount->setToolTip("Items in the playlist");

  auto* bottom = new QHBoxLayout;
  bottom->addWidget(ckbxPlaylistLoop);
  bottom->addStretch(1);
  bottom->addWidget(labCount);
  auto* layout = new QVBoxLayout(panPlaylist);
  layout->setContentsMargins(2, 0, 2, 2);
  layout->setSpacing(2);
  layout->addWidget(tbPlaylist);
  layout->addWidget(ckbxPlaylist, 1);
  layout->addLayout(bottom);
  panPlaylist->hide();
}

// Panel8 is built and laid out but stays hidden; laPlayingTime, which Timer1Timer and ShowStopped
// set, lives on it.
void TfrmMediaViewer::CreateTimePanel() {
  Panel8 = new QWidget(this);
  Panel8->setObjectName("Panel8");
  Panel8->setFixedHeight(40);
  TrackBar1 = new QSlider(Qt::Horizontal, Panel8);
  TrackBar1->setObjectName("TrackBar1");
  laPlayingTime = new QLabel("00:00:00", Panel8);
  laPlayingTime->setObjectName("laPlayingTime");
  Label1 = new QLabel("/", Panel8);
  Label1->setObjectName("Label1");
  labDuration = new QLabel("00:00:00", Panel8);
  labDuration->setObjectName("labDuration");
  auto* layout = new QHBoxLayout(Panel8);
  layout->addWidget(TrackBar1, 1);
  layout->addWidget(laPlayingTime);
  layout->addWidget(Label1);
  layout->addWidget(labDuration);
  Panel8->hide();
}

void TfrmMediaViewer::CreatePlayerPanel() {
  panPlayer = new QWidget(this);
  panPlayer->setObjectName("panPlayer");
  tbarSeek = new QSlider(Qt::Horizontal, panPlayer);
  tbarSeek->setObjectName("tbarSeek");
  // The range stays 0..0 until a playback is shown; ShowPosition sets the maximum in milliseconds.
  tbarSeek->setRange(0, 0);
  tbarSeek->setToolTip("Position");
  // Arrow keys are the player's 10 s steps, not the bar's own.
  tbarSeek->setFocusPolicy(Qt::NoFocus);
  labTime = new QLabel(Q(viewer::FormatPositionAndLength(0, 0)), panPlayer);
  labTime->setObjectName("labTime");
  chkbxMute = new QCheckBox("Mute", panPlayer);
  chkbxMute->setObjectName("chkbxMute");
  // Space stays the player's Play and Pause.
  chkbxMute->setFocusPolicy(Qt::NoFocus);
  tbarVolume = new QSlider(Qt::Horizontal, panPlayer);
  tbarVolume->setObjectName("tbarVolume");
  tbarVolume->setRange(0, 100);
  tbarVolume->setValue(100);
  tbarVolume->setToolTip("Volume");
  tbarVolume->setFocusPolicy(Qt::ClickFocus);
  tbarVolume->setFixedWidth(100);

  // While the bar is dragged the text follows it; the playback moves when
  // it is let go. A click or a page step on the bar seeks at once.
  connect(tbarSeek, &QSlider::sliderMoved, this, [this](int ms) {
    labTime->setText(Q(viewer::FormatPositionAndLength(ms * kUnitsPerMs, length_)));
  });
  connect(tbarSeek, &QSlider::sliderReleased, this, [this] { tbarSeekReleased(); });
  // When actionTriggered is emitted, sliderPosition already holds the action's target while the
  // value does not; SliderMove and any action while the handle is held wait for sliderReleased.
  connect(tbarSeek, &QSlider::actionTriggered, this, [this](int action) {
    if (action != QAbstractSlider::SliderMove && !tbarSeek->isSliderDown())
      SeekTo(tbarSeek->sliderPosition() * kUnitsPerMs);
  });
  connect(tbarVolume, &QSlider::valueChanged, this, [this](int percent) { tbarVolumeChange(percent); });
  connect(chkbxMute, &QCheckBox::toggled, this, [this](bool on) { chkbxMuteClick(on); });

  auto* layout = new QHBoxLayout(panPlayer);
  layout->setContentsMargins(4, 2, 4, 2);
  layout->addWidget(tbarSeek, 1);
  layout->addWidget(labTime);
  layout->addSpacing(8);
  layout->addWidget(chkbxMute);
  layout->addWidget(tbarVolume);
}

// Handing files over -----------------------------------------------------------------

void TfrmMediaViewer::Append(const std::string& path, bool checked) {
  // onEntryAdded is called once for each path added, whichever way it comes.
  playlist_.Add(path, checked);
  if (links_.onEntryAdded) links_.onEntryAdded(path);
}

// One entry, added unchecked, unlike AddFiles, which checks each of its files.
void TfrmMediaViewer::AddEntry(const std::string& path) {
  Append(path, false);
  ShowPlaylist(ckbxPlaylist->currentRow());
}

void TfrmMediaViewer::AddFiles(const std::vector<std::string>& paths) {
  for (const std::string& path : paths) Append(path, true);
  ShowPlaylist(ckbxPlaylist->currentRow());
}

// Setting Stopped first makes buPlayClick start a new playback rather than toggle pause.
void TfrmMediaViewer::PlayFileNow(const std::string& path) {
  Stopped = true;
  SetCurrentFile(path);
  buPlayClick();
}

void TfrmMediaViewer::Open1Click() {
  // "Open Files": the files join the playlist, and the first plays.
  const std::vector<std::string> chosen = links_.dialogs.OpenFileNames("Media Selection", kAllFilesFilter, true);
  if (chosen.empty()) return;
  AddFiles(chosen);
  CurrentFile = chosen.front();
  BringIntoView();
  DoPlay();
}

void TfrmMediaViewer::BringIntoView() {
  if (links_.bringIntoView) links_.bringIntoView();
}

bool TfrmMediaViewer::HandOverBurst() const { return handOverBurst_->Enabled(); }

// Within a burst only the first hand-over picks a file to play: the first of its paths, which
// lands at row `first`; later ones only join the list. E.g. with 3 entries, handing over two files
// makes row 3 current and plays it on the next turn of the loop.
void TfrmMediaViewer::OpenHandedOver(const std::vector<std::string>& paths) {
  if (paths.empty()) return;
  const int first = playlist_.Count();
  AddFiles(paths);
  BringIntoView();
  if (!handOverBurst_->Enabled()) {
    handedOverFirst_ = paths.front();
    ckbxPlaylist->setCurrentRow(first);
    playHandedOver_->SetEnabled(true);
  }
  // Every hand-over of the burst puts its end further off.
  handOverBurst_->SetEnabled(true);
}

// Playback -----------------------------------------------------------------------------

void TfrmMediaViewer::ShowEngineResult(const char* name, std::int64_t result) {
  // Each engine call's result shows in the window title as name=result, replacing the one before.
  setWindowTitle(QString("%1=%2").arg(name).arg(result));
}

// Without the engine only a message shows. Otherwise each start stops the engine, clears the
// engine's own list, adds CurrentFile as its one target, plays, and asks for the length at once;
// length_ is held at 0 or more, and Timer1Timer takes the length later when it is not yet known.
void TfrmMediaViewer::DoPlay() {
  if (!EngineAvailable) {
    links_.dialogs.MessageBox(kNotAvailable, "", platform::TMessageKind::Information);
    return;
  }
  if (links_.onPlaybackStarted) links_.onPlaybackStarted(CurrentFile);
  Stopped = false;
  PlaybackPaused = false;
  buPlay->setText("Pause");
  if (videoWindow_) videoWindow_->show();
  ShowEngineResult("VLC_Stop", engine_.VLC_Stop(EngineHandle));
  ShowEngineResult("VLC_PlaylistClear", engine_.VLC_PlaylistClear(EngineHandle));
  ShowEngineResult("VLC_AddTarget", engine_.VLC_AddTarget(EngineHandle, CurrentFile.c_str(), nullptr, 0,
                                                          viewer::kAddTargetAppend, viewer::kAddTargetEnd));
  ShowEngineResult("VLC_Play", engine_.VLC_Play(EngineHandle));
  const std::int64_t length = engine_.VLC_LengthGet(EngineHandle);
  ShowEngineResult("VLC_LengthGet", length);
  labDuration->setText(Q(viewer::FormatTime(length)));
  length_ = std::max<std::int64_t>(length, 0);
  ShowPosition(0);
  Timer1->SetEnabled(true);
}

void TfrmMediaViewer::ShowPosition(std::int64_t units) {
  // Converts units to whole milliseconds held within int, e.g. 3 hours = 108 000 000 000 units
  // gives 10 800 000 ms; a negative value gives 0.
  const auto ms = [](std::int64_t value) {
    return static_cast<int>(std::clamp<std::int64_t>(value / kUnitsPerMs, 0, std::numeric_limits<int>::max()));
  };
  // The maximum follows length_, which can grow after the start, so it is set on each call.
  tbarSeek->setMaximum(ms(length_));
  // A bar in the user's hand is not pulled away from under the pointer.
  if (!tbarSeek->isSliderDown()) {
    const QSignalBlocker quiet(tbarSeek);
    tbarSeek->setValue(ms(units));
  }
  if (!tbarSeek->isSliderDown()) labTime->setText(Q(viewer::FormatPositionAndLength(units, length_)));
}

void TfrmMediaViewer::SeekTo(std::int64_t units) {
  // No seeking without a playback and a file; the target goes through SeekTarget with no step,
  // bounded by length_ as SeekBy's is.
  if (!EngineAvailable || Stopped || CurrentFile.empty()) return;
  const std::int64_t target = viewer::SeekTarget(units, 0, length_);
  engine_.SetTime(EngineHandle, target);
  ShowPosition(target);
}

void TfrmMediaViewer::SeekBy(std::int64_t units) {
  // Steps from the bar's value, not the engine's time; e.g. at 65 000 ms, Right asks SeekTarget
  // for 650 000 000 units plus a step of 100 000 000.
  SeekTo(viewer::SeekTarget(tbarSeek->value() * kUnitsPerMs, units, length_));
}

void TfrmMediaViewer::tbarSeekReleased() { SeekTo(tbarSeek->sliderPosition() * kUnitsPerMs); }

void TfrmMediaViewer::tbarVolumeChange(int percent) {
  if (EngineAvailable) engine_.SetVolume(EngineHandle, percent);
}

void TfrmMediaViewer::chkbxMuteClick(bool on) {
  if (EngineAvailable) engine_.SetMute(EngineHandle, on);
}

// Used by the window, the video surface and the full-screen filter; returns whether the key was
// used, so Escape outside full screen passes on to others.
bool TfrmMediaViewer::PlayerKey(int key) {
  switch (key) {
    case Qt::Key_Space:
      buPlayClick();
      return true;
    case Qt::Key_F:
      ToolButton2Click();
      return true;
    case Qt::Key_Escape:
      if (!videoFullScreen_) return false;
      ToolButton2Click();
      return true;
    case Qt::Key_Left:
      SeekBy(-kSeekStep);
      return true;
    case Qt::Key_Right:
      SeekBy(kSeekStep);
      return true;
    default:
      return false;
  }
}

void TfrmMediaViewer::keyPressEvent(QKeyEvent* event) {
  // Reached by the keys the focused control has no use for.
  if (event->modifiers() == Qt::NoModifier && PlayerKey(event->key())) {
    event->accept();
    return;
  }
  QWidget::keyPressEvent(event);
}

void TfrmMediaViewer::buPlayClick() {
  // With no file nothing happens; when stopped a new playback starts, otherwise pause toggles, and
  // the button text and PlaybackPaused change even without the engine.
  if (CurrentFile.empty()) return;
  if (Stopped) {
    DoPlay();
    return;
  }
  PlaybackPaused = !PlaybackPaused;
  buPlay->setText(PlaybackPaused ? "Play" : "Pause");
  if (EngineAvailable) ShowEngineResult("VLC_Pause", engine_.VLC_Pause(EngineHandle));
}

void TfrmMediaViewer::buStopClick() {
  if (EngineAvailable) {
    ShowEngineResult("VLC_Stop", engine_.VLC_Stop(EngineHandle));
    ShowEngineResult("VLC_PlaylistClear", engine_.VLC_PlaylistClear(EngineHandle));
  }
  ShowStopped();
}

// Resets the view of a playback whether or not the engine was told to stop, and disables Timer1 so
// polling ends.
void TfrmMediaViewer::ShowStopped() {
  buPlay->setText("Play");
  // The black area shows again, not the last frame.
  if (videoWindow_) videoWindow_->hide();
  Panel1->update();
  Stopped = true;
  PlaybackPaused = false;
  Timer1->SetEnabled(false);
  laPlayingTime->setText(Q(viewer::FormatTime(0)));
  ShowPosition(0);
}

void TfrmMediaViewer::PlaybackEnded() {
  // A running playlist goes on to its next entry, or comes to its end and
  // stops there itself.
  if (run_ && run_->Running()) {
    run_->EntryEnded();
    return;
  }
  buStopClick();
}

void TfrmMediaViewer::buOpenClick() {
  // Plays the first file chosen without adding it to the playlist, unlike Open1Click.
  const std::vector<std::string> chosen = links_.dialogs.OpenFileNames("Media Selection", kAllFilesFilter, false);
  if (chosen.empty()) return;
  CurrentFile = chosen.front();
  DoPlay();
}

void TfrmMediaViewer::ToolButton2Click() {
  // The engine is asked to switch full screen as well; the window side of the switch is
  // SetVideoFullScreen's.
  if (EngineAvailable) ShowEngineResult("VLC_FullScreen", engine_.VLC_FullScreen(EngineHandle));
  SetVideoFullScreen(!videoFullScreen_);
}

void TfrmMediaViewer::SetVideoFullScreen(bool on) {
  // Nothing happens when the state is already the one asked for, and full screen is never entered
  // while the viewer is hidden.
  if (on == videoFullScreen_ || (on && !isVisible())) return;
  videoFullScreen_ = on;
  leaveFullScreen_->setEnabled(on);
  if (on) {
    // The video area leaves the layout and becomes a window of its own; the
    // engine keeps drawing into it, as its drawable moves along.
    // It covers the viewer's screen even where no window manager applies
    // the full-screen state.
    const QRect area = screen()->geometry();
    // Panel1 becomes a top-level window; the video container and the engine's drawable inside it
    // move along as its children.
    Panel1->setParent(nullptr, Qt::Window);
    Panel1->setWindowTitle(windowTitle());
    Panel1->setGeometry(area);
    Panel1->showFullScreen();
    Panel1->activateWindow();
    return;
  }
  // Leaving: the full-screen state is dropped, Panel1 becomes a child again and goes back to index
  // 1 of middle_ with the stretch it had at construction.
  Panel1->setWindowState(Panel1->windowState() & ~Qt::WindowFullScreen);
  Panel1->setParent(this, Qt::Widget);
  middle_->insertWidget(1, Panel1, 1);
  Panel1->show();
}

bool TfrmMediaViewer::eventFilter(QObject* watched, QEvent* event) {
  // Closing the full-screen video (by the window manager) returns it to the
  // viewer instead of hiding it.
  if (watched == Panel1 && event->type() == QEvent::Close && videoFullScreen_) {
    event->ignore();
    ToolButton2Click();
    return true;
  }
  // A double click on the video area toggles full screen either way.
  if (watched == Panel1 && event->type() == QEvent::MouseButtonDblClick) {
    ToolButton2Click();
    return true;
  }
  // The full-screen video is a window of its own: its keys come here.
  if (watched == Panel1 && event->type() == QEvent::KeyPress && videoFullScreen_) {
    const auto* key = static_cast<QKeyEvent*>(event);
    if (key->modifiers() == Qt::NoModifier && PlayerKey(key->key())) return true;
  }
  return QWidget::eventFilter(watched, event);
}

void TfrmMediaViewer::Timer1Timer() {
  // Disabled while a tick runs and enabled again at its end; when the playback has ended it stays
  // off, and PlaybackEnded either starts the next entry through DoPlay or stops.
  Timer1->SetEnabled(false);
  if (EngineAvailable && engine_.PlaybackEnded(EngineHandle)) {
    PlaybackEnded();
    return;
  }
  if (EngineAvailable) {
    const std::int64_t time = engine_.VLC_TimeGet(EngineHandle);
    ShowEngineResult("VLC_TimeGet", time);
    laPlayingTime->setText(Q(viewer::FormatTime(time)));
    // A length the engine learnt only after the start.
    if (length_ <= 0) length_ = engine_.KnownLength(EngineHandle);
    // A new playback's sound output comes after its start: it gets the
    // volume and mute the bar shows.
    const int volume = engine_.Volume(EngineHandle);
    // A negative answer means the engine cannot tell yet, and is left alone until a later tick.
    if (volume >= 0 && volume != tbarVolume->value()) engine_.SetVolume(EngineHandle, tbarVolume->value());
    const int muted = engine_.Muted(EngineHandle);
    if (muted >= 0 && (muted != 0) != chkbxMute->isChecked()) engine_.SetMute(EngineHandle, chkbxMute->isChecked());
    ShowPosition(time);
  }
  Timer1->SetEnabled(true);
}

void TfrmMediaViewer::FormClose() {
  // EngineHandle is set to 0 and EngineAvailable cleared, so a later call does nothing with the
  // engine.
  if (Timer1) Timer1->SetEnabled(false);
  if (!EngineAvailable || EngineHandle == 0) return;
  ShowEngineResult("VLC_CleanUp", engine_.VLC_CleanUp(EngineHandle));
  ShowEngineResult("VLC_Destroy", engine_.VLC_Destroy(EngineHandle));
  EngineHandle = 0;
  EngineAvailable = false;
}

// The playlist run ------------------------------------------------------------------------

void TfrmMediaViewer::RunPlaylist() {
  // A second run never starts while one runs. run_->Run() returns only when the run is over; until
  // then Load, Save and Activate are disabled and Previous and Next enabled.
  if (run_ && run_->Running()) return;
  // With nothing checked there is no run to lock the playlist for: Play
  // plays the current file, if there is one.
  bool anyChecked = false;
  for (const viewer::TPlaylistEntry& entry : playlist_.Entries()) anyChecked = anyChecked || entry.checked;
  if (!anyChecked) {
    if (!CurrentFile.empty()) DoPlay();
    return;
  }
  buActivatePlaylist->setEnabled(false);
  buOpenPlaylist->setEnabled(false);
  buSavePlaylist->setEnabled(false);
  buPrevItem->setEnabled(true);
  buNextItem->setEnabled(true);
  // TPlaylistRun calls this with the index of each entry to play; it plays the entry's text and
  // selects its row.
  run_ = std::make_unique<viewer::TPlaylistRun>(links_.loop, playlist_, [this](int index) {
    CurrentFile = playlist_.Entry(index).text;
    DoPlay();
    // DoPlay's message box runs the loop; the list may have shrunk meanwhile.
    if (index < ckbxPlaylist->count()) ckbxPlaylist->setCurrentRow(index);
  });
  run_->SetLoop(ckbxPlaylistLoop->isChecked());
  run_->Run();
  // The program is ending: nothing more to show.
  if (links_.loop.Terminated()) return;
  // The list was played to its end.
  buActivatePlaylist->setEnabled(true);
  buOpenPlaylist->setEnabled(true);
  buSavePlaylist->setEnabled(true);
  buPrevItem->setEnabled(false);
  buNextItem->setEnabled(false);
  // Once the run is over the playback is stopped and the stopped state is shown.
  buStopClick();
}

void TfrmMediaViewer::buNextItemClick() {
  // Previous and Next act only through a run, and they are enabled only while one lasts.
  if (run_) run_->Next();
}

void TfrmMediaViewer::buPrevItemClick() {
  if (run_) run_->Previous();
}

void TfrmMediaViewer::buDeactivatePlaylistClick() {
  // Shown, but it ends nothing: the run lasts until the program ends.
}

// Playlist editing ---------------------------------------------------------------------------

void TfrmMediaViewer::ShowPlaylist(int selectRow) {
  // Every change of the list ends here: a model reset, the row to select (-1 for none), the count
  // label and a scheduled keep.
  model_->Reset();
  ckbxPlaylist->setCurrentRow(selectRow);
  ListChanged();
}

void TfrmMediaViewer::ListChanged() {
  ScheduleKeep();
  labCount->setText(QString::number(playlist_.Count()) + " Items");
  // With no entries the tooltip goes back to the plain hint instead of naming a removed file.
  if (playlist_.Count() == 0) ckbxPlaylist->setToolTip(kListHint);
}

void TfrmMediaViewer::AddClick() {
  const std::vector<std::string> chosen = links_.dialogs.OpenFileNames("Media Selection", kAllFilesFilter, true);
  if (!chosen.empty()) AddFiles(chosen);
}

void TfrmMediaViewer::DeleteClick() {
  const int row = ckbxPlaylist->currentRow();
  if (row < 0) return;
  playlist_.Remove(row);
  // The selection stays at the same row, or moves to the new last row when the last was removed;
  // e.g. deleting row 4 of 5 selects row 3, and emptying the list selects none.
  ShowPlaylist(row < playlist_.Count() ? row : playlist_.Count() - 1);
}

void TfrmMediaViewer::DeleteCheckedClick() {
  playlist_.DeleteChecked();
  ShowPlaylist(-1);
}

void TfrmMediaViewer::ClearClick() {
  playlist_.Clear();
  ShowPlaylist(-1);
}

void TfrmMediaViewer::CheckAllClick() {
  playlist_.CheckAll();
  ShowPlaylist(ckbxPlaylist->currentRow());
}

void TfrmMediaViewer::UncheckAllClick() {
  playlist_.UncheckAll();
  ShowPlaylist(ckbxPlaylist->currentRow());
}

void TfrmMediaViewer::InvertCheckedClick() {
  playlist_.InvertChecked();
  ShowPlaylist(ckbxPlaylist->currentRow());
}

void TfrmMediaViewer::ckbxPlaylistClick() {
  const int row = ckbxPlaylist->currentRow();
  // The tooltip shows the full text of the clicked entry, or the plain hint with no current row.
  ckbxPlaylist->setToolTip(row >= 0 ? Q(playlist_.Entry(row).text) : QString(kListHint));
}

void TfrmMediaViewer::ckbxPlaylistDblClick() {
  const int row = ckbxPlaylist->currentRow();
  if (row < 0) return;
  CurrentFile = playlist_.Entry(row).text;
  DoPlay();
}

void TfrmMediaViewer::ckbxPlaylistKeyDown(int key) {
  if (key == Qt::Key_Insert) AddClick();
  if (key == Qt::Key_Delete) DeleteClick();
}

void TfrmMediaViewer::ckbxPlaylistDragDrop(int from, int to) {
  if (from < 0 || from >= playlist_.Count()) return;
  // E.g. dropping row 0 below the last of 5 rows moves it to index 4 and selects it there.
  if (to < 0) to = playlist_.Count() - 1;  // below the last entry
  playlist_.Move(from, to);
  ShowPlaylist(to);
}

void TfrmMediaViewer::buOpenPlaylistClick() {
  if (loading_) return;
  const std::vector<std::string> chosen =
      links_.dialogs.OpenFileNames("Load Playlist Dialog", kPlaylistFilter, false);
  if (!chosen.empty()) {
    // The window goes on working while a long file is read; what would
    // start another load or write the list waits for its end.
    loading_ = true;
    QAction* const locked[] = {buOpenPlaylist, buSavePlaylist, buActivatePlaylist};
    // Each action's state is saved and restored, so a load during a playlist run leaves Activate
    // and Save disabled as the run set them.
    bool wasEnabled[std::size(locked)];
    for (std::size_t i = 0; i < std::size(locked); ++i) {
      wasEnabled[i] = locked[i]->isEnabled();
      locked[i]->setEnabled(false);
    }
    // LoadPlaylistFile calls this while it reads; it handles the pending events and returns false
    // once the loop is terminated.
    const auto between = [this] {
      links_.loop.ProcessPending();
      return !links_.loop.Terminated();
    };
    bool loaded = false;
    std::string error;
    try {
      loaded = viewer::LoadPlaylistFile(chosen.front(), playlist_, between);
    } catch (const std::exception& e) {
      error = e.what();
    }
    loading_ = false;
    for (std::size_t i = 0; i < std::size(locked); ++i) locked[i]->setEnabled(wasEnabled[i]);
    // The program is ending: the list stays as it was.
    if (links_.loop.Terminated()) return;
    if (!error.empty()) {
      // The list is shown again before the message, with whatever the failed load left in it.
      ShowPlaylist(-1);
      links_.dialogs.MessageBox(error, "", platform::TMessageKind::Error);
      return;
    }
    if (loaded) {
      // Only a file that loaded becomes the one Save writes back to.
      playlistFileName_ = chosen.front();
      // A file that loaded turns the Loop box off.
      ckbxPlaylistLoop->setChecked(false);
    }
  }
  // Also reached when the dialog is cancelled, which only refreshes the list.
  ShowPlaylist(-1);
}

void TfrmMediaViewer::buSavePlaylistClick() {
  if (loading_) return;
  // Saves to the last file loaded without asking; only when there is none is a name asked for, and
  // that name is not kept for the next Save.
  std::string path = playlistFileName_;
  if (path.empty()) {
    const std::optional<std::string> chosen = links_.dialogs.SaveFileName("Save Playlist Dialog", kPlaylistFilter, ".m3u");
    if (!chosen) return;
    path = *chosen;
  }
  try {
    viewer::SavePlaylistFile(path, playlist_);
  } catch (const std::exception& e) {
    links_.dialogs.MessageBox(e.what(), "", platform::TMessageKind::Error);
  }
}

void TfrmMediaViewer::buPlaylistClick() {
  // PlaylistShown, the panel's visibility and the button's pressed look change together.
  PlaylistShown = !PlaylistShown;
  panPlaylist->setVisible(PlaylistShown);
  buPlaylist->setChecked(PlaylistShown);
}

void TfrmMediaViewer::HideClick() {
  // Hides through buPlaylistClick, so PlaylistShown and the toolbar button stay in step.
  if (PlaylistShown) buPlaylistClick();
}

}  // namespace ui
