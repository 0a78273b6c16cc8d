// The updater window: the small modal window of the update check. It owns
// the program's one TAppUpdater, configured as the program's updater, starts
// the check 500 ms after Timer1 is started, shows the change log of a found
// update and turns "Update Now" into StartUpdate; "Update Later" just closes
// it. The error the updater reports (at most one per check) is one error
// box, after which the window closes. An update the updater refused for
// naming files outside the program's folder is said so in the window, which
// then offers only "Close".
//
// The start-up check (StartStartupUpdateCheck) runs once the main window
// shows, with the window hidden: it appears only to offer a found (or
// refused) update. An error of the check goes to the error log instead of a
// box, and a check that ends without an offer leaves no file behind.
//
// Results: Rejected when the program is up to date (or the check could not
// tell), Accepted after an error, a refused or a finished update, -1 after
// "Update Later".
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

namespace base {
class ErrorLogSink;
}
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
  // Set for the start-up check: errors of the check are lines here, not
  // boxes, and the window shows itself only to offer an update.
  base::ErrorLogSink* errorLog = nullptr;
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
  void AppUpdaterError(const std::string& message, const std::string& parameter);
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
  // Shows the window (the unseen start-up check) to offer what it found.
  void Offer();

  platform::Dialogs& dialogs_;
  base::ErrorLogSink* errorLog_;
  std::unique_ptr<updater::TAppUpdater> appUpdater_;
  bool updateAvailable_ = false;
  bool closed_ = false;
  std::string press_;
};

// The start-up check: the window, made without an owner and not shown,
// checks 500 ms later, while the program runs. It shows itself, modal, only
// to offer an update; a check that ends otherwise just closes it. An
// installed update ends the program through its loop. `links.errorLog` must
// be set.
std::unique_ptr<TfrmVelmoraUpdater> StartStartupUpdateCheck(TfrmVelmoraUpdaterLinks links);

}  // namespace ui
