// The about window, also the start-up splash: the logo, the product name,
// the program's file version and a legal notice on black. `ShowAbout` makes a
// new window for each showing, runs it modally and lets it close itself
// after `closeAfterMs` (tiAbout, started when the window is shown); closing
// frees the window. `BringOpenAboutForward` lets a second request reuse the
// window that is already open instead of making another.
#pragma once

#include <QDialog>
#include <string>

class QFrame;
class QLabel;
class QTimer;

namespace platform {
class VersionInfoReader;
}

namespace ui {

class TfrmAbout final : public QDialog {
  Q_OBJECT

 public:
  explicit TfrmAbout(QWidget* parent = nullptr);

  void SetProductName(const std::string& name);
  // "Version " followed by the reader's "FileVersion" (empty when the file
  // carries no version information).
  void SetVersion(const platform::VersionInfoReader& reader);

  void tiAboutTimer();

  QLabel* Image1;
  QLabel* laProductName;
  QLabel* laVersion;
  QFrame* Bevel1;
  QLabel* laCopyRight;
  QTimer* tiAbout;

 protected:
  void showEvent(QShowEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
};

// Shows a new about window for `productName` modally until it closes itself
// after `closeAfterMs` or is closed otherwise; returns its result (Accepted
// when the timer closed it).
int ShowAbout(const std::string& productName, int closeAfterMs = 4000);

// Raises and activates an about window that is open among the application's
// top-level windows; false when there is none.
bool BringOpenAboutForward();

}  // namespace ui
