// Hints stay visible for the program's pause, whichever kind of widget shows
// them, offscreen through the application's own hint events.
#include "ui/HintPause.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QFrame>
#include <QHelpEvent>
#include <QLabel>
#include <QToolBar>
#include <QToolTip>
#include <QVBoxLayout>
#include <functional>
#include <memory>

#include "platform/EventLoop.h"
#include "platform/qt/QtEventLoop.h"

namespace {

constexpr int kLimitMs = 5000;

class HintPauseTest : public ::testing::Test {
 protected:
  void TearDown() override {
    QToolTip::hideText();
    ui::SetHintHidePause(*qApp);
  }
  // The hint event a mouse resting on the middle of `widget` makes.
  static void RestMouseOn(QWidget* widget) {
    const QPoint at = widget->rect().center();
    QHelpEvent event(QEvent::ToolTip, at, widget->mapToGlobal(at));
    QApplication::sendEvent(widget, &event);
  }
  bool RunUntil(const std::function<bool()>& condition) { return loop->RunUntil(condition, kLimitMs); }

  std::unique_ptr<platform::EventLoop> loop = platform::CreateQtEventLoop();
};

TEST_F(HintPauseTest, EveryWidgetsHintStaysForThePauseUnlessItNamesItsOwn) {
  EXPECT_EQ(ui::kHintHidePauseMs, 4000);
  ui::SetHintHidePause(*qApp);
  QWidget window;
  auto* layout = new QVBoxLayout(&window);
  auto* toolbar = new QToolBar(&window);
  QAction* start = toolbar->addAction("Start");
  start->setToolTip("Start the transcoder");
  auto* combo = new QComboBox(&window);
  combo->setToolTip("Select a date filter.");
  // A widget without a hint of its own shows its parent's.
  auto* frame = new QFrame(&window);
  frame->setToolTip("Downloaded files.");
  auto* inner = new QLabel("inner", frame);
  (new QVBoxLayout(frame))->addWidget(inner);
  auto* own = new QLabel("own", &window);
  own->setToolTip("Own time");
  own->setToolTipDuration(1234);
  for (QWidget* w : {static_cast<QWidget*>(toolbar), static_cast<QWidget*>(combo), static_cast<QWidget*>(frame),
                     static_cast<QWidget*>(own)})
    layout->addWidget(w);
  window.show();
  ASSERT_TRUE(RunUntil([&] { return window.isVisible() && inner->isVisible(); }));

  QWidget* const startButton = toolbar->widgetForAction(start);
  ASSERT_NE(startButton, nullptr);
  const struct {
    QWidget* under;
    QWidget* holder;
    QString hint;
    int duration;
  } cases[] = {
      {startButton, startButton, "Start the transcoder", 4000},
      {combo, combo, "Select a date filter.", 4000},
      {inner, frame, "Downloaded files.", 4000},
      {own, own, "Own time", 1234},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.hint.toStdString());
    RestMouseOn(c.under);
    EXPECT_TRUE(QToolTip::isVisible());
    EXPECT_EQ(QToolTip::text(), c.hint);
    EXPECT_EQ(c.holder->toolTipDuration(), c.duration);
    QToolTip::hideText();
  }
}

// A short pause stands in for the program's 4000 ms: Qt's own time would
// keep the hint up for ten seconds or more. A new pause reaches widgets the
// old one was given to.
TEST_F(HintPauseTest, AShownHintHidesWhenThePauseIsOver) {
  ui::SetHintHidePause(*qApp, 50);
  QLabel label("files");
  label.setToolTip("Downloaded files.");
  label.show();
  // The window's activation would hide a hint shown before it.
  QApplication::setActiveWindow(&label);
  ASSERT_TRUE(RunUntil([&] { return label.isVisible() && label.isActiveWindow(); }));
  loop->ProcessPending();
  RestMouseOn(&label);
  ASSERT_TRUE(QToolTip::isVisible());
  EXPECT_EQ(label.toolTipDuration(), 50);
  EXPECT_TRUE(RunUntil([] { return !QToolTip::isVisible(); }));

  ui::SetHintHidePause(*qApp);
  RestMouseOn(&label);
  EXPECT_TRUE(QToolTip::isVisible());
  EXPECT_EQ(label.toolTipDuration(), 4000);
}

}  // namespace
