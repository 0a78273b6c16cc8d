#include "ui/TfrmVelmora.h"

#include <QAction>
#include <QApplication>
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
#include <QToolBar>
#include <QUrl>
#include <QVBoxLayout>
#include <algorithm>

#include "base/ErrorLog.h"
#include "base/TextRoutines.h"
#include "platform/Dialogs.h"
#include "platform/EventLoop.h"
#include "settings/SettingsStore.h"
#include "shell/MediaViewerLink.h"
#include "shell/ShellRoutines.h"
#include "shell/Startup.h"
#include "ui/ListViews.h"
#include "ui/ProgramLinks.h"
#include "ui/ProgressCellDelegate.h"
#include "ui/TfrmOptions.h"

// Resources compiled into a static library must be registered by name, at
// global scope.
static void InitVelmoraResources() { Q_INIT_RESOURCE(velmora); }

namespace ui {

namespace {

constexpr int kRightColumnWidth = 275;
// The queues repaint at most this often while transfers update them: 25
// times a second looks live and costs the engine nothing worth measuring.
constexpr int kRepaintIntervalMs = 40;

QString Q(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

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
    : QMainWindow(nullptr), session_(session), links_(std::move(links)), options_(session.Options()) {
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
  browserLayout->addStretch(1);
  browserLayout->addWidget(CreateRightColumn());
  pcVelmora->addTab(tsBrowser, "Browser");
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
  lvProcessingQueue->setRowCount(slotCount);
  for (int slot = 0; slot < slotCount; ++slot)
    for (int column = 0; column < 4; ++column) lvProcessingQueue->setItem(slot, column, new QTableWidgetItem());
  // What was queued before this window existed.
  for (const base::TQueueEntry& entry : session_.Queue()) OnQueueAdded(entry);
  session_.AddObserver(*this);

  CreateTray();
  // The end of the user's session ends the program without asking.
  connect(qApp, &QGuiApplication::commitDataRequest, this, [this](QSessionManager&) { EndSession(); });

  buStartDownloaderClick();
}

TfrmVelmora::~TfrmVelmora() { session_.RemoveObserver(*this); }

QWidget* TfrmVelmora::CreateRightColumn() {
  auto* column = new QWidget(tsBrowser);
  column->setObjectName("pnlRight");
  column->setFixedWidth(kRightColumnWidth);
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
  lvProcessingQueue->setItemDelegateForColumn(1, new ProgressCellDelegate(lvProcessingQueue));
  // The four columns share the column's width: the file name takes what the
  // fixed ones leave.
  lvProcessingQueue->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  lvProcessingQueue->horizontalHeader()->setStretchLastSection(false);
  lvProcessingQueue->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Stretch);
  lvProcessingQueue->setColumnWidth(1, 82);
  lvProcessingQueue->setColumnWidth(2, 58);
  lvProcessingQueue->setColumnWidth(3, 52);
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
  connect(pmDownloadQueue->addAction("Select All"), &QAction::triggered, this, &TfrmVelmora::SelectAllClick);
  connect(pmDownloadQueue->addAction("Invert Selection"), &QAction::triggered, this,
          &TfrmVelmora::InvertSelectionClick);
  pmDownloadQueue->addSeparator();
  connect(pmDownloadQueue->addAction("Delete"), &QAction::triggered, this, &TfrmVelmora::DeleteClick);
  AttachContextMenu(lvDownloadQueue, pmDownloadQueue);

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
  connect(pmTray->addAction("Quit"), &QAction::triggered, this, &TfrmVelmora::Quit);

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
  auto* layout = static_cast<QHBoxLayout*>(tsBrowser->layout());
  // The stretch that kept the queues to the right gives way to the browser.
  if (QLayoutItem* spacer = layout->itemAt(0); spacer && spacer->spacerItem()) delete layout->takeAt(0);
  browser->setParent(tsBrowser);
  layout->insertWidget(0, browser, 1);
}

void TfrmVelmora::AddViewerPage(QWidget* viewer) { pcVelmora->addTab(viewer, "Media Viewer"); }

void TfrmVelmora::SetBrowserPageText(const std::string& html) {
  // The browser's page text arrives as one string; the parser takes lines.
  session_.SetBrowserPage(base::SplitLines(html));
}

void TfrmVelmora::ScanBrowserPage(const std::vector<std::string>& pageMedia) { session_.ScanBrowserPage(pageMedia); }

// Arguments and dropped files ----------------------------------------------------

void TfrmVelmora::HandleArguments(const std::vector<std::string>& arguments) {
  shell::HandleArguments(arguments, links_.viewer);
}

void TfrmVelmora::HandleForwardedArgument(const std::string& text) {
  shell::HandleForwardedArgument(text, links_.viewer);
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
  if (event->mimeData()->hasUrls()) event->acceptProposedAction();
}

void TfrmVelmora::dropEvent(QDropEvent* event) {
  std::vector<std::string> paths;
  for (const QUrl& url : event->mimeData()->urls())
    if (url.isLocalFile()) paths.push_back(url.toLocalFile().toStdString());
  DropFiles(paths);
  event->acceptProposedAction();
}

// Notifications ------------------------------------------------------------------

void TfrmVelmora::SetCell(int slot, int column, const QString& text) {
  if (slot < 0 || slot >= lvProcessingQueue->rowCount()) return;
  QTableWidgetItem* item = lvProcessingQueue->item(slot, column);
  // Unchanged texts cost no repaint.
  if (item->text() != text) item->setText(text);
}

void TfrmVelmora::ClearSlotRow(int slot) {
  for (int column = 0; column < 4; ++column) SetCell(slot, column, QString());
}

void TfrmVelmora::OnSlotStarted(int slot, const base::TQueueEntry& entry) {
  SetCell(slot, 0, Q(entry.Name));
  if (lvDownloadQueue->rowCount() > 0) lvDownloadQueue->removeRow(0);
  UpdateQueueHeader();
}

void TfrmVelmora::OnSlotSpeed(int slot, const std::string& text) { SetCell(slot, 2, Q(text)); }

void TfrmVelmora::OnSlotStatus(int slot, download::TSlotStatus status, const base::TQueueEntry* /*entry*/) {
  using download::TSlotStatus;
  switch (status) {
    case TSlotStatus::Connected: SetCell(slot, 2, "Connected"); break;
    case TSlotStatus::Transferring: SetCell(slot, 2, "Transferring"); break;
    case TSlotStatus::Failed:
      // The session tells the failure's log line.
      ClearSlotRow(slot);
      break;
    case TSlotStatus::Finished:
      ClearSlotRow(slot);
      ListFolderFiles();
      break;
  }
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
  // reach "Quit": closing ends the program.
  BeginQuit();
  event->accept();
}

void TfrmVelmora::RestoreClick() {
  if (isMinimized())
    showNormal();
  else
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
  // The transfers are aborted while the rows are still here to clear.
  session_.Shutdown();
  if (tray_) tray_->hide();
}

}  // namespace ui
