#include "ui/RepaintPacing.h"

#include <QCoreApplication>
#include <QEvent>
#include <QWidget>
#include <algorithm>

namespace ui {

RepaintPacing::RepaintPacing(QWidget* window, int minPauseMs)
    : QObject(window), window_(window), minPauseMs_(std::max(minPauseMs, 0)) {
  release_.setSingleShot(true);
  connect(&release_, &QTimer::timeout, this, [this] { Release(); });
  clock_.start();
  window_->installEventFilter(this);
}

void RepaintPacing::Release() {
  release_.stop();
  lastEndMs_ = -1;
  // The window's repaint manager sent its request already and waits for it
  // to be handled; this is that request, late.
  QCoreApplication::postEvent(window_, new QEvent(QEvent::UpdateRequest), Qt::LowEventPriority);
}

bool RepaintPacing::eventFilter(QObject* watched, QEvent* event) {
  if (watched != window_ || event->type() != QEvent::UpdateRequest || painting_) return false;
  if (lastEndMs_ >= 0) {
    const qint64 since = clock_.elapsed() - lastEndMs_;
    if (since < pauseMs_) {
      if (!release_.isActive()) release_.start(static_cast<int>(pauseMs_ - since));
      return true;
    }
  }
  // The repaint runs here, so that its cost is known.
  painting_ = true;
  const qint64 start = clock_.elapsed();
  static_cast<QObject*>(window_)->event(event);
  lastEndMs_ = clock_.elapsed();
  painting_ = false;
  pauseMs_ = std::max<qint64>(std::min<qint64>((lastEndMs_ - start) * kCostFactor, kMaxPauseMs), minPauseMs_);
  return true;
}

}  // namespace ui
