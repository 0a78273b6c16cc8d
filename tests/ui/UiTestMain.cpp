// The main of the window tests: a QApplication (offscreen, no display needed)
// around the GoogleTest run. The embedded browser's engine needs the shared
// graphics context, and Chromium's sandbox off.
//
// The offscreen platform is chosen here unless the caller names one (a test
// run under Xvfb): CTest lists the tests by running this program without the
// tests' environment, and without a display the default platform would end
// it before it could list anything.
#include <gtest/gtest.h>

#include <QApplication>
#include <cstdlib>

int main(int argc, char** argv) {
  const char* platform = std::getenv("QT_QPA_PLATFORM");
  if (!platform || !*platform) ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  // Chromium's sandbox needs user namespaces, which containers often lack;
  // these browsers load only the tests' own pages.
  ::setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 1);
  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
