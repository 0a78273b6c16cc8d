#include "ui/TfrmLog.h"

#include <gtest/gtest.h>

#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>

namespace {

TEST(TfrmLogTest, NewestLineFirstAndKeptWhileHidden) {
  ui::TfrmLog log;
  EXPECT_EQ(log.windowTitle(), "Error Log");
  EXPECT_EQ(log.buClose->text(), "&Close");
  EXPECT_TRUE(log.memLog->isReadOnly());
  log.AddLogLine("first");
  log.AddLogLine("Error: Aborted - clip.flv");
  EXPECT_FALSE(log.isVisible());
  EXPECT_EQ(log.Text(), "Error: Aborted - clip.flv\nfirst");

  // Shown modally, the lines are there; "&Close" ends the modal run.
  QString shown;
  QTimer::singleShot(0, &log, [&] {
    shown = log.memLog->toPlainText();
    log.buClose->click();
  });
  log.exec();
  EXPECT_EQ(shown, "Error: Aborted - clip.flv\nfirst");
}

}  // namespace
