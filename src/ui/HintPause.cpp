#include "ui/HintPause.h"

#include <QApplication>
#include <QEvent>
#include <QWidget>

namespace ui {

namespace {

// Marks the widgets whose time is the pause's, so that a new pause reaches
// them too while times the widgets chose stay theirs.
constexpr const char* kPauseGiven = "velmoraHintPauseGiven";

class HintPauseFilter final : public QObject {
 public:
  HintPauseFilter(QObject* parent, int ms) : QObject(parent), ms_(ms) { setObjectName("velmoraHintPause"); }
  void SetPause(int ms) { ms_ = ms; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    // A hint event goes to the widget under the mouse and on to its parents
    // until one shows a hint; each passes through here first.
    if (event->type() == QEvent::ToolTip && watched->isWidgetType()) {
      auto* widget = static_cast<QWidget*>(watched);
      if (widget->toolTipDuration() <= 0 || widget->property(kPauseGiven).toBool()) {
        widget->setToolTipDuration(ms_);
        widget->setProperty(kPauseGiven, true);
      }
    }
    return QObject::eventFilter(watched, event);
  }

 private:
  int ms_;
};

}  // namespace

void SetHintHidePause(QApplication& app, int ms) {
  if (auto* filter = app.findChild<HintPauseFilter*>("velmoraHintPause", Qt::FindDirectChildrenOnly)) {
    filter->SetPause(ms);
    return;
  }
  app.installEventFilter(new HintPauseFilter(&app, ms));
}

}  // namespace ui
