#include "ui/TfrmVelmora.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QComboBox>
#include <QDialog>
#include <QDateEdit>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFont>
#include <QHeaderView>
#include <QIcon>
#include <QMenu>
#include <QMimeData>
#include <QSplitter>
#include <QSystemTrayIcon>
#include <QTabWidget>
#include <QTableWidget>
#include <QTimer>
#include <QToolBar>
#include <QUrl>
#include <QVBoxLayout>
#include <algorithm>
#include <optional>

#include "base/ErrorLog.h"
#include "base/TextRoutines.h"
#include "platform/Dialogs.h"
#include "platform/EventLoop.h"
#include "platform/Trash.h"
#include "settings/SettingsStore.h"
#include "shell/MediaViewerLink.h"
#include "shell/ShellRoutines.h"
#include "shell/Startup.h"
#include "shell/TransferSummary.h"
#include "ui/ListViews.h"
#include "ui/ProgramLinks.h"
#include "ui/TransferCellDelegate.h"
#include "ui/TfrmOptions.h"

// Resources compiled into a static library must be registered by name, at
// global scope.
static void InitVelmoraResources() { Q_INIT_RESOURCE(velmora); }

namespace ui {

namespace {

// The right-hand column's starting width, and the least it can be: the
// processing queue's cells are laid out to be read at this width.
constexpr int kRightColumnWidth = 275;
// A moved splitter is stored once the user has let go of it for this long.
constexpr int kSaveColumnDelayMs = 500;
constexpr int kTrayIntervalMs = 1000;
// The queues repaint at most this often while transfers update them: 25
// times a second looks live and costs the engine nothing worth measuring.
constexpr int kRepaintIntervalMs = 40;

QString Q(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

// The texts of a drop or of the clipboard: its addresses, else its text.
std::vector<std::string> LinkTexts(const QMimeData* data) {
  std::vector<std::string> texts;
  if (!data) return texts;
  if (data->hasUrls()) {
    for (const QUrl& url : data->urls())
      if (!url.isLocalFile()) texts.push_back(url.toString(QUrl::FullyEncoded).toStdString());
  } else if (data->hasText()) {
    texts.push_back(data->text().toStdString());
  }
  return texts;
}

QAction* ToolAction(QToolBar* bar, const char* objectName, const QString& caption, const QString& hint,
                    const char* icon = nullptr) {
  QAction* action = bar->addAction(caption);
  action->setObjectName(objectName);
  action->setToolTip(hint.isEmpty() ? caption : hint);
  if (icon) action->setIcon(QIcon(QString(":/velmora/") + icon));
  return action;
}

}  // namespace

TfrmVelmora::TfrmVelmora(session::TDownloadSession& session, TfrmVelmoraLinks links)
    : QMainWindow(nullptr),
      session_(session),
      links_(std::move(links)),
      options_(session.Options()),
      homeTrash_(links_.trash ? nullptr : std::make_unique<platform::Trash>(platform::Trash::HomeTrashFolder())),
      trash_(links_.trash ? links_.trash : homeTrash_.get()) {
  setObjectName("frmVelmora");
  setWindowTitle("Velmora [Running]");
  setToolTip("Velmora");
  setMinimumSize(792, 561);
  setAcceptDrops(true);
  InitVelmoraResources();
  setWindowIcon(QIcon(":/velmora/velmora.png"));

  // The main toolbar: large buttons with captions under their images.
  tbMain = addToolBar("Main");
  tbMain->setObjectName("tbMain");
  tbMain->setMovable(false);
  tbMain->setIconSize(QSize(32, 32));
  tbMain->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
  buOpenFiles = ToolAction(tbMain, "buOpenFiles", "Open Files", "Browse locally and open a media file for playback.",
                           "open-files.png");
  buTranscoder = ToolAction(tbMain, "buTranscoder", "Transcoder", "Click to transcode files", "transcoder.png");
  tbMain->addSeparator();
  buErrorLog = ToolAction(tbMain, "buErrorLog", "Error Log", "Click to view contents of the Error Log.",
                          "error-log.png");
  buOptions = ToolAction(tbMain, "buOptions", "Options", "Click to view the Options screen.", "options.png");
  tbMain->addSeparator();
  buExit = ToolAction(tbMain, "buExit", "Exit",
                      "Minimise Velmora to the system tray.\r\nTo close Velmora right-click on it's icon on the "
                      "system tray and click \r\nQuit.",
                      "exit.png");
  connect(buOpenFiles, &QAction::triggered, this, [this] { links_.viewer.Open1Click(); });
  connect(buTranscoder, &QAction::triggered, this, [this] {
    if (links_.showTranscoder) links_.showTranscoder();
  });
  connect(buErrorLog, &QAction::triggered, this, [this] {
    if (links_.showErrorLog) links_.showErrorLog();
  });
  connect(buOptions, &QAction::triggered, this, &TfrmVelmora::OptionsClick);
  connect(buExit, &QAction::triggered, this, &QWidget::close);

  // The page control; the browser fills the "Browser" page.
  auto* central = new QWidget(this);
  auto* centralLayout = new QHBoxLayout(central);
  centralLayout->setContentsMargins(0, 0, 0, 0);
  pcVelmora = new QTabWidget(central);
  pcVelmora->setObjectName("pcVelmora");
  tsBrowser = new QWidget(pcVelmora);
  tsBrowser->setObjectName("tsBrowser");
  auto* browserLayout = new QHBoxLayout(tsBrowser);
  browserLayout->setContentsMargins(0, 0, 0, 0);
  // The browser takes what the column leaves; the user may widen the column.
  spBrowser = new QSplitter(Qt::Horizontal, tsBrowser);
  spBrowser->setObjectName("spBrowser");
  spBrowser->setChildrenCollapsible(false);
  spBrowser->addWidget(new QWidget(spBrowser));  // the browser's place until it docks
  pnlRight = CreateRightColumn();
  spBrowser->addWidget(pnlRight);
  spBrowser->setStretchFactor(0, 1);
  spBrowser->setStretchFactor(1, 0);
  rightColumnWidth_ = std::max(kRightColumnWidth, links_.store.Options().RightColumnWidth);
  PlaceRightColumn();
  browserLayout->addWidget(spBrowser);
  pcVelmora->addTab(tsBrowser, "Browser");
  tiSaveColumn_ = new QTimer(this);
  tiSaveColumn_->setSingleShot(true);
  tiSaveColumn_->setInterval(kSaveColumnDelayMs);
  connect(tiSaveColumn_, &QTimer::timeout, this, &TfrmVelmora::SaveRightColumnWidth);
  connect(spBrowser, &QSplitter::splitterMoved, tiSaveColumn_, qOverload<>(&QTimer::start));
  centralLayout->addWidget(pcVelmora);
  setCentralWidget(central);

  // Creation steps, in their order.
  pcVelmora->setCurrentWidget(tsBrowser);
  cmbxDateFilter->setCurrentIndex(0);
  QApplication::setApplicationName("Velmora");
  dtpFolder->setDate(QDate::currentDate());

  // The dialog edits the stored settings; the session holds those in force.
  frmOptions_ = std::make_unique<TfrmOptions>(links_.store, links_.dialogs, this);
  ListDownloadFolders();

  const int slotCount = session_.SlotCount();
  slotSpeeds_.assign(static_cast<std::size_t>(std::max(slotCount, 0)), 0.0);
  lvProcessingQueue->setRowCount(slotCount);
  for (int slot = 0; slot < slotCount; ++slot)
    for (int column = 0; column < 4; ++column) lvProcessingQueue->setItem(slot, column, new QTableWidgetItem());
  // What was queued before this window existed.
  for (const base::TQueueEntry& entry : session_.Queue()) OnQueueAdded(entry);
  session_.AddObserver(*this);

  CreateTray();
  tiTray_ = new QTimer(this);
  tiTray_->setInterval(kTrayIntervalMs);
  connect(tiTray_, &QTimer::timeout, this, &TfrmVelmora::UpdateTray);
  if (tray_) tiTray_->start();
  // The end of the user's session ends the program without asking.
  connect(qApp, &QGuiApplication::commitDataRequest, this, [this](QSessionManager&) { EndSession(); });

  // The downloader starts with the program, unless the kept queue brought
  // the run state the last run ended in (the session has taken it).
  if (session_.RestoredRunState())
    OnRunStateChanged(session_.IsRunning());
  else
    buStartDownloaderClick();
}

TfrmVelmora::~TfrmVelmora() { session_.RemoveObserver(*this); }

QWidget* TfrmVelmora::CreateRightColumn() {
  auto* column = new QWidget(tsBrowser);
  column->setObjectName("pnlRight");
  column->setMinimumWidth(kRightColumnWidth);
  auto* layout = new QVBoxLayout(column);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);

  // The processing queue.
  auto* processing = new QWidget(column);
  processing->setToolTip("Download processing queue.");
  auto* processingLayout = new QVBoxLayout(processing);
  processingLayout->setContentsMargins(0, 0, 0, 0);
  processingLayout->setSpacing(0);
  auto* tbProcessing = new QToolBar(processing);
  tbProcessing->setToolButtonStyle(Qt::ToolButtonTextOnly);
  buStartDownloader = ToolAction(tbProcessing, "buStartDownloader", "Start Downloader", "");
  buStopDownloader = ToolAction(tbProcessing, "buStopDownloader", "Stop Downloader", "");
  connect(buStartDownloader, &QAction::triggered, this, &TfrmVelmora::buStartDownloaderClick);
  connect(buStopDownloader, &QAction::triggered, this, &TfrmVelmora::buStopDownloaderClick);
  lvProcessingQueue = CreateReportList(processing, "lvProcessingQueue", {"File", "Progress", "Speed", "ETA"}, false);
  using TKind = TransferCellDelegate::TKind;
  lvProcessingQueue->setItemDelegateForColumn(1, new TransferCellDelegate(TKind::Progress, lvProcessingQueue));
  lvProcessingQueue->setItemDelegateForColumn(2, new TransferCellDelegate(TKind::Speed, lvProcessingQueue));
  lvProcessingQueue->setItemDelegateForColumn(3, new TransferCellDelegate(TKind::TimeLeft, lvProcessingQueue));
  // The four columns share the column's width: the file name takes what the
  // others leave. Those are as wide as the longest short forms of their
  // texts (and the speed column's "Transferring") in the list's font, so
  // that at the starting width every cell can be read; wider cells show the
  // engine's whole texts.
  lvProcessingQueue->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  lvProcessingQueue->horizontalHeader()->setStretchLastSection(false);
  lvProcessingQueue->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Stretch);
  const QFontMetrics metrics = lvProcessingQueue->fontMetrics();
  auto columnFor = [&](std::initializer_list<const char*> texts) {
    int widest = 0;
    for (const char* text : texts) widest = std::max(widest, metrics.horizontalAdvance(QString(text)));
    // The cell's margins, and a pixel for the grid line.
    return widest + (widest - TransferCellDelegate::TextRoom(widest, lvProcessingQueue)) + 1;
  };
  lvProcessingQueue->setColumnWidth(1, columnFor({"100%", "Progress", "999 MB"}));
  lvProcessingQueue->setColumnWidth(2, columnFor({"Transferring", "999 KB/s", "9.9 MB/s"}));
  lvProcessingQueue->setColumnWidth(3, columnFor({"00:00", "9:59:59", "--:--"}));
  LimitRepaints(lvProcessingQueue, kRepaintIntervalMs);
  processingLayout->addWidget(tbProcessing);
  processingLayout->addWidget(lvProcessingQueue);

  // The download queue.
  auto* queue = new QWidget(column);
  auto* queueLayout = new QVBoxLayout(queue);
  queueLayout->setContentsMargins(0, 0, 0, 0);
  queueLayout->setSpacing(0);
  auto* tbQueue = new QToolBar(queue);
  tbQueue->setToolButtonStyle(Qt::ToolButtonTextOnly);
  buPause = ToolAction(tbQueue, "buPause", "Pause", "");
  buResume = ToolAction(tbQueue, "buResume", "Resume", "");
  tbQueue->addSeparator();
  buDelete = ToolAction(tbQueue, "buDelete", "Delete", "");
  lvDownloadQueue = CreateReportList(queue, "lvDownloadQueue", {"Queued Downloads"}, true);
  lvDownloadQueue->setToolTip("Items queued for download.");
  LimitRepaints(lvDownloadQueue, kRepaintIntervalMs);
  queueLayout->addWidget(tbQueue);
  queueLayout->addWidget(lvDownloadQueue);
  connect(buPause, &QAction::triggered, this, &TfrmVelmora::PauseClick);
  connect(buResume, &QAction::triggered, this, &TfrmVelmora::ResumeClick);
  connect(buDelete, &QAction::triggered, this, &TfrmVelmora::DeleteClick);

  pmDownloadQueue = new QMenu(lvDownloadQueue);
  pmDownloadQueue->setObjectName("pmDownloadQueue");
  connect(pmDownloadQueue->addAction("Pause"), &QAction::triggered, this, &TfrmVelmora::PauseClick);
  connect(pmDownloadQueue->addAction("Resume"), &QAction::triggered, this, &TfrmVelmora::ResumeClick);
  pmDownloadQueue->addAction("Rearrange")->setVisible(false);  // kept in the menu, no action
  pmDownloadQueue->addSeparator();
  connect(pmDownloadQueue->addAction("Add Address..."), &QAction::triggered, this, &TfrmVelmora::AddAddressClick);
  pmDownloadQueue->addSeparator();
  connect(pmDownloadQueue->addAction("Select All"), &QAction::triggered, this, &TfrmVelmora::SelectAllClick);
  connect(pmDownloadQueue->addAction("Invert Selection"), &QAction::triggered, this,
          &TfrmVelmora::InvertSelectionClick);
  pmDownloadQueue->addSeparator();
  connect(pmDownloadQueue->addAction("Delete"), &QAction::triggered, this, &TfrmVelmora::DeleteClick);
  AttachContextMenu(lvDownloadQueue, pmDownloadQueue);
  OnKeys(lvDownloadQueue, [this](const QKeyEvent& key) {
    if (key.matches(QKeySequence::Paste)) {
      PasteLinks();
      return true;
    }
    if (key.key() == Qt::Key_Delete && key.modifiers() == Qt::NoModifier) {
      DeleteClick();
      return true;
    }
    return false;
  });
  pmProcessingQueue = new QMenu(lvProcessingQueue);
  pmProcessingQueue->setObjectName("pmProcessingQueue");
  miPlayWhileDownloading = pmProcessingQueue->addAction("Play While Downloading");
  miPlayWhileDownloading->setObjectName("miPlayWhileDownloading");
  lvProcessingQueue->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(lvProcessingQueue, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
    const int slot = lvProcessingQueue->rowAt(at.y());
    miPlayWhileDownloading->disconnect(this);
    miPlayWhileDownloading->setEnabled(slot >= 0 && slot < session_.Manager().SlotCount() &&
                                       !session_.Manager().Client(slot).GrowingFile().empty());
    connect(miPlayWhileDownloading, &QAction::triggered, this, [this, slot] { PlayWhileDownloadingClick(slot); });
    pmProcessingQueue->popup(lvProcessingQueue->viewport()->mapToGlobal(at));
  });
  OnKeys(lvProcessingQueue, [this](const QKeyEvent& key) {
    if (!key.matches(QKeySequence::Paste)) return false;
    PasteLinks();
    return true;
  });

  auto* splitter = new QSplitter(Qt::Vertical, column);
  splitter->addWidget(processing);
  splitter->addWidget(queue);
  QWidget* folders = CreateFoldersPanel();
  folders->setMinimumSize(273, 290);
  splitter->addWidget(folders);
  splitter->setStretchFactor(0, 2);
  splitter->setStretchFactor(1, 2);
  splitter->setStretchFactor(2, 3);
  splitter->setSizes({180, 160, 300});
  layout->addWidget(splitter);
  return column;
}

void TfrmVelmora::CreateTray() {
  pmTray = new QMenu(this);
  pmTray->setObjectName("pmTray");
  QAction* restore = pmTray->addAction("Restore");
  QFont bold = restore->font();
  bold.setBold(true);  // the default entry
  restore->setFont(bold);
  pmTray->setDefaultAction(restore);
  connect(restore, &QAction::triggered, this, &TfrmVelmora::RestoreClick);
  pmTray->addSeparator();
  connect(pmTray->addAction("Orlendt Homepage"), &QAction::triggered, this,
          [this] { shell::OpenAddress(links_.shell, kMakerHomepage); });
  connect(pmTray->addAction(kSupportMail), &QAction::triggered, this,
          [this] { shell::ComposeMail(links_.shell, kSupportMail, "", ""); });
  connect(pmTray->addAction("Velmora Homepage"), &QAction::triggered, this,
          [this] { shell::OpenAddress(links_.shell, kProductHomepage); });
  pmTray->addSeparator();
  connect(pmTray->addAction("About"), &QAction::triggered, this, &TfrmVelmora::AboutClick);
  pmTray->addSeparator();
  connect(pmTray->addAction("Quit"), &QAction::triggered, this, &TfrmVelmora::QuitClick);

  // Where the desktop has no tray, closing minimises instead of hiding.
  if (!QSystemTrayIcon::isSystemTrayAvailable()) return;
  tray_ = new QSystemTrayIcon(windowIcon(), this);
  tray_->setToolTip(QApplication::applicationName());
  tray_->setContextMenu(pmTray);
  connect(tray_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
    if (reason == QSystemTrayIcon::DoubleClick || reason == QSystemTrayIcon::Trigger) RestoreClick();
  });
  tray_->show();
}

// Downloader ------------------------------------------------------------------

void TfrmVelmora::buStartDownloaderClick() { session_.Start(); }

void TfrmVelmora::buStopDownloaderClick() { session_.Stop(); }

bool TfrmVelmora::IsDownloaderRunning() const { return session_.IsRunning(); }

void TfrmVelmora::OnRunStateChanged(bool running) {
  setWindowTitle(running ? "Velmora [Running]" : "Velmora [Stopped]");
}

void TfrmVelmora::PlayWhileDownloadingClick(int slot) {
  if (slot < 0 || slot >= session_.Manager().SlotCount()) return;
  // Asked again: the transfer may have ended since the menu was shown.
  const std::string path = session_.Manager().Client(slot).GrowingFile();
  if (!path.empty()) links_.viewer.OpenHandedOver({path});
}

// Download queue -------------------------------------------------------------

void TfrmVelmora::PauseClick() { session_.Pause(); }

void TfrmVelmora::ResumeClick() { session_.Resume(); }

void TfrmVelmora::OnPausedChanged(bool paused) {
  QFont font = lvDownloadQueue->font();
  font.setBold(paused);
  lvDownloadQueue->setFont(font);
}

void TfrmVelmora::DeleteClick() {
  const std::vector<int> rows = SelectedRows(lvDownloadQueue);
  if (!rows.empty()) session_.Remove(rows);
}

void TfrmVelmora::SelectAllClick() { lvDownloadQueue->selectAll(); }

void TfrmVelmora::InvertSelectionClick() { InvertRowSelection(lvDownloadQueue); }

void TfrmVelmora::UpdateQueueHeader() {
  lvDownloadQueue->horizontalHeaderItem(0)->setText(
      QString("Download Queue (%1)").arg(lvDownloadQueue->rowCount()));
}

int TfrmVelmora::QueueLinks(const std::vector<std::string>& texts) {
  int queued = 0;
  for (const std::string& text : texts)
    for (const std::string& line : base::SplitLines(text))
      if (session_.QueueAddress(line)) ++queued;
  return queued;
}

void TfrmVelmora::PasteLinks() { QueueLinks(LinkTexts(QGuiApplication::clipboard()->mimeData())); }

void TfrmVelmora::AddAddressClick() {
  const std::optional<std::string> address =
      links_.dialogs.InputBox("Add Address", "Address of the file to download:", "http://");
  if (!address || base::Trim(*address).empty() || base::Trim(*address) == "http://") return;
  if (!session_.QueueAddress(*address))
    links_.dialogs.MessageBox("\"" + base::Trim(*address) + "\" is not the http or https address of a file.", "",
                              platform::TMessageKind::Information);
}

// Options ----------------------------------------------------------------------

void TfrmVelmora::OptionsClick() {
  // The session ignores settings applied after Quit, which may come while
  // the dialog is open.
  if (frmOptions_->Execute() == QDialog::Accepted) session_.ApplyOptions(links_.store.Options());
}

void TfrmVelmora::OnOptionsChanged(const settings::TApplicationOptions&) {
  if (optionsListener_) optionsListener_();
}

// Page scanning ----------------------------------------------------------------

void TfrmVelmora::SetBrowserPage(const std::string& html, const std::string& address) {
  SetBrowserPageText(html);
  session_.SetAddressText(address);
}

void TfrmVelmora::DockBrowser(QWidget* browser) {
  // The browser takes the place held for it, left of the column.
  delete spBrowser->replaceWidget(0, browser);
  PlaceRightColumn();
}

void TfrmVelmora::PlaceRightColumn() {
  // The browser takes the rest; when the window grows or shrinks, only the
  // browser does.
  const int total = std::max(spBrowser->width(), rightColumnWidth_ + 1);
  spBrowser->setSizes({std::max(1, total - rightColumnWidth_ - spBrowser->handleWidth()), rightColumnWidth_});
}

void TfrmVelmora::showEvent(QShowEvent* event) {
  // Sizes set before the splitter had its width were shares of a guess.
  if (!columnPlaced_) {
    columnPlaced_ = true;
    PlaceRightColumn();
  }
  QMainWindow::showEvent(event);
}

void TfrmVelmora::AddViewerPage(QWidget* viewer) { pcVelmora->addTab(viewer, "Media Viewer"); }

void TfrmVelmora::SetBrowserPageText(const std::string& html) {
  // The browser's page text arrives as one string; the parser takes lines.
  session_.SetBrowserPage(base::SplitLines(html));
}

std::size_t TfrmVelmora::ScanBrowserPage(const std::vector<std::string>& pageMedia) {
  return session_.ScanBrowserPage(pageMedia);
}

// Arguments and dropped files ----------------------------------------------------

namespace {

// Gathers what the arguments name for the playlist, so that the viewer gets
// them at once.
class ArgumentFiles final : public shell::PlaylistSink {
 public:
  void AddEntry(const std::string& path) override { paths.push_back(path); }
  std::vector<std::string> paths;
};

}  // namespace

void TfrmVelmora::HandleArguments(const std::vector<std::string>& arguments) {
  ArgumentFiles files;
  shell::HandleArguments(arguments, files);
  if (!files.paths.empty()) links_.viewer.OpenHandedOver(files.paths);
}

void TfrmVelmora::HandleForwardedArgument(const std::string& text) {
  ArgumentFiles files;
  shell::HandleForwardedArgument(text, files);
  if (files.paths.empty()) return;
  // The user opened these from outside: the window comes forward with them.
  RestoreClick();
  links_.viewer.OpenHandedOver(files.paths);
}

void TfrmVelmora::DropFiles(const std::vector<std::string>& paths) {
  for (const std::string& path : paths) {
    if (shell::IsPlayableFile(path)) {
      links_.viewer.BringIntoView();
      links_.viewer.AddEntry(path);
    } else if (base::LowerCase(path).find(".m3u") != std::string::npos) {
      links_.viewer.BringIntoView();
      shell::ImportPlaylistFile(path, links_.viewer);
    }
  }
  UpdateQueueHeader();
}

void TfrmVelmora::dragEnterEvent(QDragEnterEvent* event) {
  if (event->mimeData()->hasUrls() || event->mimeData()->hasText()) event->acceptProposedAction();
}

void TfrmVelmora::dropEvent(QDropEvent* event) {
  DropData(*event->mimeData());
  event->acceptProposedAction();
}

void TfrmVelmora::DropData(const QMimeData& data) {
  // Files go to the playlist, links to the download queue.
  std::vector<std::string> paths;
  for (const QUrl& url : data.urls())
    if (url.isLocalFile()) paths.push_back(url.toLocalFile().toStdString());
  if (!paths.empty()) DropFiles(paths);
  QueueLinks(LinkTexts(&data));
}

// Notifications ------------------------------------------------------------------

void TfrmVelmora::SetCell(int slot, int column, const QString& text) {
  if (slot < 0 || slot >= lvProcessingQueue->rowCount()) return;
  QTableWidgetItem* item = lvProcessingQueue->item(slot, column);
  // Unchanged texts cost no repaint. A narrow cell shows a short form; the
  // tooltip has the whole text.
  if (item->text() == text) return;
  item->setText(text);
  item->setToolTip(text);
}

void TfrmVelmora::ClearSlotRow(int slot) {
  for (int column = 0; column < 4; ++column) SetCell(slot, column, QString());
  if (slot >= 0 && slot < static_cast<int>(slotSpeeds_.size())) slotSpeeds_[static_cast<std::size_t>(slot)] = 0;
}

void TfrmVelmora::OnSlotStarted(int slot, const base::TQueueEntry& entry) {
  SetCell(slot, 0, Q(entry.Name));
  if (lvDownloadQueue->rowCount() > 0) lvDownloadQueue->removeRow(0);
  UpdateQueueHeader();
}

void TfrmVelmora::OnSlotSpeed(int slot, const std::string& text) {
  SetCell(slot, 2, Q(text));
  if (slot >= 0 && slot < static_cast<int>(slotSpeeds_.size()))
    slotSpeeds_[static_cast<std::size_t>(slot)] = shell::SpeedOfText(text);
}

void TfrmVelmora::OnSlotStatus(int slot, download::TSlotStatus status, const base::TQueueEntry* entry) {
  using download::TSlotStatus;
  switch (status) {
    case TSlotStatus::Connected: SetCell(slot, 2, "Connected"); break;
    case TSlotStatus::Transferring: SetCell(slot, 2, "Transferring"); break;
    case TSlotStatus::Failed:
      // The session tells the failure's log line.
      ClearSlotRow(slot);
      if (entry) NoteTransferEnded(false);
      break;
    case TSlotStatus::Finished:
      ClearSlotRow(slot);
      // In place: the user may be picking files in the view meanwhile.
      RefreshFolderFiles();
      NoteTransferEnded(true);
      break;
  }
}

void TfrmVelmora::NoteTransferEnded(bool finished) {
  // Transfers the user stopped (or the end aborted) are no part of the tally.
  if (shutDown_ || !session_.IsRunning()) return;
  ++(finished ? runFinished_ : runFailed_);
  if (RunningTransfers() > 0 || !session_.Queue().empty() || !session_.Scanner().GetSiteQueue().Empty()) return;
  const std::string message = shell::QueueDoneMessage(runFinished_, runFailed_);
  runFinished_ = runFailed_ = 0;
  queueDoneMessages_.push_back(message);
  if (tray_) tray_->showMessage("Velmora", Q(message), QSystemTrayIcon::Information);
  UpdateTray();
}

int TfrmVelmora::RunningTransfers() const {
  int running = 0;
  for (int slot = 0; slot < session_.SlotCount(); ++slot)
    if (session_.SlotEntry(slot)) ++running;
  return running;
}

std::string TfrmVelmora::TrayToolTipText() const {
  shell::TTransferCounts counts;
  counts.Downloading = RunningTransfers();
  counts.Queued = static_cast<int>(session_.Queue().size());
  for (double speed : slotSpeeds_) counts.BytesPerSecond += speed;
  return shell::TrayToolTip(counts);
}

void TfrmVelmora::UpdateTray() {
  if (!tray_) return;
  const QString tip = Q(TrayToolTipText());
  if (tray_->toolTip() != tip) tray_->setToolTip(tip);
}

void TfrmVelmora::OnQueueAdded(const base::TQueueEntry& entry) {
  const int row = lvDownloadQueue->rowCount();
  lvDownloadQueue->insertRow(row);
  lvDownloadQueue->setItem(row, 0, new QTableWidgetItem(Q(entry.Name)));
  UpdateQueueHeader();
}

void TfrmVelmora::OnQueueHeadDropped(const base::TQueueEntry&) {
  if (lvDownloadQueue->rowCount() > 0) lvDownloadQueue->removeRow(0);
  UpdateQueueHeader();
}

void TfrmVelmora::OnSlotProgress(int slot, const std::string& text) { SetCell(slot, 1, Q(text)); }

void TfrmVelmora::OnSlotTimeLeft(int slot, const std::string& text) { SetCell(slot, 3, Q(text)); }

void TfrmVelmora::OnQueueRemoved(int position) {
  if (position >= 0 && position < lvDownloadQueue->rowCount()) lvDownloadQueue->removeRow(position);
  UpdateQueueHeader();
}

void TfrmVelmora::OnQueueInserted(int position, const base::TQueueEntry& entry) {
  const int row = std::clamp(position, 0, lvDownloadQueue->rowCount());
  lvDownloadQueue->insertRow(row);
  lvDownloadQueue->setItem(row, 0, new QTableWidgetItem(Q(entry.Name)));
  UpdateQueueHeader();
}

void TfrmVelmora::OnDownloadError(std::string_view text) { links_.errorLog.AddLogLine(text); }

// Closing, tray and shutdown --------------------------------------------------------

void TfrmVelmora::closeEvent(QCloseEvent* event) {
  if (quitRequested_) {
    event->accept();
    return;
  }
  if (tray_) {
    event->ignore();
    hide();
    return;
  }
  // Without a notification area nothing could bring the window back or
  // reach "Quit": closing ends the program, as "Quit" would.
  if (!AskToQuit()) {
    event->ignore();
    return;
  }
  BeginQuit();
  event->accept();
}

void TfrmVelmora::RestoreClick() {
  // Back as it was before it was minimised (maximised, as it starts).
  setWindowState(windowState() & ~Qt::WindowMinimized);
  show();
  raise();
  activateWindow();
}

void TfrmVelmora::AboutClick() {
  if (links_.showAbout) links_.showAbout();
}

void TfrmVelmora::DropTray() {
  delete tray_;
  tray_ = nullptr;
}

void TfrmVelmora::BeginQuit() {
  quitRequested_ = true;
  Shutdown();
  links_.loop.RequestQuit();
  CloseModalWindows();
}

bool TfrmVelmora::AskToQuit() {
  const int running = RunningTransfers();
  if (running == 0) return true;
  return links_.dialogs.ShowMessage(shell::QuitWhileRunningQuestion(running), "Velmora",
                                    platform::TMessageKind::Confirmation,
                                    platform::TMessageButtons::YesNo) == platform::TMessageResult::Yes;
}

void TfrmVelmora::QuitClick() {
  // The program may have ended while the question was open.
  if (!AskToQuit() || shutDown_) return;
  Quit();
}

void TfrmVelmora::Quit() {
  BeginQuit();
  close();
}

void TfrmVelmora::CloseModalWindows() {
  // Innermost first would be ideal; rejecting any order works, since each
  // dialog's loop returns once the handler above it returns.
  for (QWidget* widget : QApplication::topLevelWidgets()) {
    auto* dialog = qobject_cast<QDialog*>(widget);
    if (dialog && dialog->isVisible()) dialog->reject();
  }
}

void TfrmVelmora::EndSession() {
  // The session may end after "Quit" has run already.
  if (!shutDown_) Quit();
}

void TfrmVelmora::Shutdown() {
  if (shutDown_) return;
  shutDown_ = true;
  if (tiSaveColumn_->isActive()) {
    tiSaveColumn_->stop();
    SaveRightColumnWidth();
  }
  tiTray_->stop();
  // The transfers are aborted while the rows are still here to clear.
  session_.Shutdown();
  if (tray_) tray_->hide();
}

void TfrmVelmora::SaveRightColumnWidth() {
  const int width = pnlRight->width();
  rightColumnWidth_ = width;
  if (width == links_.store.Options().RightColumnWidth) return;
  try {
    links_.store.SaveRightColumnWidth(width);
  } catch (const settings::EOptionsWriteError& e) {
    links_.errorLog.AddLogLine(std::string("Error: ") + e.what() + ": " + e.Reason());
  }
}

}  // namespace ui
