// The media viewer on a real X server (a private Xvfb) with the media library
// as the program starts it: the video is drawn into the viewer's black area,
// read back from the screen as a user sees it. The offscreen platform has no
// windows for the library to draw into, so only this test sees whether a
// video output is installed at all.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <QAction>
#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QPixmap>
#include <QScreen>
#include <QStackedWidget>
#include <QWindow>
#include <cstdlib>
#include <memory>
#include <string>

#include "platform/Dialogs.h"
#include "platform/EventLoop.h"
#include "platform/qt/QtEventLoop.h"
#include "support/ChildProgram.h"
#include "support/FreeDisplay.h"
#include "support/Sandbox.h"
#include "ui/TfrmMediaViewer.h"
#include "viewer/TestClip.h"

namespace {

constexpr int kLimitMs = 20000;

// Pixels of the screen's `area` that are not black, and all of them.
struct TShare {
  int lit = 0;
  int all = 0;
};

TShare Lit(const QRect& area) {
  const QImage shot = QGuiApplication::primaryScreen()
                          ->grabWindow(0, area.x(), area.y(), area.width(), area.height())
                          .toImage()
                          .convertToFormat(QImage::Format_RGB32);
  TShare share;
  for (int y = 0; y < shot.height(); ++y) {
    for (int x = 0; x < shot.width(); ++x) {
      const QRgb pixel = shot.pixel(x, y);
      ++share.all;
      if (qRed(pixel) + qGreen(pixel) + qBlue(pixel) > 48) ++share.lit;
    }
  }
  return share;
}

class TfrmMediaViewerOnXTest : public testsupport::SandboxedTest {
 protected:
  std::unique_ptr<platform::EventLoop> loop = platform::CreateQtEventLoop();
  platform::RecordingDialogs dialogs;
};

TEST_F(TfrmMediaViewerOnXTest, TheVideoAreaShowsTheClipWhilePlayingAndIsBlackOtherwise) {
  ASSERT_EQ(QGuiApplication::platformName(), "xcb");
  const std::string clip = sandbox / "clip.mp4";
  ASSERT_NO_FATAL_FAILURE(testsupport::MakeTestClip(clip, 2));

  // The viewer as the main window holds it: one page of several.
  QStackedWidget pages;
  ui::TfrmMediaViewer* w = new ui::TfrmMediaViewer(ui::TfrmMediaViewerLinks{*loop, dialogs});
  auto* other = new QLabel("another page");
  other->setAutoFillBackground(true);
  QPalette white = other->palette();
  white.setColor(QPalette::Window, Qt::white);
  other->setPalette(white);
  pages.addWidget(w);
  pages.addWidget(other);
  pages.setGeometry(40, 40, 700, 640);
  pages.show();
  ASSERT_TRUE(w->EngineAvailable) << "the media library did not start";
  ASSERT_TRUE(loop->RunUntil([&] { return pages.windowHandle() && pages.windowHandle()->isExposed(); }, kLimitMs));

  auto area = [&] { return QRect(w->Panel1->mapToGlobal(QPoint(0, 0)), w->Panel1->size()); };
  auto black = [&] { return Lit(area()).lit == 0; };
  auto mostlyLit = [&] {
    const TShare share = Lit(area());
    return share.lit * 3 > share.all;
  };
  auto expectBlack = [&](const char* when) {
    EXPECT_TRUE(loop->RunUntil(black, kLimitMs)) << when << ": " << Lit(area()).lit << " pixels not black";
  };
  expectBlack("before anything plays");

  // The clip's pattern shows in the video area while it plays.
  w->PlayFileNow(clip);
  EXPECT_EQ(w->buPlay->text(), "Pause");
  EXPECT_TRUE(loop->RunUntil(mostlyLit, kLimitMs))
      << "no picture: " << Lit(area()).lit << " of " << Lit(area()).all << " pixels lit";
  ASSERT_TRUE(loop->RunUntil([&] { return w->Stopped; }, kLimitMs));
  EXPECT_EQ(w->buPlay->text(), "Play");
  expectBlack("after the clip ended");

  // A window that covered the area leaves nothing of itself behind.
  {
    QLabel dialog("a dialog");
    dialog.setAutoFillBackground(true);
    dialog.setPalette(white);
    dialog.setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);
    dialog.setGeometry(area());
    dialog.show();
    ASSERT_TRUE(loop->RunUntil(mostlyLit, kLimitMs)) << "the dialog never covered the video area";
  }
  expectBlack("after a dialog closed over it");

  // And neither does another page shown in its place.
  pages.setCurrentWidget(other);
  ASSERT_TRUE(loop->RunUntil([&] { return Lit(QRect(other->mapToGlobal(QPoint(0, 0)), other->size())).lit > 0; },
                             kLimitMs));
  pages.setCurrentWidget(w);
  expectBlack("after a page switch");
  EXPECT_EQ(dialogs.Count(), 0);
}

}  // namespace

// A private X server for this program's windows: the first free display
// number from one of our own, ended with the program. Listing the tests needs
// no display.
int main(int argc, char** argv) {
  bool listing = false;
  for (int i = 1; i < argc; ++i) listing = listing || std::string(argv[i]) == "--gtest_list_tests";
  std::unique_ptr<testsupport::ChildProgram> xvfb;
  if (listing) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  } else {
    const std::string display = testsupport::FreeDisplay(200 + ::getpid() % 50, 400);
    if (display.empty()) return 1;
    xvfb = std::make_unique<testsupport::ChildProgram>(
        testsupport::ChildOptions{"/usr/bin/Xvfb", {display, "-screen", "0", "1024x768x24", "-nolisten", "tcp"}});
    auto waiter = platform::CreatePollEventLoop();
    const std::string socket = "/tmp/.X11-unix/X" + display.substr(1);
    if (!waiter->RunUntil([&] { return testsupport::Sandbox::Exists(socket) || xvfb->Exited(); }, 10000) ||
        xvfb->Exited())
      return 1;
    ::setenv("DISPLAY", display.c_str(), 1);
    ::setenv("QT_QPA_PLATFORM", "xcb", 1);
  }
  int result = 0;
  {
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    result = RUN_ALL_TESTS();
  }
  // Asked to end, the server removes its lock and socket.
  if (xvfb && !xvfb->Exited()) {
    xvfb->Signal(SIGTERM);
    xvfb->Wait(5000);
  }
  return result;
}
