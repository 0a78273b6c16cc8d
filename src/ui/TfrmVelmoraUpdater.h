// The updater window: the small modal window that runs the update check at
// start-up, before the main window exists. It owns the program's one
// TAppUpdater, configured as the program's updater, starts the check 500 ms
// after it is shown (Timer1), shows the change log of a found update and
// turns "Update Now" into StartUpdate; "Update Later" just closes it. The
// error the updater reports (at most one per check) is one error box, after
// which the window closes. An update the updater refused for naming files
// outside the program's folder is said so in the window, which then offers
// only "Close".
//
// Modal results: Rejected when the program is up to date, Accepted after an
// error, a refused or a finished update, -1 after "Update Later".
#pragma once

#include <QDialog>
#include <memory>
#include <string>

#include "updater/AppUpdater.h"

class QLabel;
class QListWidget;
class QProgressBar;
class QPushButton;
class QTimer;

namespace platform {
class Dialogs;
class EventLoop;
}  // namespace platform

namespace ui {

struct TfrmVelmoraUpdaterLinks {
  platform::EventLoop& loop;
  platform::Dialogs& dialogs;
  // Where the updater works (program folder, executable, version file).
  updater::TAppUpdaterSetup setup;
  // The update folder's address.
  std::string updateFolderAddress;
  // The button pressed as soon as it is offered, "buUpdateNow" or "buClose"
  // (the program's hidden diagnostic for tests that watch a whole update
  // from outside); empty: none.
  std::string press;
};

class TfrmVelmoraUpdater final : public QDialog {
  Q_OBJECT

 public:
  explicit TfrmVelmoraUpdater(TfrmVelmoraUpdaterLinks links, QWidget* parent = nullptr);
  ~TfrmVelmoraUpdater() override;

  // Reactions to the updater's events and the controls.
  void Timer1Timer();
  void AppUpdaterUpdateStatus(bool updateAvailable);
  void AppUpdaterChangeLog(const std::vector<std::string>& changeLog);
  void AppUpdaterProgress(std::int64_t max, std::int64_t position);
  void AppUpdaterError(const std::string& message);
  void AppUpdaterUpdateRefused();
  void buUpdateNowClick();
  void buLaterClick();
  void buCloseClick();

  updater::TAppUpdater& AppUpdater() { return *appUpdater_; }
  bool UpdateAvailable() const { return updateAvailable_; }

  QListWidget* ltbUpdates;
  QLabel* Label2;
  QProgressBar* ProgressBar1;
  QPushButton* buUpdateNow;
  QPushButton* buLater;
  // Shown only for a refused update: its notice and the one button offered.
  QLabel* lbNotice;
  QPushButton* buClose;
  QTimer* Timer1;

 private:
  platform::Dialogs& dialogs_;
  std::unique_ptr<updater::TAppUpdater> appUpdater_;
  bool updateAvailable_ = false;
  std::string press_;
};

struct TUpdateCheckOutcome {
  int modalResult = 0;
  // The update was installed and the program ends for its restart.
  bool endProgram = false;
};

// The start-up function: creates the window without an owner, starts its
// timer, shows it modally and answers once it has closed.
TUpdateCheckOutcome RunStartupUpdateCheck(TfrmVelmoraUpdaterLinks links);

}  // namespace ui
