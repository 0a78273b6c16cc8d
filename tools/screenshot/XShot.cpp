// Saves what an X screen shows as a PNG: `velmora-xshot FILE.png`, with
// DISPLAY naming the screen. tools/screenshots.sh takes the README's pictures
// with it under Xvfb.
#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>
#include <cstdio>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: velmora-xshot FILE.png\n");
    return 2;
  }
  QGuiApplication app(argc, argv);
  QScreen* screen = QGuiApplication::primaryScreen();
  if (!screen) {
    std::fprintf(stderr, "velmora-xshot: no screen\n");
    return 1;
  }
  const QPixmap shot = screen->grabWindow(0);
  if (shot.isNull() || !shot.save(argv[1], "PNG")) {
    std::fprintf(stderr, "velmora-xshot: cannot write %s\n", argv[1]);
    return 1;
  }
  return 0;
}
