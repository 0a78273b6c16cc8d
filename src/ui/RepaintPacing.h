// Paces the repaints of one top-level window. Where the window is drawn in
// software (a desktop without a graphics processor, a virtual X server), a
// window with an embedded browser costs tens of milliseconds per repaint, and
// a window that repaints after every change of a row (a transfer's progress,
// a queue row per file) spends the loop's time drawing while the transfers
// wait. A repaint is therefore held back until a pause of `CostFactor` times
// what the last repaint cost (at most kMaxPauseMs, at least `minPauseMs`)
// has passed since that one; the held-back repaints become one. Where a repaint costs a fraction of
// a millisecond nothing is noticeably held back. The window owns the pacing.
#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

class QWidget;

namespace ui {

class RepaintPacing final : public QObject {
 public:
  static constexpr int kCostFactor = 3;
  static constexpr int kMaxPauseMs = 250;

  // Paces `window` (a top-level widget) from now on.
  explicit RepaintPacing(QWidget* window, int minPauseMs = 0);

  // Whether a repaint is being held back.
  bool Holding() const { return release_.isActive(); }
  // Lets the held-back repaint happen now (also what the pause's end does).
  void Release();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QWidget* window_;
  int minPauseMs_;
  QTimer release_;
  QElapsedTimer clock_;
  qint64 lastEndMs_ = -1;  // when the last repaint ended
  qint64 pauseMs_ = 0;     // the pause after it
  bool painting_ = false;
};

}  // namespace ui
