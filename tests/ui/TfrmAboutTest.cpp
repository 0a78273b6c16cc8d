/*
 * Tests the about window and the JPEG decoder that reads its logo. Window tests either build a
 * TfrmAbout directly or run ui::ShowAbout, which blocks in a modal loop. For the modal runs,
 * checks are queued with a zero-delay single-shot timer that fires inside that loop, finds the
 * visible about window among the top-level widgets and records what it shows. A short close
 * interval lets the window's own timer end each run, and deferred deletes are then flushed so a
 * QPointer can show the window was freed. The decoder tests read the logo from the Qt resource and
 * feed it whole, cut short, or replaced.
 */
#include "ui/TfrmAbout.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QFile>
#include <QFrame>
#include <QImage>
#include <QLabel>
#include <QPointer>
#include <QTimer>
#include <string>

#include "platform/VersionInfo.h"
#include "support/Sandbox.h"
#include "ui/JpegImage.h"

namespace {

// Passed to ShowAbout so the close timer fires after 50 ms instead of the 4000 ms the window is
// built with, keeping each modal run short.
constexpr int kShortCloseMs = 50;

// Returns the first visible top-level TfrmAbout, or null. Hidden ones are skipped, so a window
// that is closed but not yet deleted is not found.
ui::TfrmAbout* OpenAbout() {
  for (QWidget* widget : QApplication::topLevelWidgets()) {
    if (auto* about = qobject_cast<ui::TfrmAbout*>(widget); about != nullptr && about->isVisible()) return about;
  }
  return nullptr;
}

QByteArray LogoData() {
  QFile file(":/about/velmora-logo.jpg");
  // An empty array when the resource cannot be opened; the decoder tests assert non-empty before
  // decoding.
  if (!file.open(QIODevice::ReadOnly)) return {};
  return file.readAll();
}

TEST(TfrmAboutTest, WindowShape) {
  // A QPointer becomes null when the widget is deleted, which the last check of this test relies
  // on.
  QPointer<ui::TfrmAbout> about = new ui::TfrmAbout;
  EXPECT_EQ(about->windowTitle(), "Velmora About");
  EXPECT_EQ(about->size(), QSize(480, 336));
  EXPECT_TRUE(about->windowFlags() & Qt::FramelessWindowHint);
  EXPECT_TRUE(about->testAttribute(Qt::WA_DeleteOnClose));
  EXPECT_EQ(about->palette().color(QPalette::Window), QColor(Qt::black));
  EXPECT_EQ(about->font().family(), "Verdana");
  EXPECT_EQ(about->laProductName->font().pixelSize(), 24);
  EXPECT_EQ(about->laVersion->font().pixelSize(), 13);
  EXPECT_EQ(about->laCopyRight->font().pixelSize(), 13);
  EXPECT_TRUE(about->laCopyRight->wordWrap());
  EXPECT_EQ(about->laCopyRight->text().count('\n'), 2);
  EXPECT_TRUE(about->laCopyRight->text().contains("Velmora"));
  EXPECT_EQ(about->Image1->size(), QSize(318, 93));
  EXPECT_EQ(about->Image1->pixmap().size(), QSize(318, 93));
  EXPECT_TRUE(about->tiAbout->isSingleShot());
  EXPECT_EQ(about->tiAbout->interval(), 4000);
  EXPECT_FALSE(about->tiAbout->isActive());  // off until shown
  // A 1-pixel border on each side around black.
  const QImage shot = about->grab().toImage();
  ASSERT_EQ(shot.size(), QSize(480, 336));
  // The edge points sit mid-side on the outermost pixel rows and columns and must not be black.
  // The points one pixel further in must be black.
  for (const QPoint edge : {QPoint(0, 200), QPoint(479, 200), QPoint(240, 0), QPoint(240, 335)}) {
    EXPECT_NE(shot.pixelColor(edge), QColor(Qt::black)) << edge.x() << "," << edge.y();
  }
  for (const QPoint inside : {QPoint(1, 200), QPoint(478, 200), QPoint(470, 1), QPoint(470, 334)}) {
    EXPECT_EQ(shot.pixelColor(inside), QColor(Qt::black)) << inside.x() << "," << inside.y();
  }
  about->close();
  // Closing with WA_DeleteOnClose only posts a deferred delete. Flushing DeferredDelete events
  // carries it out now, so the QPointer can be checked.
  QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(about.isNull());  // closing frees it
}

// The label shows this test program's own version section (embedded by the
// build with a version unlike the project's) and the product name; the timer
// closes the window with OK, the modal run returns and the window is freed.
TEST(TfrmAboutTest, ShowAboutShowsOwnFileVersionAndClosesItself) {
  // Guards the premise: if the reader did not return the version embedded for this program, the
  // label check below would compare against the wrong value.
  ASSERT_EQ(platform::VersionInfoReader().FileVersion(), VELMORA_ABOUT_TEST_VERSION);
  QString version, product;
  bool timerRunning = false;
  QPointer<ui::TfrmAbout> shown;
  // Queued before ShowAbout so that it runs inside the modal loop while the window is up. If no
  // window is found, the strings stay empty and the checks after the run fail.
  QTimer::singleShot(0, [&] {
    shown = OpenAbout();
    if (shown.isNull()) return;
    version = shown->laVersion->text();
    product = shown->laProductName->text();
    timerRunning = shown->tiAbout->isActive();
  });
  const int result = ui::ShowAbout("Velmora", kShortCloseMs);
  EXPECT_EQ(result, QDialog::Accepted);
  EXPECT_EQ(version, QString("Version ") + VELMORA_ABOUT_TEST_VERSION);
  EXPECT_EQ(product, "Velmora");
  EXPECT_TRUE(timerRunning);
  QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(shown.isNull());
  EXPECT_EQ(OpenAbout(), nullptr);
}

TEST(TfrmAboutTest, FileWithoutVersionInformationGivesBareVersionLabel) {
  testsupport::Sandbox sandbox;
  // Starts like an executable but holds no version section. The second path in the loop is never
  // written, so it covers a missing file.
  sandbox.WriteFile("not-an-executable", "\x7f" "ELF but nothing more");
  for (const std::string& file : {sandbox / "not-an-executable", sandbox / "missing"}) {
    SCOPED_TRACE(file);
    ui::TfrmAbout about;
    // Lives on the stack, so delete-on-close is turned off; otherwise a close would delete a stack
    // object.
    about.setAttribute(Qt::WA_DeleteOnClose, false);
    about.SetVersion(platform::VersionInfoReader(file));
    EXPECT_EQ(about.laVersion->text(), "Version ");
  }
}

TEST(TfrmAboutTest, BringOpenAboutForwardFindsTheOpenOneOnly) {
  EXPECT_FALSE(ui::BringOpenAboutForward());

  // Another top-level window open is not an about window.
  QDialog other;
  other.show();
  EXPECT_FALSE(ui::BringOpenAboutForward());

  bool foundWhileOpen = false;
  int aboutsWhileOpen = 0;
  // Runs inside ShowAbout's modal loop. Counting visible about windows checks that exactly one is
  // up when BringOpenAboutForward reports success.
  QTimer::singleShot(0, [&] {
    foundWhileOpen = ui::BringOpenAboutForward();
    for (QWidget* widget : QApplication::topLevelWidgets()) {
      if (qobject_cast<ui::TfrmAbout*>(widget) != nullptr && widget->isVisible()) ++aboutsWhileOpen;
    }
  });
  ui::ShowAbout("Velmora", kShortCloseMs);
  EXPECT_TRUE(foundWhileOpen);
  EXPECT_EQ(aboutsWhileOpen, 1);
  EXPECT_FALSE(ui::BringOpenAboutForward());
}

TEST(JpegImageTest, DecodesTheLogo) {
  const QByteArray data = LogoData();
  ASSERT_FALSE(data.isEmpty());
  // Starts non-empty so the test can see that DecodeJpeg clears it on success.
  QString error = "stale";
  const QImage logo = ui::DecodeJpeg(data, &error);
  ASSERT_FALSE(logo.isNull()) << error.toStdString();
  EXPECT_TRUE(error.isEmpty());
  EXPECT_EQ(logo.size(), QSize(318, 93));
  // Black around the mark, the orange play triangle inside the ring.
  const QColor corner = logo.pixelColor(2, 2);
  // A channel sum below 30 counts as black. Red above 200 and more than 100 over blue counts as
  // orange.
  EXPECT_LT(corner.red() + corner.green() + corner.blue(), 30);
  const QColor triangle = logo.pixelColor(45, 42);
  EXPECT_GT(triangle.red(), 200);
  EXPECT_GT(triangle.red(), triangle.blue() + 100);
}

// Damaged data of every kind gives a null image and a reason, never a
// padded picture or a crash.
TEST(JpegImageTest, DamagedDataGivesNullImageWithReason) {
  const QByteArray logo = LogoData();
  // Keeps each cut below a true cut of the file: at 40 bytes, half, and one or two bytes short of
  // the end.
  ASSERT_GT(logo.size(), 100);
  const std::vector<std::pair<const char*, QByteArray>> cases = {
      {"empty", QByteArray()},
      {"start marker only", logo.left(2)},
      {"header cut", logo.left(40)},
      {"half the file", logo.left(logo.size() / 2)},
      {"all but the end marker", logo.left(logo.size() - 2)},
      {"all but the last byte", logo.left(logo.size() - 1)},
      {"not a JPEG", QByteArray("GIF89a and then some bytes that are no picture")},
  };
  for (const auto& [name, data] : cases) {
    SCOPED_TRACE(name);
    QString error;
    EXPECT_TRUE(ui::DecodeJpeg(data, &error).isNull());
    EXPECT_FALSE(error.isEmpty());
    // Also covers the overload that takes no error pointer.
    EXPECT_TRUE(ui::DecodeJpeg(data).isNull());  // no error text asked for
  }
}

}  // namespace
