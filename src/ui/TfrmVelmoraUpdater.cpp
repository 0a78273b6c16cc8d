#include "ui/TfrmVelmoraUpdater.h"

#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>
#include <climits>
#include <exception>

#include "base/ErrorLog.h"
#include "base/TextRoutines.h"
#include "platform/Dialogs.h"
#include "platform/EventLoop.h"
#include "base/XmlScanner.h"

namespace ui {

namespace {
constexpr int kClientWidth = 514;
constexpr int kClientHeight = 274;
}  // namespace

TfrmVelmoraUpdater::TfrmVelmoraUpdater(TfrmVelmoraUpdaterLinks links, QWidget* parent)
    : QDialog(parent), dialogs_(links.dialogs), errorLog_(links.errorLog), press_(links.press) {
  setObjectName("frmVelmoraUpdater");
  setWindowTitle("Update Checking ...");
  // A tool window with only a close box.
  setWindowFlags(Qt::Tool | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
  setModal(true);
  resize(kClientWidth, kClientHeight);

  ltbUpdates = new QListWidget(this);
  ltbUpdates->setObjectName("ltbUpdates");
  ltbUpdates->setMinimumSize(497, 201);
  Label2 = new QLabel("Progress", this);
  Label2->setObjectName("Label2");
  ProgressBar1 = new QProgressBar(this);
  ProgressBar1->setObjectName("ProgressBar1");
  ProgressBar1->setFixedWidth(313);
  ProgressBar1->setRange(0, 100);
  ProgressBar1->setValue(0);
  ProgressBar1->setTextVisible(false);
  buUpdateNow = new QPushButton("Update Now", this);
  buUpdateNow->setObjectName("buUpdateNow");
  buUpdateNow->setEnabled(false);
  buUpdateNow->setAutoDefault(false);
  buLater = new QPushButton("Update Later", this);
  buLater->setObjectName("buLater");
  buLater->setEnabled(false);
  buLater->setAutoDefault(false);
  lbNotice = new QLabel(this);
  lbNotice->setObjectName("lbNotice");
  lbNotice->setWordWrap(true);
  lbNotice->hide();
  buClose = new QPushButton("Close", this);
  buClose->setObjectName("buClose");
  buClose->setAutoDefault(false);
  buClose->hide();
  Timer1 = new QTimer(this);
  Timer1->setObjectName("Timer1");
  Timer1->setInterval(500);
  Timer1->setSingleShot(false);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(8, 8, 8, 8);
  layout->setSpacing(6);
  layout->addWidget(ltbUpdates, 1);
  layout->addWidget(lbNotice);
  layout->addWidget(Label2);
  auto* bottom = new QHBoxLayout;
  bottom->addWidget(ProgressBar1, 0, Qt::AlignLeft | Qt::AlignVCenter);
  bottom->addStretch(1);
  bottom->addWidget(buUpdateNow);
  bottom->addWidget(buLater);
  bottom->addWidget(buClose);
  layout->addLayout(bottom);

  connect(Timer1, &QTimer::timeout, this, &TfrmVelmoraUpdater::Timer1Timer);
  connect(this, &QDialog::finished, this, [this] { closed_ = true; });
  connect(buUpdateNow, &QPushButton::clicked, this, &TfrmVelmoraUpdater::buUpdateNowClick);
  connect(buLater, &QPushButton::clicked, this, &TfrmVelmoraUpdater::buLaterClick);
  connect(buClose, &QPushButton::clicked, this, &TfrmVelmoraUpdater::buCloseClick);

  appUpdater_ = std::make_unique<updater::TAppUpdater>(links.loop, links.dialogs, std::move(links.setup));
  updater::ConfigureForVelmora(*appUpdater_, links.updateFolderAddress);
  appUpdater_->OnUpdateStatus = [this](updater::TAppUpdater&, bool available) { AppUpdaterUpdateStatus(available); };
  appUpdater_->OnChangeLog = [this](updater::TAppUpdater&, const std::vector<std::string>& lines) {
    AppUpdaterChangeLog(lines);
  };
  appUpdater_->OnProgress = [this](std::int64_t max, std::int64_t position) { AppUpdaterProgress(max, position); };
  appUpdater_->OnError = [this](updater::TAppUpdater&, updater::TUpdateError, const std::string& parameter,
                                const std::string& message) { AppUpdaterError(message, parameter); };
  appUpdater_->OnUpdateRefused = [this](updater::TAppUpdater&) { AppUpdaterUpdateRefused(); };
  appUpdater_->OnUpdateComplete = [](updater::TAppUpdater&, bool& restart) {
    // The program always restarts after installing files that need it.
    restart = true;
  };

  if (const QScreen* screen = QGuiApplication::primaryScreen()) {
    QRect frame(QPoint(), size());
    frame.moveCenter(screen->availableGeometry().center());
    move(frame.topLeft());
  }
}

TfrmVelmoraUpdater::~TfrmVelmoraUpdater() {
  // The updater's last words go nowhere: the window is going.
  appUpdater_->OnError = nullptr;
  appUpdater_->OnUpdateStatus = nullptr;
  appUpdater_->OnChangeLog = nullptr;
  appUpdater_->OnProgress = nullptr;
  appUpdater_->OnUpdateRefused = nullptr;
  appUpdater_.reset();
}

void TfrmVelmoraUpdater::Timer1Timer() {
  Timer1->stop();
  appUpdater_->CheckForUpdates();
  if (!errorLog_ || isVisible()) return;
  // The unseen check offers nothing: a run still waiting for "Update Now"
  // (the manifest listed no file, or could not be had) ends here, and takes
  // its files with it.
  if (appUpdater_->Busy()) appUpdater_->Dismiss();
  if (!closed_) done(QDialog::Rejected);
}

void TfrmVelmoraUpdater::Offer() {
  if (!errorLog_ || isVisible()) return;
  show();
  raise();
  activateWindow();
}

void TfrmVelmoraUpdater::AppUpdaterUpdateStatus(bool updateAvailable) {
  updateAvailable_ = updateAvailable;
  if (!updateAvailable) {
    done(QDialog::Rejected);
    return;
  }
  Offer();
  setWindowTitle("Update Found");
  buUpdateNow->setEnabled(true);
  buLater->setEnabled(true);
  if (press_ == "buUpdateNow") QTimer::singleShot(0, buUpdateNow, &QPushButton::click);
}

void TfrmVelmoraUpdater::AppUpdaterChangeLog(const std::vector<std::string>& changeLog) {
  // The scanner's texts are Windows-1252.
  for (const std::string& line : changeLog)
    ltbUpdates->addItem(QString::fromStdString(base::Windows1252ToUtf8(line)));
  // The updater puts a blank line first.
  if (ltbUpdates->count() > 0 && ltbUpdates->item(0)->text().trimmed().isEmpty()) delete ltbUpdates->takeItem(0);
}

void TfrmVelmoraUpdater::AppUpdaterProgress(std::int64_t max, std::int64_t position) {
  if (max < 0) {  // no length announced: a busy bar
    ProgressBar1->setRange(0, 0);
    return;
  }
  // Sizes beyond the bar's range are shown in proportion.
  int shift = 0;
  while ((max >> shift) > INT_MAX) ++shift;
  ProgressBar1->setRange(0, static_cast<int>(max >> shift));
  ProgressBar1->setValue(static_cast<int>(std::min(position, max) >> shift));
}

void TfrmVelmoraUpdater::AppUpdaterError(const std::string& message, const std::string& parameter) {
  if (errorLog_ && !isVisible()) {
    // Nobody asked for this check: an unreachable or unwilling server is no
    // reason to stop the user with a box. The log line names the address.
    std::string line = base::Trim(message);
    if (!base::Trim(parameter).empty()) line += " - " + base::Trim(parameter);
    // The updater's texts break lines with "\n\r"; the log shows one line each.
    std::string oneLine;
    for (char c : line) {
      if (c != '\r' && c != '\n') oneLine += c;
      else if (!oneLine.empty() && oneLine.back() != ' ') oneLine += ' ';
    }
    errorLog_->AddLogLine(oneLine);
  } else {
    dialogs_.MessageBox(message, "", platform::TMessageKind::Error);
  }
  done(QDialog::Accepted);
}

void TfrmVelmoraUpdater::AppUpdaterUpdateRefused() {
  Offer();
  lbNotice->setText("The update list names files outside Velmora's folder; the update was not installed.");
  lbNotice->show();
  // Nothing is left to install or to put off.
  buUpdateNow->hide();
  buLater->hide();
  buClose->show();
  if (press_ == "buClose") QTimer::singleShot(0, buClose, &QPushButton::click);
}

void TfrmVelmoraUpdater::buUpdateNowClick() {
  if (!updateAvailable_) return;
  buUpdateNow->setEnabled(false);
  buLater->setEnabled(false);
  setWindowTitle("Downloading, please wait...");
  try {
    appUpdater_->StartUpdate();
  } catch (const std::exception& e) {
    // The restart script could not be started: the files are downloaded, the
    // program cannot restart itself. The window stays open.
    dialogs_.MessageBox(e.what(), "", platform::TMessageKind::Error);
    return;
  }
  // The run is over: the program ends for its restart, or it goes on.
  if (isVisible()) done(QDialog::Accepted);
}

void TfrmVelmoraUpdater::buLaterClick() { done(-1); }

void TfrmVelmoraUpdater::buCloseClick() { done(QDialog::Accepted); }

std::unique_ptr<TfrmVelmoraUpdater> StartStartupUpdateCheck(TfrmVelmoraUpdaterLinks links) {
  auto window = std::make_unique<TfrmVelmoraUpdater>(std::move(links));
  window->Timer1->start();
  return window;
}

}  // namespace ui
